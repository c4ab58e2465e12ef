// The setup road: reusing a server that answers or starting a runtime of its own, the identity
// key, the pull, the settings written at the end, every failure's sentence and log line, and a
// cancel at each kind of wait.

#include "localai/ServiceFixture.h"

#include "BuildPaths.h"

#include "app/ProviderError.h"
#include "localai/LocalSetupError.h"
#include "localai/RuntimeLog.h"
#include "support/LogCapture.h"

#include <QtCore/QFile>

#include <algorithm>

#include <csignal>

using namespace Qt::StringLiterals;
using TestSupport::FakeLocalRuntime;
using TestSupport::processEventsUntil;

namespace LocalAITest {
namespace {

const QString genericFailure =
    u"Local AI setup failed. Check your internet connection and free disk space, then try again."_s;
const QString anotherUsersServer =
    u"A local AI server that belongs to another user of this computer is answering on port 11434, so Lumaret "
    u"won't use it. Quit it, then press Retry."_s;

std::string failed(const QString& sentence) { return "failed(" + sentence.toStdString() + ")"; }

class SetupTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        settings->setBaseURLString(u"https://api.example.com/v1"_s);
        settings->setModel(u"gpt-x"_s);
        settings->setProviderName(u"My service"_s);
    }

    void runSetup(std::stop_token stop = {})
    {
        onWorker([this](std::stop_token token) { service->runSetup(token); }, stop);
    }

    void expectSettingsUntouched() const
    {
        EXPECT_EQ(settings->baseURLString(), u"https://api.example.com/v1"_s);
        EXPECT_EQ(settings->model(), u"gpt-x"_s);
        EXPECT_EQ(settings->providerName(), u"My service"_s);
    }
    void expectSettingsPointAtTheRuntime(const QString& model) const
    {
        // The runtime the service talks to ("http://localhost:11434" on this computer).
        EXPECT_EQ(settings->baseURLString(), service->environment().runtimeBaseUrl.toString() + u"/v1"_s);
        EXPECT_EQ(settings->model(), model);
        EXPECT_EQ(settings->providerName(), u"Local model (this computer)"_s);
    }
    // Phases without the pull's progress, which the pull's own tests look at.
    std::vector<std::string> phasesWithoutProgress() const
    {
        std::vector<std::string> kept;
        std::copy_if(phases.begin(), phases.end(), std::back_inserter(kept),
                     [](const std::string& p) { return p.rfind("downloadingModel", 0) != 0; });
        return kept;
    }
    // The managed runtime: the fake runtime program, copied where the setup unpacks the runtime,
    // with its digest pinned.
    void installManagedRuntime(Environment& e) const
    {
        const QString managed = QDir(e.dataFolder).filePath(u"Zaravel/runtime/bin/ollama"_s);
        QDir().mkpath(QFileInfo(managed).path());
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(FAKE_RUNTIME_PROGRAM), managed));
        QFile(managed).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        e.release.archiveSha256 = QString(64, u'0');
        e.release.executableSha256 = *LocalModelService::sha256OfFile(managed);
    }
};

TEST_F(SetupTest, ADiskThatHoldsNoModelEndsTheSetupBeforeAnythingIsAsked)
{
    make([](Environment& e) { e.freeSpace = [] { return std::optional<qint64>(1LL << 30); }; });
    QString sentence;
    try {
        (void)service->pickModelForDisk();
    } catch (const LocalSetupError& error) {
        sentence = error.message();
    }
    ASSERT_FALSE(sentence.isEmpty());

    runSetup();
    EXPECT_EQ(phases, std::vector<std::string>{failed(sentence)});
    EXPECT_EQ(breadcrumbs.lines(), (QStringList{u"setup start; recommended llama3.2:3b"_s,
                                                u"FAILED: LocalSetupError(\""_s + sentence + u"\"); shown: "_s + sentence}));
    EXPECT_EQ(runtime.received("/api/tags"), 0);
    expectSettingsUntouched();
}

TEST_F(SetupTest, AServerThatAlreadyAnswersIsReusedAndTheModelPulledOnlyWhenMissing)
{
    struct Case {
        const char* name;
        std::vector<FakeLocalRuntime::Model> models;
        bool identityKey;
        int pulls;
        bool notOurs;
    };
    const Case cases[] = {
        // Nothing is pulled and no key is looked for.
        {"with the recommended model", {{"llama3.2:3b", "sha256:a", {}}}, false, 0, false},
        // The recommended model is pulled, again without a key check.
        {"with another model", {{"mistral", "sha256:m", {}}}, false, 1, false},
        // A server that offers no usable model is somebody else's: its key is looked for.
        {"with only a model of the runtime maker's cloud", {{"gpt-oss:120b-cloud", "sha256:c", {}}}, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.setModels(c.models);
        if (c.identityKey)
            writeIdentityKey();
        const int pullsBefore = runtime.received("/api/pull");
        make();
        // A retry keeps showing the earlier failure until a step changes the phase.
        service->setPhase(Phase::failed(u"An earlier failure."_s));
        phases.clear();

        runSetup();
        EXPECT_EQ(runtime.received("/api/pull") - pullsBefore, c.pulls);
        EXPECT_EQ(phases.back(), "ready(llama3.2:3b)");
        if (c.pulls > 0)
            EXPECT_EQ(phases.front().rfind("downloadingModel", 0), 0u) << phases.front();
        else
            EXPECT_EQ(phases.size(), 1u);
        expectSettingsPointAtTheRuntime(u"llama3.2:3b"_s);
        EXPECT_EQ(logged(u"a server already answers on 11434: not ours"_s), c.notOurs);
        EXPECT_FALSE(logged(u"runtime started"_s)) << "no runtime of its own";
        EXPECT_EQ(breadcrumbs.lines().first(), u"setup start; recommended llama3.2:3b"_s);
        EXPECT_EQ(breadcrumbs.lines().last(), u"ready: llama3.2:3b"_s);
        EXPECT_EQ(service->serveProcess(), nullptr);
        settings->setBaseURLString(u"https://api.example.com/v1"_s);
    }
}

TEST_F(SetupTest, TheModelShownReadyIsTheFirstListedWhenThePullDidNotInstallTheRecommendedOne)
{
    runtime.setModels({{"mistral", "sha256:m", {}}});
    runtime.scriptPull("llama3.2:3b", {{}, false, {}, 200});
    make();
    runSetup();
    EXPECT_EQ(phases.back(), "ready(mistral)");
    expectSettingsPointAtTheRuntime(u"mistral"_s);

    // A server with no usable model whose pull installs nothing: nothing can be served.
    runtime.setModels({});
    writeIdentityKey();
    settings->setBaseURLString(u"https://api.example.com/v1"_s);
    settings->setModel(u"gpt-x"_s);
    settings->setProviderName(u"My service"_s);
    make();
    runSetup();
    const QString unreachable = ProviderError::networkUnavailable().message();
    EXPECT_EQ(phases.back(), failed(unreachable));
    EXPECT_TRUE(logged(u"FAILED: ProviderError.networkUnavailable; shown: "_s + unreachable));
    expectSettingsUntouched();
}

TEST_F(SetupTest, AServerOfSomebodyElseWithoutItsIdentityKeyEndsTheSetupWithoutAPull)
{
    runtime.setModels({});
    make();
    runSetup();
    const QString sentence = LocalModelService::pullFailureMessage(u"open id_ed25519: no such file"_s, u"llama3.2:3b"_s);
    EXPECT_EQ(phases, std::vector<std::string>{failed(sentence)});
    EXPECT_EQ(runtime.received("/api/pull"), 0);
    EXPECT_TRUE(logged(u"identity key missing under a foreign server"_s));
    EXPECT_TRUE(logged(u"FAILED: ProviderError.localSetupFailed(\""_s + sentence + u"\"); shown: "_s + sentence));
    expectSettingsUntouched();
}

TEST_F(SetupTest, AServerOfAnotherUserIsReportedAndNeitherAskedNorUsed)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    make([](Environment& e) { e.listenerOwner = [] { return std::optional<uint>(1001); }; });
    runSetup();
    EXPECT_EQ(phases, std::vector<std::string>{failed(anotherUsersServer)});
    EXPECT_EQ(runtime.received("/api/tags"), 0);
    EXPECT_EQ(runtime.received("/api/pull"), 0);
    expectSettingsUntouched();
}

TEST_F(SetupTest, APullErrorEndsFailedWithItsSentenceAndLeavesTheSettings)
{
    runtime.setModels({{"mistral", "sha256:m", {}}});
    runtime.scriptPull("llama3.2:3b", {{R"({"status":"pulling manifest"})",
                                        R"({"error":"pull model manifest: file does not exist"})"},
                                       false, {}, 200});
    make();
    runSetup();
    const QString sentence =
        LocalModelService::pullFailureMessage(u"pull model manifest: file does not exist"_s, u"llama3.2:3b"_s);
    EXPECT_EQ(phaseText(service->phase()), failed(sentence));
    EXPECT_TRUE(logged(u"pull llama3.2:3b error: pull model manifest: file does not exist"_s));
    EXPECT_TRUE(logged(u"FAILED: ProviderError.localSetupFailed(\""_s + sentence + u"\"); shown: "_s + sentence));
    expectSettingsUntouched();
}

// A runtime that already holds a model but refuses to download the recommended one: the setup
// fails with what went wrong and what to do, and does not pass for ready with the other model.
TEST_F(SetupTest, APullTheRuntimeRefusesEndsFailedRatherThanReadyWithAnotherModel)
{
    runtime.setModels({{"test-model", "sha256:t", {}}});
    runtime.scriptPull("llama3.2:3b", {{"pulling is not allowed here"}, false, {}, 403});
    make();
    runSetup();
    const QString sentence = LocalModelService::pullFailureMessage(
        u"the local AI server refused the download (HTTP 403)"_s, u"llama3.2:3b"_s);
    EXPECT_EQ(phaseText(service->phase()), failed(sentence));
    EXPECT_TRUE(sentence.endsWith(u"then press Retry."_s)) << sentence.toStdString();
    EXPECT_TRUE(std::none_of(phases.begin(), phases.end(),
                             [](const std::string& p) { return p.rfind("ready", 0) == 0; }));
    EXPECT_FALSE(logged(u"ready: "_s));
    expectSettingsUntouched();
}

// The check of the installed models at launch may end while a setup pulls a model: the pull keeps
// its phase, and the setup alone decides what is ready.
TEST_F(SetupTest, TheLaunchRefreshDoesNotShowReadyInTheMiddleOfAPull)
{
    runtime.setModels({{"test-model", "sha256:t", {}}});
    runtime.holdPullsAfter(2);
    make();
    service->startSetup();
    ASSERT_TRUE(runtime.waitUntilPullHeld());
    ASSERT_TRUE(processEventsUntil([&] { return service->phase().kind == Phase::Kind::downloadingModel; }));

    onWorker([this](std::stop_token stop) { service->refreshPhase(stop); });
    EXPECT_EQ(service->phase().kind, Phase::Kind::downloadingModel);
    EXPECT_TRUE(std::none_of(phases.begin(), phases.end(), [](const std::string& p) { return p == "ready(test-model)"; }))
        << "the listed model was never shown ready";

    runtime.releasePulls();
    ASSERT_TRUE(waitForSetup());
    EXPECT_EQ(phases.back(), "ready(llama3.2:3b)");
    expectSettingsPointAtTheRuntime(u"llama3.2:3b"_s);
}

TEST_F(SetupTest, CancellingDuringThePullShowsNotSetUpAtOnceAndLogsNoFailure)
{
    runtime.setModels({{"mistral", "sha256:m", {}}});
    runtime.holdPullsAfter(2);
    make();
    service->startSetup();
    ASSERT_TRUE(runtime.waitUntilPullHeld());
    ASSERT_TRUE(processEventsUntil([&] { return service->phase().kind == Phase::Kind::downloadingModel; }));

    service->cancelSetup();
    EXPECT_EQ(phaseText(service->phase()), "notSetUp") << "at once";
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(phaseText(service->phase()), "notSetUp");
    EXPECT_EQ(phases.back(), "notSetUp");
    EXPECT_FALSE(logged(u"FAILED"_s));
    expectSettingsUntouched();
}

TEST_F(SetupTest, WithoutAServerTheRuntimeIsStartedAndAwaitedAndItsFailuresAreShown)
{
    const TestSupport::TemporaryFolder places;
    const QString broken = places.write(u"ollama"_s, "not a program\n");
    QFile(broken).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // A runtime that runs but never listens.
    const QString quiet = places.write(u"quiet/ollama"_s, "#!/bin/sh\nexec sleep 600\n");
    QFile(quiet).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    runtime.stop();
    struct Case {
        const char* name;
        QStringList runtimePlaces;
        std::vector<std::string> phases;
        QString failurePrefix;
    };
    const QString timeout = ProviderError::networkTimeout().message();
    const Case cases[] = {
        {"a runtime that cannot be launched", {broken}, {failed(genericFailure)}, u"FAILED: std::runtime_error(\""_s},
        {"a runtime that never answers", {quiet}, {"startingRuntime", failed(timeout)},
         u"FAILED: ProviderError.networkTimeout; shown: "_s + timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make([&](Environment& e) { e.runtimePlaces = c.runtimePlaces; });
        runSetup();
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(logged(u"runtime started; waiting for the server"_s), c.phases.size() == 2);
        EXPECT_TRUE(logged(c.failurePrefix)) << breadcrumbs.lines().join(u'\n').toStdString();
        expectSettingsUntouched();
        service->stopRuntime();
    }
}

TEST_F(SetupTest, CancellingWhileWaitingForTheServerShowsNotSetUpAndLeavesTheRuntimeRunning)
{
    runtime.stop();
    const TestSupport::TemporaryFolder places;
    // A runtime that runs but never listens.
    const QString quiet = places.write(u"ollama"_s, "#!/bin/sh\nexec sleep 600\n");
    QFile(quiet).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    WatchedClock watched;
    std::stop_source cancel;
    watched.onSleep = [&](int count) {
        if (count == 3)
            cancel.request_stop();
    };
    make([&](Environment& e) {
        e.runtimePlaces = {quiet};
        e.clock = &watched;
    });
    runSetup(cancel.get_token());
    EXPECT_EQ(phases, (std::vector<std::string>{"startingRuntime", "notSetUp"}));
    EXPECT_FALSE(logged(u"FAILED"_s));
    ASSERT_NE(service->serveProcess(), nullptr);
    EXPECT_EQ(service->serveProcess()->state(), QProcess::Running) << "the runtime launched keeps running";
}

TEST_F(SetupTest, OurRuntimeWithoutAnIdentityKeyIsRestartedFromTheManagedCopyAndThenPulls)
{
    runtime.stop();
    WatchedClock watched;
    make([&](Environment& e) {
        installManagedRuntime(e);
        holdWaitsUntilTheRuntimeListens(e, watched);
    });
    runSetup();
    EXPECT_EQ(phasesWithoutProgress(), (std::vector<std::string>{"startingRuntime", "ready(llama3.2:3b)"}))
        << "the restart shows no second startingRuntime";
    EXPECT_TRUE(logged(u"runtime started; waiting for the server"_s));
    EXPECT_TRUE(logged(u"identity key missing under our runtime: restarting it"_s));
    EXPECT_TRUE(logged(u"pull llama3.2:3b"_s));
    expectSettingsPointAtTheRuntime(u"llama3.2:3b"_s);
    ASSERT_NE(service->serveProcess(), nullptr);
    EXPECT_EQ(service->serveProcess()->program(), service->managedRuntimePath());
}

// Our runtime answers a moment before its identity key is on disk: the setup waits for the key
// and goes on with the runtime it started. A key that never comes is named, with where it belongs,
// unless the managed copy this build can check may take the runtime's place (the test above).
TEST_F(SetupTest, OurRuntimeWithoutAnIdentityKeyYetIsWaitedForAndAMissingKeyIsNamed)
{
    runtime.stop();
    const QString program = QString::fromUtf8(FAKE_RUNTIME_PROGRAM);
    const QString key = folder.filePath(u"home/.ollama/id_ed25519"_s);
    const QString missingKey = u"The local AI runtime at "_s + program + u" started but hasn't made its identity key, "_s
                               + key + u", which it needs to download models. Check that it can write to "_s
                               + folder.filePath(u"home/.ollama"_s) + u", then press Retry."_s;
    struct Case {
        const char* name;
        int keyAfterPauses;  // the key appears after this many pauses of the key's wait; 0: never
        bool pinned;         // the build can check a managed copy (there is none)
        std::string phase;
        int keyPauses;       // the pauses the key's wait took
    };
    const Case cases[] = {
        {"the key appears during the wait", 3, false, "ready(llama3.2:3b)", 3},
        {"no key, and no managed copy to check", 0, false, failed(missingKey), 20},
        {"no key, and the build's managed copy is missing", 0, true, failed(missingKey), 20},
    };
    WatchedClock watched;  // outlives every service made below
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.filePath(u"home"_s)).removeRecursively();
        breadcrumbs.clear();
        settings->setBaseURLString(u"https://api.example.com/v1"_s);
        settings->setModel(u"gpt-x"_s);
        settings->setProviderName(u"My service"_s);
        int keyPauses = 0;
        watched.onSleepFor = [&](Clock::Duration pause) {
            // The key's wait pauses a quarter of a second, the server's wait half a second.
            if (pause == std::chrono::milliseconds(250) && ++keyPauses == c.keyAfterPauses)
                writeIdentityKey();
        };
        make([&](Environment& e) {
            e.runtimePlaces = {program};
            if (c.pinned) {
                e.release.archiveSha256 = QString(64, u'0');
                e.release.executableSha256 = QString(64, u'1');
            }
            holdWaitsUntilTheRuntimeListens(e, watched);
        });
        runSetup();
        EXPECT_EQ(phaseText(service->phase()), c.phase);
        EXPECT_EQ(keyPauses, c.keyPauses);
        EXPECT_FALSE(logged(u"identity key missing under our runtime: restarting it"_s));
        EXPECT_EQ(service->integrityWarning(), std::nullopt) << "nothing was removed";
        ASSERT_NE(service->serveProcess(), nullptr);
        EXPECT_EQ(service->serveProcess()->program(), program) << "the runtime it started keeps running";
        if (c.keyAfterPauses > 0) {
            EXPECT_TRUE(logged(u"pull llama3.2:3b"_s));
            expectSettingsPointAtTheRuntime(u"llama3.2:3b"_s);
        } else {
            EXPECT_TRUE(logged(u"identity key missing under our runtime: "_s + program));
            EXPECT_FALSE(logged(u"pull "_s)) << "nothing is pulled without the key";
            expectSettingsUntouched();
        }
        service->stopRuntime();
    }
}

// A runtime that ends as soon as it is started is reported at once, by the setup and by the
// restart of a runtime set up earlier: which program ended, its last words and where its own log
// is, instead of a timeout after thirty probes. Its log holds what it wrote to both streams, and
// starts afresh with each start. The application's log says the same, with the user's home folder
// written as "~".
TEST_F(SetupTest, ARuntimeThatEndsAtStartIsReportedAtOnceWithItsLastWordsAndItsLog)
{
    runtime.stop();
    const TestSupport::TemporaryFolder places;
    const QString ending = places.write(u"ollama"_s,
                                        "#!/bin/sh\n"
                                        "echo 'time=1 level=INFO msg=\"starting\"'\n"
                                        "echo 'Error: listen tcp 127.0.0.1:11434: bind: address already in use' >&2\n"
                                        "exit 1\n");
    QFile(ending).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QString setupLogPath = folder.filePath(u"data/app.zaravel.Lumaret/local-ai-setup.log"_s);
    const QString runtimeLogPath = folder.filePath(u"data/app.zaravel.Lumaret/local-ai-runtime.log"_s);
    const QString sentence = u"The local AI runtime at "_s + ending
                             + u" ended right after it started: \u201cError: listen tcp 127.0.0.1:11434: bind: "
                               u"address already in use\u201d. Its log is "_s
                             + runtimeLogPath + u"."_s;
    struct Case {
        const char* name;
        QString logged;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the setup", u"Local AI setup failed: "_s, [this] { runSetup(); }},
        {"the restart", u"Local runtime restart failed: "_s,
         [this] {
             settings->setBaseURLString(u"http://localhost:11434/v1"_s);
             settings->setModel(u"llama3.2:3b"_s);
             onWorker([this](std::stop_token stop) { service->restartIfConfiguredNow(stop); });
         }},
    };
    WatchedClock watched;  // outlives every service made below
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first pause lasts until the runtime's end has reached the main thread: a wait that
        // watches the runtime ends there, one that does not probes on.
        const int sleepsBefore = watched.sleeps();
        watched.onSleep = [this, sleepsBefore](int count) {
            if (count == sleepsBefore + 1) {
                EXPECT_TRUE(breadcrumbs.waitFor(u"runtime ended"_s));
            }
        };
        make([&](Environment& e) {
            e.runtimePlaces = {ending};
            e.clock = &watched;
            e.setupLogPath = setupLogPath;
            e.runtimeLogPath = runtimeLogPath;
            e.homeFolder = places.path();
        });
        const LogCapture log;
        const Clock::Instant start = watched.monotonicNow();
        c.run();
        EXPECT_EQ(phases, (std::vector<std::string>{"startingRuntime", failed(sentence)}));
        EXPECT_TRUE(log.lines().contains(c.logged + QString(sentence).replace(ending, u"~/ollama"_s)))
            << log.lines().join(u'\n').toStdString();
        EXPECT_LE(watched.sleeps() - sleepsBefore, 1) << "no pause after the runtime ended";
        EXPECT_EQ(watched.monotonicNow() - start, Clock::Duration(0)) << "not even the first pause was waited out";
        EXPECT_TRUE(logged(u"the runtime ended before its server answered"_s));
        EXPECT_EQ(service->serveProcess(), nullptr);
        RuntimeLog::flush();
        const QByteArray runtimeLog = folder.read(u"data/app.zaravel.Lumaret/local-ai-runtime.log"_s);
        EXPECT_EQ(runtimeLog.count("time=1 level=INFO msg=\"starting\"\n"), 1) << runtimeLog.toStdString();
        EXPECT_EQ(runtimeLog.count("Error: listen tcp 127.0.0.1:11434: bind: address already in use\n"), 1)
            << runtimeLog.toStdString();
        EXPECT_EQ(runtimeLog.size(), 97) << "nothing but the runtime's words";
        breadcrumbs.clear();
    }
}

// The runtime an earlier setup started could not make its identity key, and still runs. Retry ends
// that runtime and starts it again, since it makes its key only as it starts: while its folder
// still cannot be written the same sentence comes back, and once it can, the setup goes on to the
// model with the runtime restarted.
TEST_F(SetupTest, RetryRestartsOurRuntimeWithoutItsKeySoThatItMakesItOnceItsFolderIsWritable)
{
    runtime.stop();
    const QString keyFolder = folder.filePath(u"home/.ollama"_s);
    const QString key = keyFolder + u"/id_ed25519"_s;
    // Makes its identity key as it starts when it can, as the runtime does, then serves.
    const TestSupport::TemporaryFolder places;
    const QString program = places.write(
        u"ollama"_s, "#!/bin/sh\nmkdir -p '" + keyFolder.toUtf8() + "' 2>/dev/null && (umask 077; echo 'PRIVATE' > '"
                        + key.toUtf8() + "') 2>/dev/null || echo 'could not write the identity file' >&2\nexec '"
                        + QByteArray(FAKE_RUNTIME_PROGRAM) + "' \"$@\"\n");
    QFile(program).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // A folder the runtime cannot write: a file in its place (the tests may run as root, who may
    // write into any folder).
    folder.write(u"home/.ollama"_s, "in the way");
    const QString missingKey = u"The local AI runtime at "_s + program + u" started but hasn't made its identity key, "_s
                               + key + u", which it needs to download models. Check that it can write to "_s
                               + keyFolder + u", then press Retry."_s;
    WatchedClock watched;
    make([&](Environment& e) {
        e.runtimePlaces = {program};
        holdWaitsUntilTheRuntimeListens(e, watched);
    });
    runSetup();
    ASSERT_EQ(phaseText(service->phase()), failed(missingKey));
    ASSERT_NE(service->serveProcess(), nullptr);

    struct Case {
        const char* name;
        bool writable;
        std::vector<std::string> phases;
    };
    const Case cases[] = {
        {"the folder still cannot be written", false, {"startingRuntime", failed(missingKey)}},
        {"the folder was made writable", true, {"startingRuntime", "ready(llama3.2:3b)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.writable) {
            ASSERT_TRUE(QFile::remove(keyFolder));
            ASSERT_TRUE(QDir().mkpath(keyFolder));
        }
        ASSERT_NE(service->serveProcess(), nullptr);
        const qint64 before = service->serveProcess()->processId();
        breadcrumbs.clear();
        phases.clear();

        runSetup();  // Retry
        EXPECT_EQ(phasesWithoutProgress(), c.phases);
        EXPECT_TRUE(logged(u"a server already answers on 11434: ours"_s)) << breadcrumbs.lines().join(u'\n').toStdString();
        EXPECT_FALSE(logged(u"a server already answers on 11434: not ours"_s));
        EXPECT_TRUE(logged(u"identity key missing under our runtime: restarting it"_s));
        ASSERT_NE(service->serveProcess(), nullptr);
        EXPECT_EQ(service->serveProcess()->program(), program);
        EXPECT_NE(service->serveProcess()->processId(), before) << "a runtime started anew";
        EXPECT_NE(::kill(pid_t(before), 0), 0) << "the runtime before was ended";
        EXPECT_EQ(QFile::exists(key), c.writable);
        EXPECT_EQ(logged(u"pull llama3.2:3b"_s), c.writable);
        if (c.writable)
            expectSettingsPointAtTheRuntime(u"llama3.2:3b"_s);
        else
            expectSettingsUntouched();
    }
}

}  // namespace
}  // namespace LocalAITest
