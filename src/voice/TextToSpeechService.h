#pragma once

#include "voice/SpeechSynthesizer.h"

#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

// Spoken replies: a reply's Markdown is cleaned into speakable text and read with the chosen voice
// and rate. Keeps an observable flag while speech is under way. Main thread only. The speech engine
// may take seconds to start, so nothing on the main thread waits for it: the synthesiser lives on a
// speaking thread of its own (made there when something is first spoken, used there through queued
// calls, deleted there), and its state changes reach the flag through the event loop. The voice list
// is read on another worker thread, with a synthesiser of its own.
class TextToSpeechService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)

public:
    using Voice = SpeechSynthesizer::Voice;
    // What the speech engine offers: its voices in the order shown, and the engines that can speak
    // (none: replies cannot be read aloud).
    struct VoiceList {
        QList<Voice> voices;
        QStringList engines;
    };
    // Makes the synthesiser when it is first needed (connecting to the speech server is not free).
    // Called on the speaking thread and on the voice-reading thread, for a synthesiser used there and
    // deleted there.
    using SynthesizerFactory = std::function<std::unique_ptr<SpeechSynthesizer>()>;

    // Without a factory, the desktop's speech synthesiser (QtTextToSpeech).
    explicit TextToSpeechService(SynthesizerFactory factory = {}, QObject* parent = nullptr);
    ~TextToSpeechService() override;

    bool isSpeaking() const { return m_isSpeaking; }

    // How long the end of the service waits for a speech engine to answer before it leaves the
    // engine's threads to end with the program (5 seconds; tests shorten it).
    void setShutdownWait(std::chrono::milliseconds wait) { m_shutdownWait = wait; }

    // Stops any speech, then speaks the speakable form of `text` with the voice `voiceIdentifier`
    // (none, or one no longer installed: the default voice) at `speed` (0 to 1, clamped). Returns at
    // once: the flag is set now, and the speech starts once the engine is ready (the flag falls again
    // when the engine turns out to have nothing to speak with).
    void speak(const QString& text, const std::optional<QString>& voiceIdentifier, bool speakCodeBlocks,
               double speed);
    // Stops at once when speaking, and cancels speech still waiting for the engine; the flag is false
    // afterwards either way.
    void stop();

    // Starts reading the voice list on a worker thread, unless it is read or being read; voicesRead
    // says when it is there. The list is read once a run.
    void readVoices();
    // The voice list once read.
    const std::optional<VoiceList>& voiceList() const { return m_voiceList; }
    // The speech engines that can speak; empty when replies cannot be read aloud. Waits for the
    // speaking thread and its engine: not for the user interface.
    QStringList availableEngines();
    // The voice-list order applied to `voices`: "eloquence" voices dropped; the voices of `user`'s
    // language first, then English ones, then those of other languages, then those whose language is
    // not known; higher quality first; then names in `user`'s collation.
    static QList<Voice> sortedVoices(QList<Voice> voices, const QLocale& user = QLocale::system());
    // The voice that speaks when none is chosen (or the chosen one is gone) for a user of `user`'s
    // locale: none, so that the engine picks the voice of the user's language, except under the C
    // (or POSIX) locale, which names no language and would have the engine take the first voice it
    // has of no known language; there, the most general English voice: American English first,
    // then English of no region, then British English, then any other English one, the region
    // taken from the tag or, where the tag has none, from the voice's name ("English (America)");
    // a voice of its own before a variant of one (named with a "+"), then the first by name, so
    // that the engine's order does not matter; none when the engine has no English voice.
    static std::optional<QString> defaultVoice(const QList<Voice>& voices, const QLocale& user);
    // The locale whose language the default voice speaks; the system's unless set.
    void setUserLocale(const QLocale& locale) { m_userLocale = locale; }
    // The synthesiser rate for a speed: minimum + (maximum - minimum) * clamp(speed, 0, 1) * 0.62,
    // in single precision.
    static float utteranceRate(double speed, float minimum, float maximum);

Q_SIGNALS:
    void isSpeakingChanged(bool isSpeaking);
    // The voice list has been read (voiceList holds it).
    void voicesRead();

private:
    class Speaker;

    // The speaking thread, started when first needed.
    Speaker& speaker();
    void setSpeaking(bool speaking);
    // Waits for the voice-reading thread, which has ended or is ending, and deletes it.
    void retireVoiceReader();
    void speakerStateChanged(quint64 utterance, bool speaking);

    SynthesizerFactory m_factory;
    // Held while a synthesiser is made, used by the reading thread or deleted there: the desktop's
    // speech engine keeps shared state that two threads must not change at once.
    std::shared_ptr<std::mutex> m_engineLock = std::make_shared<std::mutex>();
    QThread* m_speakingThread = nullptr;
    // Lives on the speaking thread and owns the synthesiser there.
    Speaker* m_speaker = nullptr;
    // The latest utterance asked for (or stop); the speaking thread's reports of older ones are
    // ignored, and requests it has not reached yet are dropped once a newer one is made.
    quint64 m_utterance = 0;
    std::optional<VoiceList> m_voiceList;
    QLocale m_userLocale = QLocale::system();
    QThread* m_voiceReader = nullptr;
    bool m_isSpeaking = false;
    std::chrono::milliseconds m_shutdownWait{std::chrono::seconds(5)};
};
