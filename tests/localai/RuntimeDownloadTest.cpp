/*
 * Runs LocalModelService::ensureRuntime against a loopback HTTP server and checks what it returns
 * or throws, what is left on disk, which phases were shown and what was logged. The fixture serves
 * an archive together with the digests the service should expect; makeService() copies those
 * settings into a new service, so a test must change them before calling it. The download runs on
 * a worker while the server answers on its own threads, and the phaseChanged handler links the
 * two: it records each phase and wakes a server thread that is pausing between pieces. This makes
 * progress and cancellation depend on what the service has shown and not on timing.
 */
#include "localai/LocalModelService.h"

#include "LocalAITestSupport.h"
#include "TestArchive.h"
#include "app/ProviderError.h"
#include "support/Cancellation.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using Phase = LocalModelService::Phase;

namespace {

// These bytes are packed into the test archives, hashed for the executable's pin and compared with
// the installed file, so the three must keep sharing this constant.
const QByteArray executable = "#!/bin/sh\necho 'runtime stand-in'\n";

// The sentences are spelled out here in full, so a change of wording in the service makes these
// tests fail.
const QString notConfiguredText =
    u"This build of Lumaret has no verified download of the local AI runtime configured, so it can't install "
    u"one. Install Ollama yourself, or add your own AI service in Settings → AI."_s;
const QString archiveMismatchText =
    u"The AI runtime Lumaret downloaded was not the version it expected, so it was deleted. Try again in a "
    u"little while."_s;
const QString unpackFailedText = u"The downloaded AI runtime couldn't be unpacked. Try again."_s;
const QString executableMismatchText =
    u"The downloaded AI runtime was not the one Lumaret expected and was deleted. Try again in a little "
    u"while."_s;

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The names in `folder`, sorted and joined with spaces (readable in a failure).
std::string namesIn(const QString& folder)
{
    // Hidden and System are included so that leftover dot files and dangling links show up too. A
    // folder that doesn't exist gives an empty string, just like an empty one.
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)
        .join(u' ')
        .toStdString();
}

// How the fake release host answers the archive's address.
enum class Delivery { withLength, withoutLength };

// Two mutexes keep the threads apart: m_mutex covers what is served, and m_holdMutex covers the
// progress and release flags that a server thread waits on. The waits happen in the content
// provider, after respond() has let go of m_mutex, so a paused transfer doesn't block a test that
// wants to change the answer.
class RuntimeDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.get("/releases/runtime.tgz", [this](const httplib::Request&, httplib::Response& response) {
            respond(response);
        });
        m_server.start();
        serve(TestArchive::build(TestArchive::runtimeEntries(executable)));
    }

    void TearDown() override
    {
        // Must come before the stop: a server thread may still be in waitForRelease(), and would
        // otherwise stay there until its 30 seconds are over.
        releaseHeldDownload();
        m_server.stop();
    }

    // Serves `archive` and pins both digests to it and the executable.
    void serve(QByteArray archive, Delivery delivery = Delivery::withLength)
    {
        const std::lock_guard lock(m_mutex);
        m_archive = std::move(archive);
        m_delivery = delivery;
        // Both pins are reset on each call, so a test that wants a wrong or missing pin has to set
        // it after serve() and before makeService().
        m_archivePin = sha256(m_archive);
        m_executablePin = sha256(executable);
    }

    // Runs on a server thread. It takes copies of the archive and the cuts under the lock, because
    // the content providers it registers are called after it has returned and the lock is gone.
    void respond(httplib::Response& response)
    {
        const std::lock_guard lock(m_mutex);
        if (m_status != 200) {
            response.status = m_status;
            response.set_content("Not Found", "text/plain");
            return;
        }
        // Shared ownership keeps the bytes alive for as long as the provider that captured them.
        auto bytes = std::make_shared<std::string>(m_archive.toStdString());
        if (m_delivery == Delivery::withoutLength) {
            // About forty pieces: 20,000 bytes go out 500 at a time. The minimum of 1 matters for
            // bodies under 40 bytes, where the division gives 0 and the transfer would never
            // advance.
            const std::size_t piece = std::max<std::size_t>(1, bytes->size() / 40);
            response.set_chunked_content_provider("application/gzip", [bytes, piece](size_t offset, httplib::DataSink& sink) {
                // A chunked body has no announced end, so the provider has to call done() once the
                // offset reaches the size.
                if (offset >= bytes->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(bytes->data() + offset, std::min(piece, bytes->size() - offset));
            });
            return;
        }
        // With a length the body goes out in pieces ending at the cuts; after a cut that starts a new
        // whole percent the server waits until the phase shows it, so every piece is seen on its own.
        response.set_content_provider(bytes->size(), "application/gzip",
                                      [this, bytes, cuts = m_cuts](size_t offset, size_t, httplib::DataSink& sink) {
                                          // The check is made before anything is written, so the
                                          // first half has gone out by then only if a piece ends
                                          // exactly there. The cancellation test places its cut at
                                          // the same size / 2 for that reason.
                                          if (m_holdAtHalf && offset >= bytes->size() / 2)
                                              return waitForRelease();
                                          // Picks the first cut beyond the offset, which relies on
                                          // m_cuts being ascending. With 1,000 bytes and cuts at
                                          // 255, 256, 505 and 755, the pieces end at 255, 256,
                                          // 505, 755 and 1,000. Without cuts the whole body is one
                                          // piece.
                                          std::size_t end = bytes->size();
                                          for (const std::size_t cut : cuts) {
                                              if (cut > offset) {
                                                  end = std::min(end, cut);
                                                  break;
                                              }
                                          }
                                          if (!sink.write(bytes->data() + offset, end - offset))
                                              return false;
                                          // The last piece isn't waited for, as nothing follows it
                                          // that could blur its report.
                                          if (end < bytes->size())
                                              waitUntilShown(percentAt(end, bytes->size()));
                                          return true;
                                      });
    }

    // Rounds down: 255 of 1,000 bytes is 25. The server waits for this figure, so if the service
    // rounded to a lower one, each pause would run to its time limit.
    static int percentAt(std::size_t offset, std::size_t size) { return int(double(offset) / double(size) * 100.0); }

    // Bytes that do not compress, so the archive's size follows its content.
    static QByteArray noise(qsizetype size)
    {
        // Left uninitialized because the loop below writes each byte.
        QByteArray bytes(size, Qt::Uninitialized);
        // A fixed seed gives the same bytes on each run, and so the same archive content.
        quint32 state = 12345;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte, since the low bits of such a generator repeat after short cycles
            // and could compress. The multiplication may wrap, which is well defined for an
            // unsigned type.
            byte = char(state >> 24);
        }
        return bytes;
    }

    void waitUntilShown(int percent)
    {
        std::unique_lock lock(m_holdMutex);
        // Compares with >= because the shown percent may already have moved past the one awaited.
        // After ten seconds the transfer goes on regardless, so a missing report ends in a failed
        // expectation and not in a hang.
        m_holdChanged.wait_for(lock, std::chrono::seconds(10), [this, percent] { return m_shownPercent >= percent; });
    }

    // The server's thread waits here, holding the transfer at half, until the test lets it go; then
    // the transfer breaks off.
    bool waitForRelease()
    {
        std::unique_lock lock(m_holdMutex);
        // The result is ignored: released or timed out, the false returned below makes the server
        // abort the response.
        m_holdChanged.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        return false;
    }
    void releaseHeldDownload()
    {
        {
            // Setting the flag under the mutex keeps a thread that has just tested it, but isn't
            // asleep yet, from missing the notification. The flag stays set for the rest of the
            // test.
            const std::lock_guard lock(m_holdMutex);
            m_released = true;
        }
        m_holdChanged.notify_all();
    }

    // Takes the pins, size limit and runtime places as they are at this moment; later changes to
    // the fixture don't reach a service already made. The callbacks capture the fixture, so the
    // service must not outlive it.
    std::unique_ptr<LocalModelService> makeService()
    {
        LocalModelService::Environment environment =
            LocalAITest::environment(m_folder, QUrl(u"http://127.0.0.1:9"_s), m_clock, m_breadcrumbs);
        {
            const std::lock_guard lock(m_mutex);
            environment.release.archiveUrl = QUrl(m_server.baseUrl().toString() + u"/releases/runtime.tgz"_s);
            environment.release.archiveSha256 = m_archivePin;
            environment.release.executableSha256 = m_executablePin;
        }
        environment.release.maximumArchiveBytes = m_maximumArchiveBytes;
        environment.runtimePlaces = m_runtimePlaces;
        // Keeps a second reference to the session, so a test can check afterwards that it was
        // invalidated. A pointer that is still null shows that no download session was ever asked
        // for.
        environment.makeDownloadSession = [this] {
            m_downloadSession = LocalAITest::session();
            return m_downloadSession;
        };
        auto service = std::make_unique<LocalModelService>(*m_settings, LocalAITest::session(), environment);
        // With the service as context object, the handler runs on the thread the service lives in
        // and is disconnected when the service is destroyed. m_shownPercent is also read by the
        // server's thread and therefore needs the lock; a phase without a percent is stored as -1,
        // which satisfies no wait.
        QObject::connect(service.get(), &LocalModelService::phaseChanged, service.get(),
                         [this, s = service.get()] {
                             m_phases.append(s->phase());
                             {
                                 const std::lock_guard lock(m_holdMutex);
                                 m_shownPercent = s->phase().percent.value_or(-1);
                             }
                             m_holdChanged.notify_all();
                         });
        return service;
    }

    // Uses the token that onWorker hands to the call, not the outer one. The default token has no
    // stop source, so such a call can't be cancelled by the test.
    QString ensureRuntime(LocalModelService& service, std::stop_token stop = {})
    {
        return LocalAITest::onWorker([&service](std::stop_token s) { return service.ensureRuntime(s); }, stop);
    }

    // Runs the download and returns the error it ended with.
    ProviderError failure(LocalModelService& service)
    {
        // Catches only ProviderError; a cancellation or another exception goes on to the test and
        // fails it there.
        try {
            ensureRuntime(service);
        } catch (const ProviderError& error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail";
        // Reached only after the failure has been recorded; the value merely satisfies the return
        // type.
        return ProviderError::cancelled();
    }

    QString productFolder() const { return m_folder.filePath(u"data/Zaravel"_s); }

    // Nothing of a refused or cancelled download is left: no archive, no unpacked files, no runtime.
    void expectNothingInstalled(const LocalModelService& service)
    {
        // Passes for an empty folder as well as for one that was never created.
        EXPECT_EQ(namesIn(productFolder()), "");
        EXPECT_FALSE(QFileInfo::exists(service.managedRuntimePath()));
        // An assertion, because the next line dereferences the pointer. It leaves only this
        // helper, and the calling test carries on.
        ASSERT_TRUE(m_downloadSession);
        EXPECT_TRUE(m_downloadSession->isInvalidated());
    }

    // Also checks that no phase other than the runtime download was shown. It uses EXPECT because
    // the fatal assertions can't be used in a function that returns a value.
    QList<std::optional<int>> percentsShown() const
    {
        QList<std::optional<int>> percents;
        for (const Phase& phase : m_phases) {
            EXPECT_EQ(phase.kind, Phase::Kind::downloadingRuntime);
            percents.append(phase.percent);
        }
        return percents;
    }

    TestSupport::TemporaryFolder m_folder;
    ManualClock m_clock;
    LocalAITest::Breadcrumbs m_breadcrumbs;
    std::unique_ptr<SettingsStore> m_settings = LocalAITest::settings();
    // Atomic because the test sets it and the server's thread reads it without taking either
    // mutex.
    std::atomic<bool> m_holdAtHalf = false;
    std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    bool m_released = false;
    // Starts below any real percent, so that even a wait for 0 percent needs an actual report.
    int m_shownPercent = -1;
    // Guarded by m_mutex, although declared apart from the other served values; each request works
    // on its own copy.
    std::vector<std::size_t> m_cuts;  // ascending offsets where a body with a length is split
    // Members declared after this one are destroyed before it, among them the mutex and the
    // archive its handler uses, so TearDown has to stop the server first.
    TestSupport::LoopbackHttpServer m_server;
    std::mutex m_mutex;  // guards the served answer below, read on the server's threads
    QByteArray m_archive;
    Delivery m_delivery = Delivery::withLength;
    int m_status = 200;
    QString m_archivePin;
    QString m_executablePin;
    // 64 MiB, far more than these archives need. Only makeService() reads it, so it needs no lock.
    qint64 m_maximumArchiveBytes = 64LL << 20;
    // While this is empty the service finds no installed copy and turns to the download.
    QStringList m_runtimePlaces;
    std::shared_ptr<EgressSession> m_downloadSession;
    // Grows across all services made in one test, so a test that makes several must clear it
    // between them.
    QList<Phase> m_phases;
};

TEST_F(RuntimeDownloadTest, InstallsTheVerifiedRuntimeInPlaceOfLeftovers)
{
    // An earlier interrupted attempt and a managed folder that lost its executable.
    m_folder.write(u"data/Zaravel/runtime-download-old.tgz"_s, "half an archive");
    m_folder.write(u"data/Zaravel/runtime-staging-old/runtime/bin/ollama"_s, "half a runtime");
    m_folder.write(u"data/Zaravel/runtime/lib/stale.so"_s, "stale");
    const auto service = makeService();

    const QString runtime = ensureRuntime(*service);

    EXPECT_EQ(runtime, service->managedRuntimePath());
    EXPECT_EQ(runtime, m_folder.filePath(u"data/Zaravel/runtime/bin/ollama"_s));
    EXPECT_EQ(m_folder.read(u"data/Zaravel/runtime/bin/ollama"_s), executable);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime).constData(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so the check
    // fails if any of them is set along with 0755.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(m_folder.read(u"data/Zaravel/runtime/lib/ollama/libggml.so"_s), "library bytes");
    // Shows that the old managed folder was replaced as a whole and not merged with the new files.
    EXPECT_FALSE(QFileInfo::exists(m_folder.filePath(u"data/Zaravel/runtime/lib/stale.so"_s)));
    // With one name left, the earlier attempt's archive and staging folder are gone, and so are
    // this download's own.
    EXPECT_EQ(namesIn(productFolder()), "runtime");
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_TRUE(m_downloadSession->isInvalidated());
    EXPECT_TRUE(m_breadcrumbs.lines().isEmpty());
    // The next setup finds the copy and downloads nothing.
    EXPECT_EQ(ensureRuntime(*service), runtime);
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(RuntimeDownloadTest, PercentChangesOnlyOnANewWholePercentAndNeverWithoutALength)
{
    // The incompressible padding keeps the archive large. The second cut lies one byte past 25.5
    // percent and still has to count as 25, which fails if a single byte is worth half a percent
    // or more; the assertions below check this.
    const QByteArray archive =
        TestArchive::build(TestArchive::runtimeEntries(executable, {TestArchive::file("pad", noise(20'000))}));
    const std::size_t size = std::size_t(archive.size());
    // Past each quarter, and one byte after the first of them (the same whole percent).
    const auto at = [size](double percent) { return std::size_t(double(size) * percent / 100.0); };
    {
        const std::lock_guard lock(m_mutex);  // the server's thread reads them
        m_cuts = {at(25.5), at(25.5) + 1, at(50.5), at(75.5)};
    }
    ASSERT_EQ(percentAt(m_cuts[0], size), 25);
    ASSERT_EQ(percentAt(m_cuts[1], size), 25);

    for (const Delivery delivery : {Delivery::withLength, Delivery::withoutLength}) {
        SCOPED_TRACE(delivery == Delivery::withLength ? "with a length" : "without a length");
        // Without this the second round would find the runtime installed by the first and download
        // nothing.
        QDir(productFolder()).removeRecursively();
        m_phases.clear();
        serve(archive, delivery);
        const auto service = makeService();

        ensureRuntime(*service);

        const QList<std::optional<int>> percents = percentsShown();
        if (delivery == Delivery::withoutLength) {
            // Exactly one phase: the download is announced once and, with no total to measure
            // against, not updated.
            EXPECT_EQ(percents, QList<std::optional<int>>{std::nullopt});
            continue;
        }
        // No percent until the first report, then each whole percent once, ending at 100; the
        // server paused after each quarter until it was shown.
        ASSERT_GE(percents.size(), 5);
        EXPECT_EQ(percents.first(), std::nullopt);
        EXPECT_EQ(percents.last(), 100);
        // Starts at 2 because the first entry holds no value to dereference. Strict growth also
        // proves that 25 appears once, although two cuts fall into it.
        for (qsizetype i = 2; i < percents.size(); ++i)
            EXPECT_LT(*percents[i - 1], *percents[i]);
        for (const std::size_t cut : m_cuts)
            EXPECT_TRUE(percents.contains(percentAt(cut, size))) << cut;
    }
}

TEST_F(RuntimeDownloadTest, RefusedDownloadsAreDeletedWithTheirSentence)
{
    const QByteArray noExecutable = TestArchive::build({TestArchive::file("bin/other", executable, 0755)});
    // The link's target holds the very bytes that are pinned, so it is the kind of entry that gets
    // refused, not its content.
    const QByteArray linkedExecutable = TestArchive::build(
        {TestArchive::file("bin/real", executable, 0755), TestArchive::symlink("bin/ollama", "real")});
    const QByteArray unsafe = TestArchive::build(TestArchive::runtimeEntries(executable, {TestArchive::file("../escaped", "x")}));
    // It is cut in half before serve() hashes it, so the pin matches the damaged bytes and the
    // failure comes from unpacking, not from the archive digest.
    const QByteArray truncated = TestArchive::build(TestArchive::runtimeEntries(executable, {TestArchive::file("pad", QByteArray(100'000, 'z'))}));
    // 20,000 bytes that compress to far less than the 4,096 bytes an archive may have.
    const QByteArray expanding = TestArchive::build(TestArchive::runtimeEntries(executable, {TestArchive::file("pad", QByteArray(20'000, 'z'))}));
    // Each case departs from a good download in one respect, and empty fields keep the defaults.
    // The breadcrumb is compared by its beginning, since it may go on with details. It also tells
    // apart cases that show the user the same sentence, such as a wrong digest and an oversized
    // archive.
    const struct {
        const char* why;
        QByteArray archive;
        QString archivePin;     // empty: the served archive's own digest
        QString executablePin;  // empty: the executable's own digest
        qint64 maximumBytes;
        QString sentence;
        QString breadcrumb;     // its beginning
    } cases[] = {
        {"archive digest differs", {}, sha256("another archive"), {}, 64LL << 20, archiveMismatchText,
         u"runtime digest mismatch for 0.34.0; deleted"_s},
        {"executable digest differs", {}, {}, sha256("another executable"), 64LL << 20, executableMismatchText,
         u"runtime failed verification; deleted"_s},
        {"no executable in the archive", noExecutable, {}, {}, 64LL << 20, unpackFailedText,
         u"runtime unpack failed (no bin/ollama in the archive)"_s},
        {"executable is a link", linkedExecutable, {}, {}, 64LL << 20, unpackFailedText,
         u"runtime unpack failed (no bin/ollama in the archive)"_s},
        {"unsafe entry", unsafe, {}, {}, 64LL << 20, unpackFailedText, u"runtime unpack failed (the entry"_s},
        {"truncated archive", truncated.left(truncated.size() / 2), {}, {}, 64LL << 20, unpackFailedText,
         u"runtime unpack failed (unreadable archive"_s},
        {"unpacks to more than four times the largest archive", expanding, {}, {}, 4096, unpackFailedText,
         u"runtime unpack failed (the archive unpacks to more than 16384 bytes"_s},
        {"larger than allowed", {}, {}, {}, 100, archiveMismatchText,
         u"runtime download larger than 100 bytes for 0.34.0; deleted"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Has to come before the overrides below, as it also clears away the pins of the previous
        // case.
        serve(c.archive.isEmpty() ? TestArchive::build(TestArchive::runtimeEntries(executable)) : c.archive);
        {
            const std::lock_guard lock(m_mutex);
            if (!c.archivePin.isEmpty())
                m_archivePin = c.archivePin;
            if (!c.executablePin.isEmpty())
                m_executablePin = c.executablePin;
        }
        m_maximumArchiveBytes = c.maximumBytes;
        const auto service = makeService();
        // The breadcrumbs pile up over all cases, so only the lines added after this count belong
        // to the current one.
        const qsizetype linesBefore = m_breadcrumbs.lines().size();

        EXPECT_EQ(failure(*service), ProviderError::localSetupFailed(c.sentence));

        expectNothingInstalled(*service);
        const QStringList lines = m_breadcrumbs.lines().mid(linesBefore);
        // Ends the whole test if it fails, because taking the first line of an empty list is not
        // allowed.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith(c.breadcrumb)) << lines.first().toStdString();
    }
}

TEST_F(RuntimeDownloadTest, AnErrorStatusIsNetworkUnavailableAndLeavesNoFile)
{
    for (const int status : {404, 500, 204}) {
        SCOPED_TRACE(status);
        {
            const std::lock_guard lock(m_mutex);  // the server's thread reads it
            m_status = status;
        }
        const auto service = makeService();

        // The pin still belongs to the archive served in SetUp, so the digest of zero bytes can't
        // match it.
        if (status == 204) {
            // A success without a body is an empty archive, refused as such.
            EXPECT_EQ(failure(*service), ProviderError::localSetupFailed(archiveMismatchText));
        } else {
            EXPECT_EQ(failure(*service), ProviderError::networkUnavailable());
        }
        expectNothingInstalled(*service);
    }
}

TEST_F(RuntimeDownloadTest, CancelDuringTheDownloadIsACancellationAndLeavesNothing)
{
    serve(TestArchive::build(TestArchive::runtimeEntries(executable, {TestArchive::file("pad", noise(40'000))})));
    {
        const std::lock_guard lock(m_mutex);  // the server's thread reads them
        // The same integer division as in respond(), so the first piece ends exactly where the
        // hold begins.
        m_cuts = {std::size_t(m_archive.size() / 2)};
    }
    // Keeps the download from finishing before the stop request arrives; TearDown lets the
    // server's thread go again.
    m_holdAtHalf = true;
    const auto service = makeService();
    std::stop_source stop;
    // Connected after the handler from makeService(), so it runs second, when the server has
    // already been told of the new percent. Half the archive shows as 49 or 50, which is safely
    // past the 40 that triggers the stop.
    QObject::connect(service.get(), &LocalModelService::phaseChanged, service.get(), [&] {
        if (service->phase().percent.value_or(0) >= 40)
            stop.request_stop();
    });

    EXPECT_THROW(ensureRuntime(*service, stop.get_token()), CancelledError);

    // Confirms that the cancellation came from the handler above, and so after progress had been
    // shown.
    EXPECT_TRUE(stop.stop_requested());
    expectNothingInstalled(*service);
    EXPECT_TRUE(m_breadcrumbs.lines().isEmpty());
}

TEST_F(RuntimeDownloadTest, WithoutPinsNothingIsRequestedAndTheSentenceSaysSo)
{
    {
        const std::lock_guard lock(m_mutex);
        // One missing pin is enough to rule out the download, even though the archive's own digest
        // is still set.
        m_executablePin.clear();
    }
    const auto service = makeService();

    EXPECT_EQ(failure(*service), ProviderError::localSetupFailed(notConfiguredText));

    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_FALSE(m_downloadSession);
    EXPECT_TRUE(m_phases.isEmpty());
    // The refusal comes so early that not even the folder for the download is created.
    EXPECT_FALSE(QFileInfo::exists(productFolder()));
}

TEST_F(RuntimeDownloadTest, AnInstalledRuntimeIsUsedWithoutARequest)
{
    const QString installed = m_folder.write(u"usr/bin/ollama"_s, "installed");
    QFile::setPermissions(installed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_runtimePlaces = {installed};
    // Even without pins: an installed runtime needs no download.
    {
        const std::lock_guard lock(m_mutex);
        // Shows that the installed places are consulted before the pins: the other way round, this
        // would end with the sentence about the missing configuration.
        m_archivePin.clear();
    }
    const auto service = makeService();

    // The path returned is that of the installed file itself, not the managed location.
    EXPECT_EQ(ensureRuntime(*service), installed);

    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_FALSE(m_downloadSession);
    EXPECT_TRUE(m_phases.isEmpty());
}

}  // namespace
