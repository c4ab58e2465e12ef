#pragma once

#include "voice/AudioCaptureEngine.h"

#include <QtCore/QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The audio of one recognition: the capture tap appends buffers (audio thread), the service ends
// it, and the recogniser reads it on its own thread.
class SpeechAudioRequest {
public:
    bool reportsPartialResults = true;
    bool requiresOnDeviceRecognition = true;

    // Any thread. Buffers appended after endAudio() are dropped.
    void append(const AudioBuffer& buffer);
    void endAudio();

    // For the recogniser: the next buffer, waiting until one arrives; nothing once the audio has
    // ended and every buffer was read, or when `cancelled` returns true after a wake-up.
    std::optional<AudioBuffer> next(const std::function<bool()>& cancelled);
    // Wakes a reader waiting in next() (used when cancelling).
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<AudioBuffer> m_buffers;
    bool m_ended = false;
};

// A running recognition; cancel() stops it and no further result is delivered after it returns.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;

protected:
    SpeechRecognitionTask() = default;
};

// The on-device speech recogniser.
class SpeechRecognizer {
public:
    // One call of the result handler: a partial or final text, or an error.
    struct Result {
        std::optional<QString> text;    // the best transcription, none when there is no result
        bool isFinal = false;
        std::optional<QString> error;   // the error's description, none when there is no error
    };
    using ResultHandler = std::function<void(const Result&)>;

    virtual ~SpeechRecognizer() = default;

    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // The audio format the recogniser reads (the capture engine records in it).
    virtual AudioFormat audioFormat() const = 0;
    // Starts recognising `request`; `handler` is called on a thread of the recogniser's own for each
    // partial result, the final result and an error.
    virtual std::unique_ptr<SpeechRecognitionTask> recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                             ResultHandler handler) = 0;

protected:
    SpeechRecognizer() = default;
};

// Makes the recogniser for the user's language; null when none can be made.
using SpeechRecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;
