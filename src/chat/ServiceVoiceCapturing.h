#pragma once

#include "chat/VoiceCapturing.h"

class SpeechRecognitionService;

// Push-to-talk through the application's speech-recognition service: its start, stop and cancel,
// with a start's failure handed on as an exception (an AudioError).
class ServiceVoiceCapturing final : public VoiceCapturing {
public:
    explicit ServiceVoiceCapturing(SpeechRecognitionService& speech) : m_speech(&speech) {}

    void start(std::function<void(std::exception_ptr)> started) override;
    void stop(std::function<void(QString)> finished) override;
    void cancel() override;
    std::optional<QString> lastFailureMessage() const override;

private:
    SpeechRecognitionService* m_speech;
};
