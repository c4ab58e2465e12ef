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
    // Whether an utterance ends at its first empty line (or line of white space), as speech-dispatcher
    // ends a message there: what follows is never heard.
    bool endsAtEmptyLine = false;
    // What was heard of each utterance.
    QStringList heard;

    QStringList engines() const override { return engineNames; }
    QList<Voice> voices() const override { return installed; }
    float minimumRate() const override { return minimum; }
    float maximumRate() const override { return maximum; }
    void speak(const QString& text, const std::optional<QString>& voice, float rate) override
    {
        spoken.append({text, voice, rate});
        heard.append(endsAtEmptyLine ? untilEmptyLine(text) : text);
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

    static QString untilEmptyLine(const QString& text)
    {
        qsizetype lineStart = 0;
        while (lineStart <= text.size()) {
            qsizetype lineEnd = text.indexOf(u'\n', lineStart);
            if (lineEnd < 0)
                lineEnd = text.size();
            if (QStringView(text).sliced(lineStart, lineEnd - lineStart).trimmed().isEmpty())
                return text.left(lineStart);
            lineStart = lineEnd + 1;
        }
        return text;
    }

    void reportStarted() { if (m_onStarted) m_onStarted(); }
    void reportFinished()
    {
        speaking = false;
        if (m_onFinished)
            m_onFinished();
    }
};
