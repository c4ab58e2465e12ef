/*
 * Forwards push-to-talk calls to the speech-recognition service and translates its callbacks into
 * the interface's types.
 */
#include "chat/ServiceVoiceCapturing.h"

#include "app/AudioError.h"
#include "voice/SpeechRecognitionService.h"

void ServiceVoiceCapturing::start(std::function<void(std::exception_ptr)> started)
{
    // A null pointer reports a successful start. An empty callback is skipped, since calling an
    // empty std::function throws.
    m_speech->start([started = std::move(started)](std::optional<AudioError> error) {
        if (started)
            started(error ? std::make_exception_ptr(*error) : nullptr);
    });
}

void ServiceVoiceCapturing::stop(std::function<void(QString)> finished)
{
    m_speech->stopRecording([finished = std::move(finished)](const QString& transcript) {
        if (finished)
            finished(transcript);
    });
}

void ServiceVoiceCapturing::cancel() { m_speech->cancel(); }

std::optional<QString> ServiceVoiceCapturing::lastFailureMessage() const { return m_speech->lastFailureMessage(); }
