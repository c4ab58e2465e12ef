// The image model: the disk check, the pull through the runtime, its outcome and callback, and
// presses that change nothing.

#include "localai/ServiceFixture.h"

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;
using TestSupport::FakeLocalRuntime;
using TestSupport::processEventsUntil;

namespace LocalAITest {
namespace {

using Sidecar = LocalModelService::VisionSidecarState;
using Kind = Sidecar::Kind;

const QString diskSentence = u"Not enough free disk space for the image model."_s;
const QString connectionSentence = u"The image model didn't download. Check your connection and try again."_s;

class SidecarTest : public ServiceFixture {
protected:
    // Puts the service in the state where a press counts. Free space left empty means the disk
    // could not be read, and an empty address keeps the runtime address the fixture set up. Both
    // are captured by value, so the figure cannot change after this call; a test that needs it to
    // change builds its own environment.
    LocalModelService& makeOffered(std::optional<qint64> freeBytes = std::nullopt, QUrl runtimeBase = {})
    {
        make([freeBytes, runtimeBase](Environment& e) {
            e.freeSpace = [freeBytes] { return freeBytes; };
            if (!runtimeBase.isEmpty())
                e.runtimeBaseUrl = runtimeBase;
        });
        service->setOnVisionSidecarInstalled([this] { ++callbacks; });
        // Set directly, because installVisionSidecar ignores a press while the state is notOffered
        // or installed.
        service->setVisionSidecar(Sidecar::of(Kind::available));
        return *service;
    }
    // Presses install and waits for the installation's end.
    Sidecar install()
    {
        service->installVisionSidecar();
        // A press refused by the disk check leaves the state at failed, so the wait ends for
        // refusals as well as for finished pulls. If the wait gives up, the state returned is
        // still downloading and the caller's comparison fails too.
        EXPECT_TRUE(processEventsUntil([this] { return service->visionSidecar().kind != Kind::downloading; }));
        return service->visionSidecar();
    }

    // makeOffered does not reset this count, so a test that loops over cases sets it to zero
    // itself.
    int callbacks = 0;
};

TEST_F(SidecarTest, TheDiskMustHoldTheImageModelWithTwoGibibytesToSpare)
{
    struct Case {
        const char* name;
        std::optional<qint64> freeBytes;
        Sidecar outcome;
        int pulls;
    };
    // The limit is inclusive. Two gibibytes are 2'147'483'648 bytes, which leaves 3'543'348'019 of
    // the 5'690'831'667 for the model; one byte less fails before any pull is sent. An unknown
    // amount does not block the installation.
    const Case cases[] = {
        {"exactly enough", 5'690'831'667, Sidecar::of(Kind::installed), 1},
        {"one byte less", 5'690'831'666, Sidecar::failed(diskSentence), 0},
        {"free space unknown", std::nullopt, Sidecar::of(Kind::installed), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list so that a model pulled in the previous case cannot make this one look
        // installed.
        runtime.setModels({});
        // The fake runtime is shared by the cases and its count keeps growing, so each case
        // compares the difference.
        const int before = runtime.received("/api/pull");
        makeOffered(c.freeBytes);
        EXPECT_EQ(install(), c.outcome);
        EXPECT_EQ(runtime.received("/api/pull") - before, c.pulls);
    }
}

TEST_F(SidecarTest, TheInstallationEndsInstalledOnlyWhenTheRuntimeListsTheModelAfterAQuietPull)
{
    struct Case {
        const char* name;
        FakeLocalRuntime::PullScript script;
        bool unreachable;
        Sidecar outcome;
    };
    // In a script, the flag after the lines says whether the runtime lists the model once the pull
    // ends, and the last number is the HTTP status. The error cases set the flag to true, so their
    // failure has to come from the error line and not from a missing model.
    const Case cases[] = {
        {"progress lines only", {}, false, Sidecar::of(Kind::installed)},
        {"an error that is not a text is skipped",
         {{R"({"status":"pulling"})", R"({"error":404})", "not json", R"(["a list"])", R"({"status":"success"})"},
          true, {}, 200},
         false, Sidecar::of(Kind::installed)},
        {"an error line", {{R"({"status":"pulling"})", R"({"error":"pull model manifest: file does not exist"})"},
                           true, {}, 200},
         false, Sidecar::failed(connectionSentence)},
        {"the pull ends without the model", {{R"({"status":"success"})"}, false, {}, 200}, false,
         Sidecar::failed(connectionSentence)},
        {"an error status speaks through its lines", {{R"({"error":"registry unavailable"})"}, true, {}, 500}, false,
         Sidecar::failed(connectionSentence)},
        {"the runtime does not answer", {}, true, Sidecar::failed(connectionSentence)},
    };
    // The discard port, where nothing listens; a port freed a moment ago could be taken meanwhile by
    // a test running beside this one.
    const QUrl goneBase(QStringLiteral("http://127.0.0.1:9"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lists another model only, so installed can be reached just through this case's pull.
        runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
        runtime.scriptPull("gemma3:4b", c.script);
        makeOffered(std::nullopt, c.unreachable ? goneBase : QUrl());
        callbacks = 0;
        EXPECT_EQ(install(), c.outcome);
        EXPECT_EQ(callbacks, c.outcome.kind == Kind::installed ? 1 : 0);
        // An error line ends the installation while the runtime still writes the rest of its answer,
        // whose end lists the model; the next case starts from its own list only after that.
        ASSERT_TRUE(runtime.waitUntilPullsAnswered());
    }
    // The pull names the model, and nothing else.
    const auto requests = runtime.requests();
    const auto pull = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/pull"; });
    ASSERT_NE(pull, requests.end());
    EXPECT_EQ(pull->body, R"({"model":"gemma3:4b"})");
}

TEST_F(SidecarTest, AFailedInstallationCanBeRetriedAndChecksTheDiskAgain)
{
    // One gibibyte, less than the spare room alone, so the first press fails on the disk.
    std::optional<qint64> freeBytes = 1LL << 30;
    // The inner lambda holds a reference, so the assignment further down is what the next press
    // reads.
    make([&](Environment& e) { e.freeSpace = [&freeBytes] { return freeBytes; }; });
    service->setOnVisionSidecarInstalled([this] { ++callbacks; });
    service->setVisionSidecar(Sidecar::of(Kind::available));
    EXPECT_EQ(install(), Sidecar::failed(diskSentence));

    freeBytes = 100LL << 30;
    runtime.scriptPull("gemma3:4b", {{R"({"error":"something broke"})"}, false, {}, 200});
    EXPECT_EQ(install(), Sidecar::failed(connectionSentence));

    // An empty script brings back the default pull, which succeeds.
    runtime.scriptPull("gemma3:4b", {});
    EXPECT_EQ(install(), Sidecar::of(Kind::installed));
    EXPECT_EQ(callbacks, 1);
    // Three presses but two pulls: the one refused by the disk check never reached the runtime.
    EXPECT_EQ(runtime.received("/api/pull"), 2);
}

TEST_F(SidecarTest, PressesWhileNotOfferedInstalledOrDownloadingChangeNothing)
{
    runtime.holdPullsAfter(1);
    makeOffered();
    service->installVisionSidecar();
    ASSERT_EQ(service->visionSidecar().kind, Kind::downloading);
    // With the pull held, the download cannot finish before the second press, which therefore
    // surely lands in the middle of it.
    ASSERT_TRUE(runtime.waitUntilPullHeld());
    service->installVisionSidecar();
    EXPECT_EQ(service->visionSidecar().kind, Kind::downloading);
    runtime.releasePulls();
    ASSERT_TRUE(processEventsUntil([this] { return service->visionSidecar().kind == Kind::installed; }));
    EXPECT_EQ(runtime.received("/api/pull"), 1);

    for (const Kind kind : {Kind::installed, Kind::notOffered}) {
        service->setVisionSidecar(Sidecar::of(kind));
        service->installVisionSidecar();
        EXPECT_EQ(service->visionSidecar().kind, kind);
    }
    // Lets background work end before counting, so a pull started by mistake would show up in the
    // number.
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(runtime.received("/api/pull"), 1);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(SidecarTest, AStoppedPullIsACancellationNotAFailure)
{
    runtime.holdPullsAfter(1);
    make();
    std::stop_source stop;
    std::thread canceller([&] {
        // The stop is requested only once the pull is held, so it interrupts a running transfer
        // instead of one that has not begun.
        if (runtime.waitUntilPullHeld())
            stop.request_stop();
    });
    EXPECT_THROW(onWorker([this](std::stop_token token) { return service->pullVisionSidecar(u"gemma3:4b"_s, token); },
                          stop.get_token()),
                 CancelledError);
    // Reached whether or not the expectation holds, since EXPECT_THROW does not leave the test.
    // Destroying a thread that is still joinable would end the whole process.
    canceller.join();
}

}  // namespace
}  // namespace LocalAITest
