#include "voice/TextToSpeechService.h"

#include "rendering/SpeakableText.h"
#include "support/Log.h"
#include "voice/QtSpeechSynthesizer.h"

#include <QtCore/QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

TextToSpeechService::TextToSpeechService(SynthesizerFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<QtSpeechSynthesizer>(); };
}

TextToSpeechService::~TextToSpeechService()
{
    if (m_synthesizer) {
        m_synthesizer->setOnStarted({});
        m_synthesizer->setOnFinished({});
        m_synthesizer->stopSpeaking();
    }
}

SpeechSynthesizer& TextToSpeechService::synthesizer()
{
    if (!m_synthesizer) {
        m_synthesizer = m_factory();
        // The callbacks may come from another thread; the flag changes on the main thread.
        QPointer<TextToSpeechService> self(this);
        m_synthesizer->setOnStarted([self] {
            QMetaObject::invokeMethod(
                self, [self] { if (self) self->setSpeaking(true); }, Qt::QueuedConnection);
        });
        m_synthesizer->setOnFinished([self] {
            QMetaObject::invokeMethod(
                self, [self] { if (self) self->setSpeaking(false); }, Qt::QueuedConnection);
        });
    }
    return *m_synthesizer;
}

void TextToSpeechService::setSpeaking(bool speaking)
{
    if (m_isSpeaking == speaking)
        return;
    m_isSpeaking = speaking;
    Q_EMIT isSpeakingChanged(speaking);
}

float TextToSpeechService::utteranceRate(double speed, float minimum, float maximum)
{
    const float c = static_cast<float>(std::clamp(speed, 0.0, 1.0));
    const float span = (maximum - minimum) * c;
    return span * 0.62f + minimum;
}

void TextToSpeechService::speak(const QString& text, const std::optional<QString>& voiceIdentifier,
                                bool speakCodeBlocks, double speed)
{
    stop();
    const QString speakable = SpeakableText::makeSpeakableText(text, speakCodeBlocks);
    if (speakable.isEmpty())
        return;
    SpeechSynthesizer& synth = synthesizer();
    if (synth.engines().isEmpty()) {
        // Nothing would be heard and nothing would ever say that speech ended.
        Log::audio().error(u"No text-to-speech engine is available; the response is not spoken"_s);
        return;
    }
    std::optional<QString> voice;
    if (voiceIdentifier) {
        const QList<Voice> installed = synth.voices();
        const bool known = std::any_of(installed.begin(), installed.end(),
                                       [&](const Voice& v) { return v.identifier == *voiceIdentifier; });
        if (known)
            voice = voiceIdentifier;
    }
    const float rate = utteranceRate(speed, synth.minimumRate(), synth.maximumRate());
    setSpeaking(true);
    synth.speak(speakable, voice, rate);
    Log::audio().info(u"Speaking response (%1 characters)"_s, Log::pub(QString::number(speakable.size())));
}

void TextToSpeechService::stop()
{
    if (m_synthesizer && m_synthesizer->isSpeaking())
        m_synthesizer->stopSpeaking();
    setSpeaking(false);
}

QList<TextToSpeechService::Voice> TextToSpeechService::availableVoices() { return sortedVoices(synthesizer().voices()); }

QStringList TextToSpeechService::availableEngines() { return synthesizer().engines(); }

QList<TextToSpeechService::Voice> TextToSpeechService::sortedVoices(QList<Voice> voices)
{
    voices.removeIf([](const Voice& v) { return v.identifier.contains(u"eloquence"_s, Qt::CaseSensitive); });
    const auto english = [](const Voice& v) { return v.language.startsWith(u"en"_s); };
    const auto nameKey = [](const Voice& v) { return v.name.normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(voices.begin(), voices.end(), [&](const Voice& a, const Voice& b) {
        if (english(a) != english(b))
            return english(a);
        if (a.quality != b.quality)
            return a.quality > b.quality;
        return nameKey(a) < nameKey(b);
    });
    return voices;
}
