#pragma once

#include "voice/SpeechSynthesizer.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

// Spoken replies: a reply's Markdown is cleaned into speakable text and read with the chosen voice
// and rate. Keeps an observable flag while speech is under way. Main thread only; the synthesiser's
// callbacks reach the flag through the event loop.
class TextToSpeechService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)

public:
    using Voice = SpeechSynthesizer::Voice;
    // Makes the synthesiser when it is first needed (connecting to the speech server is not free).
    using SynthesizerFactory = std::function<std::unique_ptr<SpeechSynthesizer>()>;

    // Without a factory, the desktop's speech synthesiser (QtTextToSpeech).
    explicit TextToSpeechService(SynthesizerFactory factory = {}, QObject* parent = nullptr);
    ~TextToSpeechService() override;

    bool isSpeaking() const { return m_isSpeaking; }

    // Stops any speech, then speaks the speakable form of `text` with the voice `voiceIdentifier`
    // (none, or one no longer installed: the default voice) at `speed` (0 to 1, clamped).
    void speak(const QString& text, const std::optional<QString>& voiceIdentifier, bool speakCodeBlocks,
               double speed);
    // Stops at once when speaking; the flag is false afterwards either way.
    void stop();

    // The voices a user can choose from, English first, then by quality, then by name.
    QList<Voice> availableVoices();
    // The speech engines that can speak; empty when replies cannot be read aloud.
    QStringList availableEngines();
    // The voice-list order applied to `voices`: "eloquence" voices dropped, English first, higher
    // quality first, then names by their normalised code points.
    static QList<Voice> sortedVoices(QList<Voice> voices);
    // The synthesiser rate for a speed: minimum + (maximum - minimum) * clamp(speed, 0, 1) * 0.62,
    // in single precision.
    static float utteranceRate(double speed, float minimum, float maximum);

Q_SIGNALS:
    void isSpeakingChanged(bool isSpeaking);

private:
    SpeechSynthesizer& synthesizer();
    void setSpeaking(bool speaking);

    SynthesizerFactory m_factory;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    bool m_isSpeaking = false;
};
