#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>

// The audio the recogniser reads: signed 16-bit little-endian samples, interleaved.
struct AudioFormat {
    int sampleRate = 0;
    int channelCount = 0;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct AudioBuffer {
    AudioFormat format;
    QByteArray samples;  // int16 little-endian, interleaved; a whole number of frames
};

// The platform's audio input engine as push-to-talk uses it: an input bound to a chosen
// microphone, a tap that hands every buffer on, and start/stop. One engine is prepared and stopped
// on worker threads and otherwise held by the main thread; its operations are never called from two
// threads at once.
class AudioCaptureEngine {
public:
    enum class DeviceChoice {
        selected,  // the input now records from that device
        notFound,  // no device has that identifier: the input is left as it was
        failed,    // the device exists but could not be selected: the input is left as it was
    };

    virtual ~AudioCaptureEngine() = default;

    // Binds the input to the microphone with identifier `uid`.
    virtual DeviceChoice selectDevice(const QString& uid) = 0;
    // The input's format; a sample rate of 0 or less means the input cannot record.
    virtual AudioFormat inputFormat() const = 0;
    // Installs the tap: `tap` receives every captured buffer of about `framesPerBuffer` frames, on
    // the audio thread. One tap at a time.
    virtual void installTap(int framesPerBuffer, std::function<void(const AudioBuffer&)> tap) = 0;
    virtual void removeTap() = 0;
    // Prepares and starts capturing; false when the input cannot be started.
    virtual bool start() = 0;
    virtual void stop() = 0;

protected:
    AudioCaptureEngine() = default;
};

// Makes a new engine on the system default input.
using AudioCaptureEngineFactory = std::function<std::shared_ptr<AudioCaptureEngine>()>;
