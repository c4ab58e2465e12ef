#pragma once

#include "voice/SpeechSynthesizer.h"

#include <QtCore/QObject>

#include <memory>

class QTextToSpeech;

// The desktop's speech synthesiser through QtTextToSpeech (speech-dispatcher). A voice's identifier
// is its language tag, "/", and its name ("en-US/English (America)"). Used on the thread that made
// it.
class QtSpeechSynthesizer final : public QObject, public SpeechSynthesizer {
    Q_OBJECT

public:
    explicit QtSpeechSynthesizer(QObject* parent = nullptr);
    ~QtSpeechSynthesizer() override;

    // Qt's text-to-speech plug-ins; none when the engine chosen could not start (no plug-in is
    // installed, or its speech server does not answer).
    QStringList engines() const override;
    QList<Voice> voices() const override;
    // QtTextToSpeech rates run from -1 (slowest) to 1 (fastest).
    float minimumRate() const override { return -1.0f; }
    float maximumRate() const override { return 1.0f; }
    void speak(const QString& text, const std::optional<QString>& voiceIdentifier, float rate) override;
    bool isSpeaking() const override;
    void stopSpeaking() override;

private:
    std::unique_ptr<QTextToSpeech> m_speech;
    bool m_speaking = false;
};
