#include "voice/TextToSpeechService.h"

#include "rendering/SpeakableText.h"
#include "support/Log.h"
#include "voice/QtSpeechSynthesizer.h"

#include <QtCore/QCollator>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

TextToSpeechService::TextToSpeechService(SynthesizerFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<QtSpeechSynthesizer>(); };
}

TextToSpeechService::~TextToSpeechService()
{
    // A read under way ends once the speech engine answers; its synthesiser goes on its own thread.
    if (m_voiceReader) {
        m_voiceReader->wait();
        delete m_voiceReader;
        m_voiceReader = nullptr;
    }
    if (m_synthesizer) {
        m_synthesizer->setOnStarted({});
        m_synthesizer->setOnFinished({});
        m_synthesizer->stopSpeaking();
    }
}

SpeechSynthesizer& TextToSpeechService::synthesizer()
{
    if (!m_synthesizer) {
        {
            const std::lock_guard<std::mutex> engine(*m_engineLock);
            m_synthesizer = m_factory();
        }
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

void TextToSpeechService::readVoices()
{
    if (m_voiceList || m_voiceReader)
        return;
    auto result = std::make_shared<VoiceList>();
    m_voiceReader = QThread::create([factory = m_factory, lock = m_engineLock, result] {
        const std::lock_guard<std::mutex> engine(*lock);
        std::unique_ptr<SpeechSynthesizer> reader = factory();
        result->engines = reader->engines();
        result->voices = sortedVoices(reader->voices());
    });
    m_voiceReader->setObjectName(u"Voice list"_s);
    connect(m_voiceReader, &QThread::finished, this, [this, result] {
        m_voiceReader->wait();
        delete m_voiceReader;
        m_voiceReader = nullptr;
        m_voiceList = std::move(*result);
        Log::audio().info(u"Read %1 voices"_s, Log::pub(QString::number(m_voiceList->voices.size())));
        Q_EMIT voicesRead();
    });
    m_voiceReader->start();
}

QStringList TextToSpeechService::availableEngines() { return synthesizer().engines(); }

QList<TextToSpeechService::Voice> TextToSpeechService::sortedVoices(QList<Voice> voices, const QLocale& user)
{
    voices.removeIf([](const Voice& v) { return v.identifier.contains(u"eloquence"_s, Qt::CaseSensitive); });
    // 0: the user's language, 1: English, 2: another language, 3: a language the engine did not name.
    QHash<QString, int> groups;
    const auto group = [&](const Voice& v) {
        const auto known = groups.constFind(v.language);
        if (known != groups.cend())
            return *known;
        const QLocale::Language language = v.language.isEmpty() ? QLocale::C : QLocale(v.language).language();
        int rank = 2;
        if (language == QLocale::C || language == QLocale::AnyLanguage)
            rank = 3;
        else if (language == user.language())
            rank = 0;
        else if (language == QLocale::English)
            rank = 1;
        groups.insert(v.language, rank);
        return rank;
    };
    QCollator collator(user);
    collator.setNumericMode(true);
    struct Keyed {
        int group;
        QCollatorSortKey name;
        Voice voice;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(voices.size()));
    for (Voice& v : voices)
        keyed.push_back({group(v), collator.sortKey(v.name), std::move(v)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.voice.quality != b.voice.quality)
            return a.voice.quality > b.voice.quality;
        return a.name.compare(b.name) < 0;
    });
    QList<Voice> sorted;
    sorted.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed)
        sorted.append(std::move(k.voice));
    return sorted;
}
