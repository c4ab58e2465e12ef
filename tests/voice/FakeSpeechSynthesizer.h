#pragma once

#include "voice/SpeechSynthesizer.h"

#include <QtCore/QStringList>

// A synthesiser that records what it was asked to say; tests play its start and finish callbacks.
class FakeSpeechSynthesizer final : public SpeechSynthesizer {
public:
    struct Utterance {
        QString text;
        std::optional<QString> voice;
        float rate = 0;
    };

    QStringList engineNames{QStringLiteral("fake")};
    QList<Voice> installed;
    float minimum = 0.0f;
    float maximum = 1.0f;
    QList<Utterance> spoken;
    int stops = 0;
    bool speaking = false;
    // Whether stopping an utterance reports that it finished, as real engines do.
    bool finishOnStop = false;

    QStringList engines() const override { return engineNames; }
    QList<Voice> voices() const override { return installed; }
    float minimumRate() const override { return minimum; }
    float maximumRate() const override { return maximum; }
    void speak(const QString& text, const std::optional<QString>& voice, float rate) override
    {
        spoken.append({text, voice, rate});
        speaking = true;
    }
    bool isSpeaking() const override { return speaking; }
    void stopSpeaking() override
    {
        ++stops;
        const bool wasSpeaking = speaking;
        speaking = false;
        if (finishOnStop && wasSpeaking && m_onFinished)
            m_onFinished();
    }

    void reportStarted() { if (m_onStarted) m_onStarted(); }
    void reportFinished()
    {
        speaking = false;
        if (m_onFinished)
            m_onFinished();
    }
};
