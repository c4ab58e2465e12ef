/*
 * Declares the adapter that lets code written against the speaking interface use the
 * text-to-speech service.
 */
#pragma once

#include "chat/ReplySpeaking.h"

class TextToSpeechService;

// Spoken replies through the application's text-to-speech service.
class ServiceReplySpeaking final : public ReplySpeaking {
public:
    explicit ServiceReplySpeaking(TextToSpeechService& tts) : m_tts(&tts) {}

    void speak(const QString& markdown, const std::optional<QString>& voiceIdentifier, double speakingRate,
               bool speakCodeBlocks) override;
    void stop() override;
    bool isSpeaking() const override;

private:
    // Not owned: the service must outlive this object.
    TextToSpeechService* m_tts;
};
