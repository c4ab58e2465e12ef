#pragma once

#include "voice/AudioCaptureEngine.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <mutex>
#include <utility>

// A scriptable capture engine for tests. Set what selectDevice, inputFormat and start answer, push
// buffers into the installed tap with push(), and read the counts of the calls. Thread-safe: the
// service under test prepares and stops engines on workers.
class FakeAudioCaptureEngine final : public AudioCaptureEngine {
public:
    FakeAudioCaptureEngine() = default;

    // --- Script ---
    void setDeviceChoice(DeviceChoice choice)
    {
        const std::lock_guard lock(m_mutex);
        m_deviceChoice = choice;
    }
    void setInputFormat(AudioFormat format)
    {
        const std::lock_guard lock(m_mutex);
        m_inputFormat = format;
    }
    void setStartSucceeds(bool succeeds)
    {
        const std::lock_guard lock(m_mutex);
        m_startSucceeds = succeeds;
    }
    // Called inside start() and stop() (on the caller's thread) before they return; lets a test hold
    // a worker at a chosen point.
    void setOnStart(std::function<void()> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_onStart = std::move(hook);
    }
    void setOnStop(std::function<void()> hook)
    {
        const std::lock_guard lock(m_mutex);
        m_onStop = std::move(hook);
    }

    // Hands `buffer` to the installed tap as the audio thread would; false when no tap is installed
    // or the engine is not running (nothing is delivered then).
    bool push(const AudioBuffer& buffer)
    {
        std::function<void(const AudioBuffer&)> tap;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_running || !m_tap)
                return false;
            tap = m_tap;
        }
        tap(buffer);
        return true;
    }
    // A buffer of `frames` frames of silence in the input format.
    AudioBuffer silence(int frames) const
    {
        const std::lock_guard lock(m_mutex);
        return AudioBuffer{m_inputFormat, QByteArray(frames * m_inputFormat.channelCount * 2, '\0')};
    }

    // --- Observations ---
    int selectDeviceCount() const { return read(m_selectDeviceCount); }
    int installTapCount() const { return read(m_installTapCount); }
    int removeTapCount() const { return read(m_removeTapCount); }
    int startCount() const { return read(m_startCount); }
    int stopCount() const { return read(m_stopCount); }
    QStringList selectedDevices() const
    {
        const std::lock_guard lock(m_mutex);
        return m_selectedDevices;
    }
    int framesPerBuffer() const { return read(m_framesPerBuffer); }
    bool hasTap() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_tap);
    }
    bool isRunning() const
    {
        const std::lock_guard lock(m_mutex);
        return m_running;
    }

    // --- AudioCaptureEngine ---
    DeviceChoice selectDevice(const QString& uid) override
    {
        const std::lock_guard lock(m_mutex);
        ++m_selectDeviceCount;
        m_selectedDevices.append(uid);
        return m_deviceChoice;
    }
    AudioFormat inputFormat() const override
    {
        const std::lock_guard lock(m_mutex);
        return m_inputFormat;
    }
    void installTap(int framesPerBuffer, std::function<void(const AudioBuffer&)> tap) override
    {
        const std::lock_guard lock(m_mutex);
        ++m_installTapCount;
        m_framesPerBuffer = framesPerBuffer;
        m_tap = std::move(tap);
    }
    void removeTap() override
    {
        const std::lock_guard lock(m_mutex);
        ++m_removeTapCount;
        m_tap = nullptr;
    }
    bool start() override
    {
        std::function<void()> hook;
        bool succeeds = false;
        {
            const std::lock_guard lock(m_mutex);
            ++m_startCount;
            succeeds = m_startSucceeds;
            m_running = succeeds;
            hook = m_onStart;
        }
        if (hook)
            hook();
        return succeeds;
    }
    void stop() override
    {
        std::function<void()> hook;
        {
            const std::lock_guard lock(m_mutex);
            ++m_stopCount;
            m_running = false;
            hook = m_onStop;
        }
        if (hook)
            hook();
    }

private:
    int read(const int& field) const
    {
        const std::lock_guard lock(m_mutex);
        return field;
    }

    mutable std::mutex m_mutex;
    DeviceChoice m_deviceChoice = DeviceChoice::selected;
    AudioFormat m_inputFormat{16000, 1};
    bool m_startSucceeds = true;
    std::function<void()> m_onStart;
    std::function<void()> m_onStop;

    std::function<void(const AudioBuffer&)> m_tap;
    bool m_running = false;
    int m_framesPerBuffer = 0;
    int m_selectDeviceCount = 0;
    int m_installTapCount = 0;
    int m_removeTapCount = 0;
    int m_startCount = 0;
    int m_stopCount = 0;
    QStringList m_selectedDevices;
};
