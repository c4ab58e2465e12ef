#include "voice/TextToSpeechService.h"

#include "rendering/SpeakableText.h"
#include "support/Log.h"
#include "support/ThreadHandOff.h"
#include "voice/QtSpeechSynthesizer.h"

#include <QtCore/QCollator>
#include <QtCore/QHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Queues `job` to run on `target`'s thread. Through the thread hand-off, what the queuing thread did
// before comes before the job, as the sanitizer sees it too.
void queue(QObject* target, std::function<void()> job)
{
    const ThreadHandOff::QueueBookkeeping bookkeeping;
    QMetaObject::invokeMethod(target, ThreadHandOff::wrap(std::move(job)), Qt::QueuedConnection);
}

// Keeps what is left to end with the program (a thread still waiting for a speech engine that does
// not answer, and what runs on it) for as long as the program runs: it cannot be deleted while it
// runs, and is not lost. Main thread only.
void keepUntilTheProgramEnds(QObject* left)
{
    // Never destroyed: the list outlives every static destructor, as what it holds does.
    static auto* const kept = new std::vector<QObject*>;
    kept->push_back(left);
}

}  // namespace

// The speaking thread's side: owns the synthesiser, made on the thread when first needed, used and
// deleted there. Its requests come as queued calls from the service; its reports go back the same
// way, each naming the utterance it is about so that the service can ignore stale ones.
class TextToSpeechService::Speaker final : public QObject {
public:
    Speaker(SynthesizerFactory factory, std::shared_ptr<std::mutex> engineLock, TextToSpeechService* service)
        : m_factory(std::move(factory)), m_engineLock(std::move(engineLock)), m_service(service)
    {
    }

    // The latest utterance the service asked for (or its latest stop); written on the main thread.
    std::atomic<quint64> latest = 0;

    // Speaking thread from here on.
    void speak(quint64 utterance, const QString& text, const std::optional<QString>& voiceIdentifier,
               const QLocale& user, double speed)
    {
        if (utterance != latest.load())
            return;
        SpeechSynthesizer& synth = synthesizer();
        // Making the synthesiser may have taken seconds: the request may have been stopped or
        // replaced meanwhile.
        if (utterance != latest.load())
            return;
        if (synth.isSpeaking())
            synth.stopSpeaking();
        if (synth.engines().isEmpty()) {
            // Nothing would be heard and nothing would ever say that speech ended.
            Log::audio().error(u"No text-to-speech engine is available; the response is not spoken"_s);
            report(utterance, false);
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
        if (!voice)
            voice = defaultVoiceFor(synth, user);
        const float rate = utteranceRate(speed, synth.minimumRate(), synth.maximumRate());
        m_current.store(utterance);
        synth.speak(text, voice, rate);
        Log::audio().info(u"Speaking response (%1 characters)"_s, Log::pub(QString::number(text.size())));
    }

    void stop()
    {
        if (m_synthesizer && m_synthesizer->isSpeaking())
            m_synthesizer->stopSpeaking();
    }

    QStringList engines() { return synthesizer().engines(); }

    // Stops and deletes the synthesiser, then ends the thread's event loop (after every request
    // queued before); no report reaches the service afterwards.
    void close()
    {
        closeReports();
        if (m_synthesizer) {
            m_synthesizer->setOnStarted({});
            m_synthesizer->setOnFinished({});
            m_synthesizer->stopSpeaking();
            const std::lock_guard<std::mutex> engine(*m_engineLock);
            m_synthesizer.reset();
        }
        // The service deletes this object once the thread has ended (see its destructor).
        ThreadHandOff::release(this);
        thread()->quit();
    }

    // Any thread: no report is posted once the service has begun to go.
    void closeReports()
    {
        const std::lock_guard<std::mutex> reporting(m_reportLock);
        m_closed = true;
    }

private:
    // The default voice for `user`, worked out once for each locale a synthesiser is asked about
    // (reading the engine's voice list is not free).
    std::optional<QString> defaultVoiceFor(SpeechSynthesizer& synth, const QLocale& user)
    {
        if (user.language() != QLocale::C)
            return std::nullopt;
        if (!m_defaultVoice || m_defaultVoice->first != user.name())
            m_defaultVoice.emplace(user.name(), defaultVoice(synth.voices(), user));
        return m_defaultVoice->second;
    }

    SpeechSynthesizer& synthesizer()
    {
        if (!m_synthesizer) {
            {
                const std::lock_guard<std::mutex> engine(*m_engineLock);
                m_synthesizer = m_factory();
            }
            // The synthesiser's callbacks may come from yet another thread.
            m_synthesizer->setOnStarted([this] { report(m_current.load(), true); });
            m_synthesizer->setOnFinished([this] { report(m_current.load(), false); });
        }
        return *m_synthesizer;
    }

    void report(quint64 utterance, bool speaking)
    {
        const std::lock_guard<std::mutex> reporting(m_reportLock);
        if (m_closed)
            return;
        TextToSpeechService* service = m_service;
        queue(service, [service, utterance, speaking] { service->speakerStateChanged(utterance, speaking); });
    }

    SynthesizerFactory m_factory;
    std::shared_ptr<std::mutex> m_engineLock;
    TextToSpeechService* m_service;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    // The default voice last worked out, with the name of the locale it was for.
    std::optional<std::pair<QString, std::optional<QString>>> m_defaultVoice;
    // The utterance last handed to the synthesiser.
    std::atomic<quint64> m_current = 0;
    std::mutex m_reportLock;
    bool m_closed = false;
};

TextToSpeechService::TextToSpeechService(SynthesizerFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<QtSpeechSynthesizer>(); };
}

TextToSpeechService::~TextToSpeechService()
{
    // A read under way ends once the speech engine answers; its synthesiser goes on its own thread.
    // An engine that does not answer (a speech server that hangs) does not hold up the quit: after
    // the bounded wait the read is left to end with the program. It touches nothing of this service.
    if (m_voiceReader) {
        disconnect(m_voiceReader, nullptr, this, nullptr);
        if (m_voiceReader->wait(QDeadlineTimer(m_shutdownWait))) {
            retireVoiceReader();
        } else {
            Log::audio().error(
                u"The speech engine did not answer the voice list; the read is left to end with the program"_s);
            keepUntilTheProgramEnds(m_voiceReader);
            m_voiceReader = nullptr;
        }
    }
    if (m_speakingThread) {
        // The synthesiser stops and goes on its own thread, after what was asked before; a thread
        // still waiting for its engine after the bounded wait is left to end with the program.
        m_speaker->latest.store(++m_utterance);
        Speaker* speaker = m_speaker;
        queue(speaker, [speaker] { speaker->close(); });
        if (m_speakingThread->wait(QDeadlineTimer(m_shutdownWait))) {
            ThreadHandOff::acquire(speaker);
            delete m_speaker;
            delete m_speakingThread;
        } else {
            m_speaker->closeReports();
            Log::audio().error(u"The speech engine did not answer; speech is left to end with the program"_s);
            keepUntilTheProgramEnds(m_speaker);
            keepUntilTheProgramEnds(m_speakingThread);
        }
        m_speaker = nullptr;
        m_speakingThread = nullptr;
    }
}

TextToSpeechService::Speaker& TextToSpeechService::speaker()
{
    if (!m_speaker) {
        m_speakingThread = new QThread;
        m_speakingThread->setObjectName(u"Speech"_s);
        m_speaker = new Speaker(m_factory, m_engineLock, this);
        m_speaker->moveToThread(m_speakingThread);
        m_speakingThread->start();
    }
    return *m_speaker;
}

void TextToSpeechService::speakerStateChanged(quint64 utterance, bool speaking)
{
    if (utterance == m_utterance)
        setSpeaking(speaking);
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
    Speaker& speaking = speaker();
    const quint64 utterance = ++m_utterance;
    speaking.latest.store(utterance);
    setSpeaking(true);
    queue(&speaking, [&speaking, utterance, speakable, voiceIdentifier, user = m_userLocale, speed] {
        speaking.speak(utterance, speakable, voiceIdentifier, user, speed);
    });
}

void TextToSpeechService::stop()
{
    ++m_utterance;
    if (m_speaker) {
        m_speaker->latest.store(m_utterance);
        Speaker* speaking = m_speaker;
        queue(speaking, [speaking] { speaking->stop(); });
    }
    setSpeaking(false);
}

void TextToSpeechService::readVoices()
{
    if (m_voiceList || m_voiceReader)
        return;
    auto result = std::make_shared<VoiceList>();
    m_voiceReader = QThread::create([factory = m_factory, lock = m_engineLock, result] {
        {
            const std::lock_guard<std::mutex> engine(*lock);
            std::unique_ptr<SpeechSynthesizer> reader = factory();
            result->engines = reader->engines();
            result->voices = sortedVoices(reader->voices());
        }
        // The main thread takes the list, and deletes the thread with this body, once Qt says the
        // thread finished (retireVoiceReader).
        ThreadHandOff::release(QThread::currentThread());
    });
    m_voiceReader->setObjectName(u"Voice list"_s);
    connect(m_voiceReader, &QThread::finished, this, [this, result] {
        retireVoiceReader();
        m_voiceList = std::move(*result);
        Log::audio().info(u"Read %1 voices"_s, Log::pub(QString::number(m_voiceList->voices.size())));
        Q_EMIT voicesRead();
    });
    m_voiceReader->start();
}

void TextToSpeechService::retireVoiceReader()
{
    m_voiceReader->wait();
    // Qt orders the thread's end before wait() returns with its own locks, which the sanitizer does
    // not see: what the thread did (the list it filled, its synthesiser gone) comes before this.
    ThreadHandOff::acquire(m_voiceReader);
    delete m_voiceReader;
    m_voiceReader = nullptr;
}

QStringList TextToSpeechService::availableEngines()
{
    Speaker& speaking = speaker();
    // Waited for through a promise rather than a blocking queued call: Qt reads the caller's stack
    // after such a call has answered, past any order the sanitizer could be told of. The promise
    // lives with the job, so the speaking thread never touches it after the caller has gone.
    auto answer = std::make_shared<std::promise<QStringList>>();
    std::future<QStringList> engines = answer->get_future();
    queue(&speaking, [&speaking, answer] { answer->set_value(speaking.engines()); });
    return engines.get();
}

std::optional<QString> TextToSpeechService::defaultVoice(const QList<Voice>& voices, const QLocale& user)
{
    if (user.language() != QLocale::C)
        return std::nullopt;
    // 0: American English, 1: English of no region, 2: British English, 3: another English (another
    // country's, or a region's or a city's accent). The tag is compared as written: QLocale would
    // give "en" the United States as its territory. Some engines tag every English voice "en" and
    // give the region only in the voice's name (espeak-ng's "English (Caribbean)" through
    // speech-dispatcher), so a region the name gives counts as well: for a bare "en" it is the
    // region; beside a tag's own region it can only make the voice more particular.
    const auto rank = [](const Voice& v) {
        if (v.language.isEmpty() || QLocale(v.language).language() != QLocale::English)
            return -1;
        const QString tag = v.language.toLower().replace(u'_', u'-');
        int ranked = 3;
        if (tag == u"en-us"_s)
            ranked = 0;
        else if (tag == u"en"_s)
            ranked = 1;
        else if (tag == u"en-gb"_s)
            ranked = 2;
        // The region in the name's parentheses, a variant's "+" suffix aside.
        const QString name = v.name.section(u'+', 0, 0).trimmed();
        const qsizetype open = name.indexOf(u'(');
        if (open < 0 || !name.endsWith(u')'))
            return ranked;
        const QString region = name.sliced(open + 1, name.size() - open - 2).trimmed().toLower();
        int named = 3;
        if (region == u"america"_s || region == u"united states"_s)
            named = 0;
        else if (region == u"great britain"_s || region == u"united kingdom"_s)
            named = 2;
        return ranked == 1 ? named : std::max(ranked, named);
    };
    // Within a rank, a voice of its own before a variant of one ("English (America)+Max"), then by
    // name and identifier: the choice does not depend on the order the engine lists its voices in.
    const Voice* best = nullptr;
    std::tuple<int, bool, QString, QString> bestKey;
    for (const Voice& v : voices) {
        const int r = rank(v);
        if (r < 0)
            continue;
        std::tuple<int, bool, QString, QString> key{r, v.name.contains(u'+'), v.name, v.identifier};
        if (!best || key < bestKey) {
            best = &v;
            bestKey = std::move(key);
        }
    }
    if (!best)
        return std::nullopt;
    return best->identifier;
}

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
