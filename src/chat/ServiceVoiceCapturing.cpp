#include "chat/ServiceVoiceCapturing.h"

#include "app/AudioError.h"
#include "support/MainThread.h"
#include "voice/SpeechRecognitionService.h"

void ServiceVoiceCapturing::start(std::function<void(std::exception_ptr)> started)
{
    MainThread::post([started = std::move(started)] {
        started(std::make_exception_ptr(AudioError::speechRecognizerUnavailable()));
    });
}

void ServiceVoiceCapturing::stop(std::function<void(QString)> finished)
{
    MainThread::post([finished = std::move(finished), transcript = m_speech->transcript()] { finished(transcript); });
}

void ServiceVoiceCapturing::cancel() { m_speech->cancel(); }
