/*
 * Checks how audio is converted for the decoder, how a locale picks a model, and what a
 * recognition reports when it ends, fails or is cancelled. Results arrive from the recogniser's
 * own thread, so a Collector gathers them under a mutex and the tests wait for the final result or
 * an error before they look. The choice of model is tested on temporary folders holding
 * placeholder files, which needs no real model. The spoken tests do need one: espeak-ng writes a
 * WAV file, its samples are cut into buffers and fed to a request, and the tests are skipped when
 * the model or the sample cannot be had.
 */
#include "voice/PocketSphinxRecognizer.h"

#include "support/TemporaryFolder.h"
#include "support/Task.h"
#include "support/EventLoop.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Packs the values low byte first on any host. The step through quint16 keeps the shift free of
// the sign: -2 becomes 0xFFFE and is stored as FE FF.
QByteArray samplesOf(std::initializer_list<qint16> values)
{
    QByteArray bytes;
    for (const qint16 value : values) {
        const auto raw = static_cast<quint16>(value);
        bytes.append(static_cast<char>(raw & 0xff));
        bytes.append(static_cast<char>(raw >> 8));
    }
    return bytes;
}

// Two expectations pin down the arithmetic. Averaging -32768 with -32768 must give -32768, so the
// sum needs more than 16 bits, and 5 with -6 must give 0, so the half is cut towards zero. At 8
// kHz the output falls on positions 0, 0.5, 1, 1.5, 2 and 2.5; the last has no right-hand
// neighbour, so 200 is repeated.
TEST(PocketSphinxRecognizerTest, ConvertsBuffersToSixteenKilohertzMono)
{
    const struct {
        const char* name;
        AudioBuffer buffer;
        std::vector<qint16> expected;
    } cases[] = {
        {"16 kHz mono passes unchanged", {{16000, 1}, samplesOf({1, -2, 32767, -32768})}, {1, -2, 32767, -32768}},
        {"stereo is averaged", {{16000, 2}, samplesOf({100, 300, -32768, -32768, 5, -6})}, {200, -32768, 0}},
        {"32 kHz keeps every other sample", {{32000, 1}, samplesOf({0, 10, 20, 30, 40, 50})}, {0, 20, 40}},
        {"8 kHz is interpolated", {{8000, 1}, samplesOf({0, 100, 200})}, {0, 50, 100, 150, 200, 200}},
        {"no format gives nothing", {{0, 0}, samplesOf({1, 2})}, {}},
        {"a half frame at the end is left out", {{16000, 2}, samplesOf({2, 4, 6})}, {3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PocketSphinxRecognizer::toDecoderSamples(c.buffer), c.expected) << c.name;
}

// What a recognition reported, from the recogniser's thread.
class Collector {
public:
    // The handler keeps a bare pointer to this collector, which therefore has to outlive every
    // delivery.
    SpeechRecognizer::ResultHandler handler()
    {
        return [this](const SpeechRecognizer::Result& result) {
            {
                const std::lock_guard lock(m_mutex);
                m_results.push_back(result);
            }
            // Notified after the lock is released, so the woken thread does not run straight into
            // a held mutex.
            m_changed.notify_all();
        };
    }
    // Waits for the final result or an error; the limit only guards against a hang.
    bool waitForEnd()
    {
        std::unique_lock lock(m_mutex);
        // The condition is tested before the first wait, so an end reported earlier is not missed.
        // A timeout gives false unless the condition holds by then. Only the newest result is
        // looked at.
        return m_changed.wait_for(lock, std::chrono::minutes(2), [this] {
            return !m_results.empty() && (m_results.back().isFinal || m_results.back().error);
        });
    }
    // Returns a copy, since the recogniser's thread may still append while the caller reads.
    std::vector<SpeechRecognizer::Result> results() const
    {
        const std::lock_guard lock(m_mutex);
        return m_results;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SpeechRecognizer::Result> m_results;
};

TEST(PocketSphinxRecognizerTest, IsUnavailableWithoutItsModelAndSaysSo)
{
    TestSupport::TemporaryFolder empty;
    EXPECT_FALSE(PocketSphinxRecognizer::findModel(empty.path()).has_value());
    PocketSphinxRecognizer recognizer(std::nullopt);
    EXPECT_FALSE(recognizer.isAvailable());
    EXPECT_TRUE(recognizer.supportsOnDeviceRecognition());
    Collector collector;
    // The request gets no audio and no endAudio(), so the error has to come without either.
    auto task = recognizer.recognize(std::make_shared<SpeechAudioRequest>(), collector.handler());
    ASSERT_TRUE(collector.waitForEnd());
    EXPECT_TRUE(collector.results().back().error.has_value());
}

// Push-to-talk recognises the user's language or nothing: a German locale gets no recogniser
// (English guesses of German speech would be sent as the message), every English one the US model.
TEST(PocketSphinxRecognizerTest, TheModelIsThatOfTheLocalesLanguageAndOnlyAnInstalledOne)
{
    // The files hold only placeholder text, yet the model is expected to count as available: the
    // answer must rest on the files being there, not on loading them.
    TestSupport::TemporaryFolder installed;
    installed.write(u"en-us/en-us/mdef"_s, "model");
    installed.write(u"en-us/en-us.lm.bin"_s, "language model");
    installed.write(u"en-us/cmudict-en-us.dict"_s, "dictionary");
    // A folder of another language in the same layout is no model this recogniser knows.
    installed.write(u"de-de/de-de/mdef"_s, "model");
    installed.write(u"de-de/de-de.lm.bin"_s, "language model");
    installed.write(u"de-de/cmudict-de-de.dict"_s, "dictionary");
    TestSupport::TemporaryFolder none;

    struct Case {
        const char* locale;
        const TestSupport::TemporaryFolder* root;
        bool available;
    };
    const Case cases[] = {
        {"en_US", &installed, true}, {"en_GB", &installed, true}, {"en_IN", &installed, true},
        {"C", &installed, true},     {"de_DE", &installed, false}, {"de_AT", &installed, false},
        {"fr_FR", &installed, false}, {"en_GB", &none, false},     {"de_DE", &none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.root == &none ? ", nothing installed" : ""));
        const std::optional<PocketSphinxRecognizer::ModelPaths> model =
            PocketSphinxRecognizer::findModelFor(QLocale(QString::fromLatin1(c.locale)), c.root->path());
        ASSERT_EQ(model.has_value(), c.available);
        EXPECT_EQ(PocketSphinxRecognizer(model).isAvailable(), c.available);
        if (model) {
            // The acoustic model is the folder that holds mdef; the other two paths name files.
            EXPECT_EQ(model->acousticModel, installed.filePath(u"en-us/en-us"_s));
            EXPECT_EQ(model->languageModel, installed.filePath(u"en-us/en-us.lm.bin"_s));
            EXPECT_EQ(model->dictionary, installed.filePath(u"en-us/cmudict-en-us.dict"_s));
        }
    }
}

// What push-to-talk says follows from the recogniser for the locale: a missing English model asks
// for the package; another language with the English model installed hears that only English is
// transcribed here (an install hint would ask for what is there already).
TEST(PocketSphinxRecognizerTest, TheRecogniserForALocaleTellsAMissingModelFromAnotherLanguage)
{
    TestSupport::TemporaryFolder installed;
    installed.write(u"en-us/en-us/mdef"_s, "model");
    installed.write(u"en-us/en-us.lm.bin"_s, "language model");
    installed.write(u"en-us/cmudict-en-us.dict"_s, "dictionary");
    TestSupport::TemporaryFolder none;

    // The two flags are read together. German with the English model installed is available but
    // not on-device, although findModelFor() finds no model for it; English with nothing installed
    // is the reverse.
    struct Case {
        const char* locale;
        const TestSupport::TemporaryFolder* root;
        bool available;
        bool onDevice;
    };
    const Case cases[] = {
        {"en_US", &installed, true, true},  {"C", &installed, true, true},   {"de_DE", &installed, true, false},
        {"fr_FR", &installed, true, false}, {"en_GB", &none, false, true},   {"de_DE", &none, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.root == &none ? ", nothing installed" : ""));
        const std::unique_ptr<PocketSphinxRecognizer> recognizer =
            PocketSphinxRecognizer::forLocale(QLocale(QString::fromLatin1(c.locale)), c.root->path());
        EXPECT_EQ(recognizer->isAvailable(), c.available);
        EXPECT_EQ(recognizer->supportsOnDeviceRecognition(), c.onDevice);
    }

    // Another language's recogniser never guesses at the speech with the English model.
    Collector collector;
    // The recogniser is a temporary and is gone once this statement ends, so the error must reach
    // the collector without it.
    auto task = PocketSphinxRecognizer::forLocale(QLocale(u"de_DE"_s), installed.path())
                    ->recognize(std::make_shared<SpeechAudioRequest>(), collector.handler());
    ASSERT_TRUE(collector.waitForEnd());
    EXPECT_TRUE(collector.results().back().error.has_value());
}

// A sentence spoken by espeak-ng, as 16-bit mono WAV bytes at its own rate.
struct SpokenSample {
    AudioFormat format;
    QByteArray samples;
};

// Gives the samples in memory, so the WAV file is not needed after the return.
std::optional<SpokenSample> speak(const QString& sentence, const QString& folder, QString* why)
{
    const QString espeak = QStandardPaths::findExecutable(u"espeak-ng"_s);
    if (espeak.isEmpty()) {
        *why = u"espeak-ng is not installed (package espeak-ng)"_s;
        return std::nullopt;
    }
    const QString wav = folder + u"/spoken.wav"_s;
    // Started from a thread of its own: Qt starts a child with a vfork-style clone, after which a
    // ThreadSanitizer build no longer sees the locks the starting thread takes, and the test's
    // main thread feeds the recogniser under a lock afterwards.
    bool made = false;
    // Joined at once, which makes the captures by reference valid and lets `made` be read without
    // a lock.
    std::thread([&] {
        QProcess process;
        process.start(espeak, {u"-w"_s, wav, u"-v"_s, u"en-us"_s, sentence});
        // A failed start or a run of over a minute makes waitForFinished() false. The exit status
        // is tested first because the exit code means something only after a normal exit.
        made = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }).join();
    if (!made) {
        *why = u"espeak-ng could not make a sample"_s;
        return std::nullopt;
    }
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // RIFF chunks after the 12-byte header: "fmt " gives the format, "data" the samples.
    SpokenSample sample;
    // A chunk header is 8 bytes, a 4-byte name and a 4-byte size, and the loop ends when no whole
    // header is left.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(bytes.constData() + at + 4));
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16) {
            sample.format.channelCount = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            sample.format.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
        } else if (id == "data") {
            // mid() stops at the end of the file, so a stated size larger than what follows yields
            // just the bytes present.
            sample.samples = bytes.mid(body, size);
        }
        // Chunks are padded to an even length and the size leaves the pad byte out: a body of 5
        // bytes moves on by 8 + 5 + 1 = 14.
        at = body + size + (size & 1);
    }
    if (sample.format.sampleRate <= 0 || sample.samples.isEmpty()) {
        *why = u"espeak-ng wrote no audio"_s;
        return std::nullopt;
    }
    return sample;
}

// Feeds `sample` to `request` in buffers of 1024 frames, as the capture tap would.
void feed(SpeechAudioRequest& request, const SpokenSample& sample)
{
    // Two bytes per sample, so a mono buffer is 2048 bytes. The last one may be shorter: 5000
    // bytes go out as 2048, 2048 and 904.
    const qsizetype bytesPerBuffer = 1024 * 2 * sample.format.channelCount;
    for (qsizetype at = 0; at < sample.samples.size(); at += bytesPerBuffer)
        request.append(AudioBuffer{sample.format, sample.samples.mid(at, bytesPerBuffer)});
}

// A skip in SetUp() keeps the test body from running, so the bodies may dereference m_model and
// m_sample unchecked.
class PocketSphinxSpokenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_model = PocketSphinxRecognizer::findModel();
        if (!m_model)
            GTEST_SKIP() << "the on-device model is not installed (package pocketsphinx-en-us under "
                         << PocketSphinxRecognizer::defaultModelFolder().toStdString() << ")";
        QString why;
        m_sample = speak(u"hello world"_s, m_folder.path(), &why);
        if (!m_sample)
            GTEST_SKIP() << why.toStdString();
    }
    void TearDown() override
    {
        // Waits for running tasks, because the next test counts them too and one left over would
        // disturb its wait for zero.
        TestSupport::processEventsUntil([] { return Task::runningCount() == 0; });
    }

    TestSupport::TemporaryFolder m_folder;
    std::optional<PocketSphinxRecognizer::ModelPaths> m_model;
    std::optional<SpokenSample> m_sample;
};

TEST_F(PocketSphinxSpokenTest, RecognisesSpokenEnglishWithPartialAndFinalResults)
{
    PocketSphinxRecognizer recognizer(m_model);
    ASSERT_TRUE(recognizer.isAvailable());
    EXPECT_EQ(recognizer.audioFormat(), (AudioFormat{16000, 1}));
    auto request = std::make_shared<SpeechAudioRequest>();
    Collector collector;
    auto task = recognizer.recognize(request, collector.handler());
    feed(*request, *m_sample);  // espeak-ng speaks at 22,050 Hz: the recogniser resamples
    request->endAudio();
    ASSERT_TRUE(collector.waitForEnd());

    // Held in a local because `last` refers into it; a reference into the returned temporary would
    // dangle.
    const std::vector<SpeechRecognizer::Result> results = collector.results();
    const SpeechRecognizer::Result& last = results.back();
    ASSERT_FALSE(last.error.has_value()) << last.error->toStdString();
    ASSERT_TRUE(last.isFinal);
    ASSERT_TRUE(last.text.has_value());
    const QString heard = last.text->toLower();
    // One of the two words is enough, so a single misheard word does not fail the test.
    EXPECT_TRUE(heard.contains(u"hello"_s) || heard.contains(u"world"_s)) << heard.toStdString();
    EXPECT_GE(results.size(), 2u) << "partial results come before the final one";
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        EXPECT_FALSE(results[i].isFinal);
        EXPECT_FALSE(results[i].error.has_value());
    }
}

TEST_F(PocketSphinxSpokenTest, ACancelledRecognitionReportsNothingMore)
{
    PocketSphinxRecognizer recognizer(m_model);
    auto request = std::make_shared<SpeechAudioRequest>();
    Collector collector;
    auto task = recognizer.recognize(request, collector.handler());
    feed(*request, *m_sample);
    task->cancel();
    // Counted once cancel() has returned: partial results from before are allowed, anything later
    // fails the test.
    const size_t reported = collector.results().size();
    // Ending the audio would bring the final result of a recognition that was still alive.
    request->endAudio();
    // With no task left running, a late result has had its chance to arrive before the counts are
    // compared.
    ASSERT_TRUE(TestSupport::processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(collector.results().size(), reported);
    for (const auto& result : collector.results())
        EXPECT_FALSE(result.isFinal);
}

}  // namespace
