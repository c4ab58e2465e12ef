#pragma once

#include <QtCore/QObject>

// Spoken replies. Starts not speaking.
class TextToSpeechService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)

public:
    explicit TextToSpeechService(QObject* parent = nullptr);

    bool isSpeaking() const { return m_isSpeaking; }
    // Stops at once when speaking.
    void stop();

Q_SIGNALS:
    void isSpeakingChanged(bool isSpeaking);

private:
    bool m_isSpeaking = false;
};
