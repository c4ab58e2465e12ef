#pragma once

#include "voice/SpeechSynthesizer.h"

// A synthesiser that has no voices and says nothing: test programs use it so that they never
// start the desktop's speech server.
class SilentSpeechSynthesizer final : public SpeechSynthesizer {
public:
    QList<Voice> voices() const override { return {}; }
    float minimumRate() const override { return 0.0f; }
    float maximumRate() const override { return 1.0f; }
    void speak(const QString&, const std::optional<QString>&, float) override {}
    bool isSpeaking() const override { return false; }
    void stopSpeaking() override {}
};
