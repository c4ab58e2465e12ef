#pragma once

#include "voice/SpeechSynthesizer.h"

// A synthesiser that has no voices and says nothing: test programs use it so that they never
// start the desktop's speech server. It names the engines it is given (by default one, "silent").
class SilentSpeechSynthesizer final : public SpeechSynthesizer {
public:
    explicit SilentSpeechSynthesizer(QStringList engines = {QStringLiteral("silent")}) : m_engines(std::move(engines)) {}

    QStringList engines() const override { return m_engines; }
    QList<Voice> voices() const override { return {}; }
    float minimumRate() const override { return 0.0f; }
    float maximumRate() const override { return 1.0f; }
    void speak(const QString&, const std::optional<QString>&, float) override {}
    bool isSpeaking() const override { return false; }
    void stopSpeaking() override {}

private:
    QStringList m_engines;
};
