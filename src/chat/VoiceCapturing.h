#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>

// Push-to-talk capture as the chat drives it: start, stop with the final transcript, or cancel.
// Called on the main thread; the answers arrive later on the main thread.
class VoiceCapturing {
public:
    virtual ~VoiceCapturing() = default;

    // Starts a capture; `started` gets the failure (an AudioError, for example) or nothing.
    virtual void start(std::function<void(std::exception_ptr)> started) = 0;
    // Ends the capture; `finished` gets the final transcript, possibly empty.
    virtual void stop(std::function<void(QString)> finished) = 0;
    // Drops the capture without a transcript.
    virtual void cancel() = 0;
    // The text of the last recognition failure, if any.
    virtual std::optional<QString> lastFailureMessage() const = 0;

protected:
    VoiceCapturing() = default;
    VoiceCapturing(const VoiceCapturing&) = default;
    VoiceCapturing& operator=(const VoiceCapturing&) = default;
};
