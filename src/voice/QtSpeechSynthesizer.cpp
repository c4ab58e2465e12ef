/*
 * Speaks text through Qt's text-to-speech and reports when speech begins and ends. Qt lists voices
 * for one locale at a time, so listing the voices walks the engine through its locales, and
 * speaking with a chosen voice first sets the locale named in the voice's identifier. The engine's
 * state changes are reduced to a speaking flag that drives the started and finished callbacks.
 */
#include "voice/QtSpeechSynthesizer.h"

#include "support/Log.h"

#include <QtTextToSpeech/QTextToSpeech>
#include <QtTextToSpeech/QVoice>

using namespace Qt::StringLiterals;

namespace {

// A language tag contains no slash, so speak can cut at the first one even when the voice's name
// has a slash of its own.
QString identifierOf(const QVoice& voice) { return voice.locale().bcp47Name() + u'/' + voice.name(); }

// The voice's language tag; none for a language Qt does not know (such a voice comes with the "C"
// locale, whose tag would read "en").
QString languageOf(const QVoice& voice)
{
    const QLocale locale = voice.locale();
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    return locale.bcp47Name();
}

}  // namespace

QtSpeechSynthesizer::QtSpeechSynthesizer(QObject* parent)
    : QObject(parent), m_speech(std::make_unique<QTextToSpeech>())
{
    // Only a change into or out of Speaking is reported: a pause counts as finished, and an error
    // before any speech calls nothing. The flag is stored before the callback runs.
    connect(m_speech.get(), &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State state) {
        const bool speaking = state == QTextToSpeech::Speaking;
        if (speaking == m_speaking)
            return;
        m_speaking = speaking;
        if (speaking) {
            if (m_onStarted)
                m_onStarted();
        } else if (m_onFinished) {
            m_onFinished();
        }
    });
    if (m_speech->state() == QTextToSpeech::Error)
        Log::audio().error(u"Speech synthesis is not available: %1"_s, m_speech->errorString());
}

QtSpeechSynthesizer::~QtSpeechSynthesizer()
{
    // Disconnected first, or the state change caused by the stop could call m_onFinished during
    // destruction.
    disconnect(m_speech.get(), nullptr, this, nullptr);
    m_speech->stop(QTextToSpeech::BoundaryHint::Immediate);
}

QStringList QtSpeechSynthesizer::engines() const
{
    if (m_speech->state() == QTextToSpeech::Error)
        return {};
    return QTextToSpeech::availableEngines();
}

QList<SpeechSynthesizer::Voice> QtSpeechSynthesizer::voices() const
{
    QList<Voice> result;
    // The walk below changes the engine's locale although the method is const, so the locale found
    // here is put back at the end.
    const QLocale current = m_speech->locale();
    for (const QLocale& locale : m_speech->availableLocales()) {
        m_speech->setLocale(locale);
        for (const QVoice& voice : m_speech->availableVoices())
            result.append(Voice{identifierOf(voice), voice.name(), languageOf(voice), Voice::Quality::standard});
    }
    m_speech->setLocale(current);
    return result;
}

void QtSpeechSynthesizer::speak(const QString& text, const std::optional<QString>& voiceIdentifier, float rate)
{
    bool chosen = false;
    if (voiceIdentifier) {
        const qsizetype slash = voiceIdentifier->indexOf(u'/');
        // For "en-US/English (America)" the slash is at 5 and the locale is "en-US". Without a
        // slash, or with nothing before it, the default language is used.
        if (slash > 0) {
            m_speech->setLocale(QLocale(voiceIdentifier->left(slash)));
            for (const QVoice& voice : m_speech->availableVoices()) {
                if (identifierOf(voice) == *voiceIdentifier) {
                    m_speech->setVoice(voice);
                    chosen = true;
                    break;
                }
            }
        }
    }
    // Also reached when the identifier matches no installed voice; the locale set while searching
    // is then replaced.
    if (!chosen) {
        // The C locale names no language, and the engine would read with its first voice of a
        // language Qt does not know: American English instead.
        const QLocale user = QLocale::system();
        m_speech->setLocale(user.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : user);
    }
    m_speech->setRate(rate);
    m_speech->say(text);
}

bool QtSpeechSynthesizer::isSpeaking() const { return m_speech->state() == QTextToSpeech::Speaking; }

void QtSpeechSynthesizer::stopSpeaking() { m_speech->stop(QTextToSpeech::BoundaryHint::Immediate); }
