#pragma once

#include "chat/VoiceCapturing.h"

class SpeechRecognitionService;

// Push-to-talk through the application's speech-recognition service. The service records no audio
// on this desktop yet, so a start is answered, as a real start would be, from the event loop: with
// the recogniser being unavailable.
class ServiceVoiceCapturing final : public VoiceCapturing {
public:
    explicit ServiceVoiceCapturing(SpeechRecognitionService& speech) : m_speech(&speech) {}

    void start(std::function<void(std::exception_ptr)> started) override;
    void stop(std::function<void(QString)> finished) override;
    void cancel() override;
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }

private:
    SpeechRecognitionService* m_speech;
};
