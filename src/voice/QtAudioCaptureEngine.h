#pragma once

#include "voice/AudioCaptureEngine.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QAudioDevice;
class QThread;
class QObject;

// The capture engine over QtMultimedia: a QAudioSource that records 16-bit samples at the format the
// recogniser asks for, from the system default input or a chosen microphone. The source lives on a
// thread of the engine's own with its event loop, so that the engine may be started and stopped
// from any worker; the tap runs on that thread. The thread stays up between recordings, so a parked
// engine restarts without creating it again.
class QtAudioCaptureEngine final : public AudioCaptureEngine {
public:
    // Finds the input device for a microphone identifier; nothing when none is present.
    using DeviceLookup = std::function<std::optional<QAudioDevice>(const QString& uid)>;
    // The system default input; a null device when there is none.
    using DefaultInput = std::function<QAudioDevice()>;

    // Cuts the bytes the source delivers, in pieces of any length, into buffers of whole frames.
    class BufferSlicer {
    public:
        BufferSlicer(AudioFormat format, int framesPerBuffer);
        // Appends `bytes`; `deliver` receives every buffer of exactly `framesPerBuffer` frames that is
        // now complete.
        void append(QByteArrayView bytes, const std::function<void(const AudioBuffer&)>& deliver);
        // Hands over what is left as one shorter buffer of whole frames (nothing when less than a
        // frame is left) and empties the slicer.
        void flush(const std::function<void(const AudioBuffer&)>& deliver);

    private:
        AudioFormat m_format;
        qsizetype m_bufferBytes;
        qsizetype m_frameBytes;
        QByteArray m_pending;
    };

    // `format` is the format to record in (the recogniser's).
    explicit QtAudioCaptureEngine(AudioFormat format, DeviceLookup lookup = {}, DefaultInput defaultInput = {});
    ~QtAudioCaptureEngine() override;

    DeviceChoice selectDevice(const QString& uid) override;
    AudioFormat inputFormat() const override;
    void installTap(int framesPerBuffer, std::function<void(const AudioBuffer&)> tap) override;
    void removeTap() override;
    bool start() override;
    // Stops capturing; stopping an engine that does not run does nothing.
    void stop() override;

private:
    class Recorder;

    QAudioDevice currentDevice() const;
    // Runs `work` on the engine's thread and waits for it.
    void runOnEngineThread(const std::function<void()>& work) const;

    AudioFormat m_format;
    DeviceLookup m_lookup;
    DefaultInput m_defaultInput;
    std::unique_ptr<QAudioDevice> m_selected;  // none: the default input
    std::unique_ptr<QThread> m_thread;
    Recorder* m_recorder = nullptr;  // lives on m_thread
};
