/*
 * Turns audio buffers into text with a PocketSphinx decoder, on one worker per recognition.
 * recognize() puts the request and the handler into state shared by the returned task and the
 * worker; decode() takes a decoder, feeds it the converted buffers and delivers hypotheses through
 * that state. Cancelling sets a flag under the mutex that the handler runs under, so no result
 * arrives once cancel() has returned. A decoder goes back to the pool after a normal end or a
 * cancellation, and is freed after an error.
 */
#include "voice/PocketSphinxRecognizer.h"

#include "support/Log.h"
#include "support/Task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Loading a model takes a noticeable moment, so a decoder whose recognition ended is kept for the
// next one. At most one decoder is kept.
class DecoderPool {
public:
    static DecoderPool& shared()
    {
        static DecoderPool pool;
        return pool;
    }

    // The caller owns the decoder until it gives it back or frees it; null means the model could
    // not be loaded.
    ps_decoder_t* take(const PocketSphinxRecognizer::ModelPaths& model)
    {
        const QString key = keyOf(model);
        {
            const std::lock_guard lock(m_mutex);
            if (m_spare && m_spareKey == key) {
                ps_decoder_t* decoder = m_spare;
                // Emptying the slot keeps two recognitions from using the same decoder.
                m_spare = nullptr;
                return decoder;
            }
        }
        // Loading runs outside the lock, so other recognitions can take or return a decoder
        // meanwhile.
        return create(model);
    }

    // Takes ownership. When the slot is full the newcomer is freed and the older spare stays, even
    // if the two belong to different models.
    void giveBack(const PocketSphinxRecognizer::ModelPaths& model, ps_decoder_t* decoder)
    {
        ps_decoder_t* released = decoder;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_spare) {
                m_spare = decoder;
                m_spareKey = keyOf(model);
                released = nullptr;
            }
        }
        if (released)
            ps_free(released);
    }

private:
    DecoderPool() = default;
    ~DecoderPool()
    {
        if (m_spare)
            ps_free(m_spare);
    }

    static QString keyOf(const PocketSphinxRecognizer::ModelPaths& model)
    {
        // The line breaks keep the three paths apart, so that "a" + "bc" and "ab" + "c" give
        // different keys.
        return model.acousticModel + u'\n' + model.languageModel + u'\n' + model.dictionary;
    }

    static ps_decoder_t* create(const PocketSphinxRecognizer::ModelPaths& model)
    {
        const QByteArray hmm = QFile::encodeName(model.acousticModel);
        const QByteArray lm = QFile::encodeName(model.languageModel);
        // The encoded names must be local variables, because the argument list below points into
        // their bytes.
        const QByteArray dict = QFile::encodeName(model.dictionary);
        // The decoder's own progress lines would flood the terminal; they go nowhere.
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                       dict.constData(), "-logfn", "/dev/null", static_cast<char*>(nullptr));
        if (!config)
            return nullptr;
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);  // the decoder keeps its own reference
        return decoder;
    }

    std::mutex m_mutex;
    ps_decoder_t* m_spare = nullptr;
    QString m_spareKey;
};

// What a recognition's worker and its handle share.
struct Recognition {
    std::mutex mutex;  // held while the handler runs, so that cancel() waits for a running call
    bool cancelled = false;
    std::shared_ptr<SpeechAudioRequest> request;
    SpeechRecognizer::ResultHandler handler;

    // Calls the handler unless the recognition was cancelled.
    void deliver(const SpeechRecognizer::Result& result)
    {
        // This mutex is not recursive, so a handler must not cancel or destroy its own task from
        // inside the call.
        const std::lock_guard lock(mutex);
        if (!cancelled && handler)
            handler(result);
    }
    bool isCancelled()
    {
        const std::lock_guard lock(mutex);
        return cancelled;
    }
};

class PocketSphinxTask final : public SpeechRecognitionTask {
public:
    PocketSphinxTask(std::shared_ptr<Recognition> recognition, Task worker)
        : m_recognition(std::move(recognition)), m_worker(std::move(worker))
    {
    }
    // Dropping the handle ends the recognition, so the caller must keep the task for as long as it
    // wants results.
    ~PocketSphinxTask() override { cancel(); }

    // The order matters: the flag and the stop request are set before the wake-up, so a worker
    // waiting for audio finds the cancellation when it looks again. Calling this twice does no
    // harm.
    void cancel() override
    {
        {
            const std::lock_guard lock(m_recognition->mutex);
            m_recognition->cancelled = true;
        }
        m_worker.cancel();
        m_recognition->request->wake();
    }

private:
    std::shared_ptr<Recognition> m_recognition;
    Task m_worker;
};

std::optional<QString> hypothesis(ps_decoder_t* decoder)
{
    qint32 score = 0;
    const char* text = ps_get_hyp(decoder, &score);
    if (!text)
        return std::nullopt;
    // Outer blanks go and inner runs shrink to one space, so spacing alone never counts as a
    // changed hypothesis.
    return QString::fromUtf8(text).simplified();
}

// Decodes the request's audio until it ends or the recognition is cancelled.
void decode(const std::shared_ptr<Recognition>& recognition, const PocketSphinxRecognizer::ModelPaths& model,
            const std::stop_token& token)
{
    ps_decoder_t* decoder = DecoderPool::shared().take(model);
    if (!decoder) {
        Log::audio().error(u"The speech recognition model could not be loaded");
        recognition->deliver({std::nullopt, false, u"The speech recognition model could not be loaded."_s});
        return;
    }
    if (ps_start_utt(decoder) < 0) {
        // A decoder that failed is freed rather than given back, so the next recognition starts
        // with a fresh one.
        ps_free(decoder);
        recognition->deliver({std::nullopt, false, u"Speech recognition could not start."_s});
        return;
    }
    const bool partials = recognition->request->reportsPartialResults;
    QString reported;
    bool failed = false;
    // Either signal is enough: the worker's stop token or the shared flag. The request gets this
    // test too, so that waiting for audio can end early.
    const auto cancelled = [&] { return token.stop_requested() || recognition->isCancelled(); };
    while (std::optional<AudioBuffer> buffer = recognition->request->next(cancelled)) {
        const std::vector<qint16> samples = PocketSphinxRecognizer::toDecoderSamples(*buffer);
        if (samples.empty())
            continue;
        // The two FALSE arguments mean that the search runs now, not later, and that this block is
        // not the whole utterance.
        if (ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE) < 0) {
            failed = true;
            break;
        }
        if (!partials)
            continue;
        const std::optional<QString> text = hypothesis(decoder);
        // For the hypotheses "", "go", "go", "go home" the handler hears "go" and "go home".
        if (text && !text->isEmpty() && *text != reported) {
            reported = *text;
            recognition->deliver({reported, false, std::nullopt});
        }
    }
    // The utterance is closed on every way out of the loop: the final hypothesis needs it, and so
    // does a decoder that is to start another utterance.
    ps_end_utt(decoder);
    if (failed) {
        ps_free(decoder);
        recognition->deliver({std::nullopt, false, u"The audio could not be decoded."_s});
        return;
    }
    // Silence still gets a final result, with empty text, so the handler learns that the audio has
    // ended.
    if (!cancelled())
        recognition->deliver({hypothesis(decoder).value_or(QString()), true, std::nullopt});
    DecoderPool::shared().giveBack(model, decoder);
}

}  // namespace

QString PocketSphinxRecognizer::defaultModelsRoot() { return u"/usr/share/pocketsphinx/model"_s; }

QString PocketSphinxRecognizer::defaultModelFolder() { return QDir(defaultModelsRoot()).filePath(u"en-us"_s); }

std::optional<PocketSphinxRecognizer::ModelPaths> PocketSphinxRecognizer::findModel(const QString& folder)
{
    const QDir dir(folder);
    // The acoustic model is a folder of the same name inside the given one: "model/en-us" leads to
    // "model/en-us/en-us".
    ModelPaths paths{dir.filePath(u"en-us"_s), dir.filePath(u"en-us.lm.bin"_s), dir.filePath(u"cmudict-en-us.dict"_s)};
    // The "mdef" file stands for the whole acoustic model; its other files are not checked here.
    const bool complete = QFileInfo(QDir(paths.acousticModel).filePath(u"mdef"_s)).isFile() &&
                          QFileInfo(paths.languageModel).isFile() && QFileInfo(paths.dictionary).isFile();
    if (!complete)
        return std::nullopt;
    return paths;
}

std::optional<PocketSphinxRecognizer::ModelPaths> PocketSphinxRecognizer::findModelFor(const QLocale& locale,
                                                                                      const QString& modelsRoot)
{
    // The models this recogniser can load, by the language they recognise and the folder their
    // package installs: the distribution packages US English alone in this layout.
    struct KnownModel {
        QLocale::Language language;
        const char16_t* folder;
    };
    static constexpr KnownModel knownModels[] = {{QLocale::English, u"en-us"}};
    // The C locale's texts are English.
    const QLocale::Language language = locale.language() == QLocale::C ? QLocale::English : locale.language();
    for (const KnownModel& known : knownModels) {
        // Only the language is compared, so a British locale also gets the "en-us" folder.
        if (known.language != language)
            continue;
        if (std::optional<ModelPaths> model = findModel(QDir(modelsRoot).filePath(QString::fromUtf16(known.folder))))
            return model;
    }
    return std::nullopt;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::optional<ModelPaths> model, bool recognisesLanguage)
    : m_model(std::move(model)), m_recognisesLanguage(recognisesLanguage)
{
}

std::unique_ptr<PocketSphinxRecognizer> PocketSphinxRecognizer::forLocale(const QLocale& locale,
                                                                          const QString& modelsRoot)
{
    if (std::optional<ModelPaths> model = findModelFor(locale, modelsRoot))
        return std::make_unique<PocketSphinxRecognizer>(std::move(model));
    // English without its model is plainly unavailable, and the language flag stays true because
    // the language itself is not the obstacle.
    const QLocale::Language language = locale.language();
    if (language == QLocale::English || language == QLocale::C)
        return std::make_unique<PocketSphinxRecognizer>(std::nullopt);
    // With no English model either, the result is both unavailable and marked as not recognising
    // the language.
    return std::make_unique<PocketSphinxRecognizer>(findModelFor(QLocale(QLocale::English), modelsRoot), false);
}

std::unique_ptr<SpeechRecognitionTask> PocketSphinxRecognizer::recognize(std::shared_ptr<SpeechAudioRequest> request,
                                                                         ResultHandler handler)
{
    auto recognition = std::make_shared<Recognition>();
    recognition->request = std::move(request);
    recognition->handler = std::move(handler);
    if (!m_model || !m_recognisesLanguage) {
        // No worker is started. The handler runs on the caller's thread, before this function has
        // returned the task.
        auto task = std::make_unique<PocketSphinxTask>(recognition, Task());
        recognition->deliver({std::nullopt, false, u"Speech recognition is not available."_s});
        return task;
    }
    // The worker holds its own copy of the paths and a share of the state, so it does not depend
    // on this recogniser staying alive.
    Task worker = Task::detach([recognition, model = *m_model](std::stop_token token) { decode(recognition, model, token); });
    return std::make_unique<PocketSphinxTask>(recognition, std::move(worker));
}

std::vector<qint16> PocketSphinxRecognizer::toDecoderSamples(const AudioBuffer& buffer)
{
    const int channels = buffer.format.channelCount;
    const int rate = buffer.format.sampleRate;
    if (channels <= 0 || rate <= 0)
        return {};
    // Samples take two bytes and an incomplete last frame is dropped: 10 bytes of stereo give 10 /
    // 4 = 2 frames.
    const qsizetype frames = buffer.samples.size() / (2 * channels);
    std::vector<qint16> mono(static_cast<size_t>(frames));
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.samples.constData());
    for (qsizetype frame = 0; frame < frames; ++frame) {
        qint32 sum = 0;
        for (int channel = 0; channel < channels; ++channel) {
            const qsizetype at = (frame * channels + channel) * 2;
            // The low byte comes first; the bytes 0x00 0x80 make 0x8000, which reads as -32768.
            sum += static_cast<qint16>(static_cast<quint16>(bytes[at] | (bytes[at + 1] << 8)));
        }
        // The sum is 32 bits wide, so loud channels do not overflow before the division.
        mono[static_cast<size_t>(frame)] = static_cast<qint16>(sum / channels);
    }
    if (rate == sampleRate)
        return mono;
    // At 48000 Hz, 480 frames become 480 * 16000 / 48000 = 160.
    const qsizetype outFrames = frames * sampleRate / rate;
    std::vector<qint16> resampled(static_cast<size_t>(outFrames));
    for (qsizetype i = 0; i < outFrames; ++i) {
        // At 44100 Hz, output sample 1 lies at 2.75625, about three quarters of the way from input
        // sample 2 to sample 3.
        const double position = static_cast<double>(i) * rate / sampleRate;
        const auto index = static_cast<qsizetype>(position);
        const double fraction = position - static_cast<double>(index);
        const double a = mono[static_cast<size_t>(index)];
        // The last input sample has no successor and is repeated. From 8000 Hz, 80 frames give
        // 160; output 159 lies at 79.5, and sample 80 does not exist.
        const double b = index + 1 < frames ? mono[static_cast<size_t>(index + 1)] : a;
        resampled[static_cast<size_t>(i)] = static_cast<qint16>(std::lround(a + (b - a) * fraction));
    }
    return resampled;
}
