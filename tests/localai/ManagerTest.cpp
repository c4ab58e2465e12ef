// The runtime manager: the launch refresh, the model it serves, the image model's offer, the
// restart of a runtime set up earlier, and starting, simulating and cancelling a setup.

#include "localai/ServiceFixture.h"
#include "support/ChildProcess.h"

#include "BuildPaths.h"

#include <algorithm>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeLocalRuntime;
using TestSupport::processEventsUntil;

namespace LocalAITest {
namespace {

using Sidecar = LocalModelService::VisionSidecarState;

// The failure texts are compared whole as part of the phase, so they must match the service's
// wording exactly.
const QString restartFailure = u"Local AI didn't start back up. Open Settings \u2192 AI and press Retry under On This Computer."_s;
const QString anotherUsersServer =
    u"A local AI server that belongs to another user of this computer is answering on port 11434, so Lumaret "
    u"won't use it. Quit it, then press Retry."_s;

// Helpers that put the settings and the runtime into the state a test needs and run the service's
// blocking calls on a worker thread. The tests read the outcome from the current phase and from
// the list of phases shown so far.
class ManagerTest : public ServiceFixture {
protected:
    // Settings that point at the local runtime with a model, as a finished setup leaves them.
    void configureLocal(const QString& model = u"llama3.2:3b"_s)
    {
        // The port matters: the restart takes the same host on port 8080 for another service and
        // does nothing.
        settings->setBaseURLString(u"http://localhost:11434/v1"_s);
        settings->setModel(model);
    }
    // Returns when the refresh has ended, so the phase can be read straight after it.
    void refresh()
    {
        onWorker([this](std::stop_token stop) { service->refreshPhase(stop); });
    }
    // Calls the blocking restart directly. The form that takes a callback and joins a running
    // restart has a test of its own at the end.
    void restart()
    {
        onWorker([this](std::stop_token stop) { service->restartIfConfiguredNow(stop); });
    }
    // A runtime program that runs until it is ended and never listens.
    QString quietRuntime() const
    {
        // With exec the shell becomes the sleep itself, so ending the child ends the sleep;
        // otherwise the sleep would be a second process that outlives it.
        const QString path = folder.write(u"quiet/ollama"_s, "#!/bin/sh\nexec sleep 600\n");
        QFile(path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        return path;
    }

    // Percentages from 0 to 96 in steps of 8, which makes 13 entries. The tests below rely on that
    // count: there is one wait on the clock for each entry.
    const std::vector<std::string> simulatedProgress = [] {
        std::vector<std::string> steps;
        for (int percent = 0; percent <= 96; percent += 8)
            steps.push_back("downloadingModel(" + std::to_string(percent) + ")");
        return steps;
    }();
};

// ---- The simulated setup ----------------------------------------------------------------------

TEST_F(ManagerTest, TheSimulatedSetupShowsAFreshComputerThenItsProgressAndEndsReadyWithTheSettingsUntouched)
{
    // An installed model is what an ordinary refresh would show as ready, so "notSetUp" below can
    // only come from the simulation.
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    make([](Environment& e) { e.simulateFreshSetup = true; });
    // Differs from the model the simulation ends with, so a simulation that wrote the settings
    // would be noticed.
    configureLocal(u"mistral"_s);

    refresh();
    EXPECT_EQ(phaseText(service->phase()), "notSetUp") << "a fresh computer, though a model is installed";
    restart();
    EXPECT_EQ(phases, std::vector<std::string>{"notSetUp"}) << "the restart does nothing";

    phases.clear();
    // Time is taken from the test's clock: 13 waits of 180 ms add up to 2.34 s on that clock.
    const Clock::Instant start = clock.monotonicNow();
    service->startSetup();
    ASSERT_TRUE(waitForSetup());
    std::vector<std::string> expected = simulatedProgress;
    expected.push_back("ready(llama3.2:3b)");
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(clock.monotonicNow() - start, 13 * 180ms) << "one step every 0.18 s";
    EXPECT_EQ(settings->baseURLString(), u"http://localhost:11434/v1"_s);
    EXPECT_EQ(settings->model(), u"mistral"_s);
    // The simulation works without the runtime: it asks neither for the models nor for a download,
    // and neither did the refresh and the restart before it.
    EXPECT_EQ(runtime.received("/api/tags"), 0);
    EXPECT_EQ(runtime.received("/api/pull"), 0);
}

TEST_F(ManagerTest, ACancelledSimulatedSetupEndsNotSetUpEvenDuringItsLastStep)
{
    struct Case {
        const char* name;
        // The number of the wait, counted from 1, during which the stop is requested.
        int stopAtSleep;
    };
    for (const Case& c : {Case{"during the third step", 3}, Case{"during the last step", 13}}) {
        SCOPED_TRACE(c.name);
        WatchedClock watched;
        std::stop_source source;
        // Runs inside the setup's own wait, so the stop arrives at an exact step and not at a
        // moment that depends on the threads.
        watched.onSleep = [&](int count) {
            if (count == c.stopAtSleep)
                source.request_stop();
        };
        make([&](Environment& e) {
            e.simulateFreshSetup = true;
            e.clock = &watched;
        });
        phases.clear();
        // Runs the simulation directly, so that it gets this test's stop token; startSetup takes
        // none.
        onWorker([this](std::stop_token stop) { service->runSimulatedSetup(stop); }, source.get_token());
        // A stop during wait 3 leaves the steps shown before it, 0, 8 and 16, followed by
        // "notSetUp". During wait 13 all the steps up to 96 have been shown, and "ready" must
        // still not follow.
        std::vector<std::string> expected(simulatedProgress.begin(), simulatedProgress.begin() + c.stopAtSleep);
        expected.push_back("notSetUp");
        EXPECT_EQ(phases, expected);
        // The service holds a pointer to this pass's clock, so it has to go before the clock does.
        service.reset();
    }
}

TEST_F(ManagerTest, CancellingARunningSetupShowsNotSetUpAtOnceAndTheSetupNeverEndsReady)
{
    WatchedClock watched;
    // Keeps the setup's first wait from returning, so the setup is surely still running when it is
    // cancelled.
    watched.hold();
    make([&](Environment& e) {
        e.simulateFreshSetup = true;
        e.clock = &watched;
    });
    service->startSetup();
    // The worker posts its phase before it waits on the clock: wait for both.
    ASSERT_TRUE(processEventsUntil(
        [&] { return watched.waiting() == 1 && phaseText(service->phase()) == "downloadingModel(0)"; }));

    service->cancelSetup();
    EXPECT_EQ(phaseText(service->phase()), "notSetUp") << "at once";
    EXPECT_FALSE(service->isSetupRunning());
    // The worker may still be on its way out after the cancel. Only when no task is left is it
    // certain that no late "ready" will be added to the phases.
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(phases, (std::vector<std::string>{"downloadingModel(0)", "notSetUp"}));
}

// ---- Starting a setup ---------------------------------------------------------------------------

TEST_F(ManagerTest, StartingASetupIsIgnoredWhileThePhaseIsBusy)
{
    // The simulated setup stands in for a real one here, because it ends by itself without a
    // runtime or a download.
    make([](Environment& e) { e.simulateFreshSetup = true; });
    // These phases are set by hand while no setup runs, so it is the phase alone that makes the
    // start ignored.
    for (const Phase& busy : {Phase::downloadingRuntime(30), Phase::downloadingModel(), Phase::of(Phase::Kind::startingRuntime)}) {
        SCOPED_TRACE(phaseText(busy));
        service->setPhase(busy);
        service->startSetup();
        EXPECT_FALSE(service->isSetupRunning());
        EXPECT_EQ(service->phase(), busy);
    }
    // A failed setup can be started again directly, without going back to "notSetUp" first.
    for (const Phase& idle : {Phase::failed(u"It broke."_s), Phase::of(Phase::Kind::notSetUp)}) {
        SCOPED_TRACE(phaseText(idle));
        service->setPhase(idle);
        service->startSetup();
        EXPECT_TRUE(service->isSetupRunning());
        ASSERT_TRUE(waitForSetup());
        EXPECT_EQ(phaseText(service->phase()), "ready(llama3.2:3b)");
    }
}

TEST_F(ManagerTest, StartingASetupWhileOneRunsIsIgnoredEvenWhenThePhaseIsNotBusy)
{
    WatchedClock watched;
    watched.hold();
    make([&](Environment& e) {
        e.simulateFreshSetup = true;
        e.clock = &watched;
    });
    service->startSetup();
    ASSERT_TRUE(processEventsUntil(
        [&] { return watched.waiting() == 1 && phaseText(service->phase()) == "downloadingModel(0)"; }));
    // Replaces the busy phase while the first setup is still waiting. The second start can now be
    // refused only because a setup is running.
    service->setPhase(Phase::failed(u"An older failure."_s));

    service->startSetup();
    watched.open();
    ASSERT_TRUE(waitForSetup());
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    // A second setup would have added its own 13 waits on the same clock.
    EXPECT_EQ(watched.sleeps(), 13) << "one setup's steps, not two";
    EXPECT_EQ(phaseText(service->phase()), "ready(llama3.2:3b)");
}

// No setup runs in this test, so the change is decided by the phase alone. A result such as ready
// or failed must survive a cancel that comes too late.
TEST_F(ManagerTest, CancellingTurnsOnlyABusyPhaseIntoNotSetUp)
{
    make();
    struct Case {
        Phase before;
        std::string after;
    };
    const Case cases[] = {
        {Phase::downloadingRuntime(), "notSetUp"},
        {Phase::downloadingModel(12), "notSetUp"},
        {Phase::of(Phase::Kind::startingRuntime), "notSetUp"},
        {Phase::ready(u"llama3.2:3b"_s), "ready(llama3.2:3b)"},
        {Phase::failed(u"It broke."_s), "failed(It broke.)"},
        {Phase::of(Phase::Kind::unknown), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(phaseText(c.before));
        service->setPhase(c.before);
        service->cancelSetup();
        EXPECT_EQ(phaseText(service->phase()), c.after);
    }
}

// ---- The model served ---------------------------------------------------------------------------

TEST_F(ManagerTest, TheModelServedIsTheRecommendedOneWhenInstalledElseTheFirstLocalOne)
{
    // Apple silicon with 16 GiB: "qwen2.5:7b" is recommended (the seam; false on this platform).
    make([](Environment& e) {
        e.appleSilicon = true;
        e.physicalMemory = 16ULL << 30;
    });
    // All the cases below are built around this name, so the test ends here if another model is
    // recommended.
    ASSERT_EQ(service->recommendedModel(), u"qwen2.5:7b"_s);
    struct Case {
        const char* name;
        std::vector<FakeLocalRuntime::Model> models;
        std::optional<QString> served;
        bool recommendedInstalled;
    };
    // A name that continues with a dot counts as the recommended model, and the recommended name
    // is returned, not the listed one: "qwen2.5:7b.q8" gives "qwen2.5:7b". Without the dot,
    // "qwen2.5:7bx" is a different model and is served under its own name only because it is
    // first. A model with a remote host isn't served even when its name matches.
    const Case cases[] = {
        {"recommended installed second", {{"llama3.2:1b", "sha256:1", {}}, {"qwen2.5:7b", "sha256:2", {}}},
         u"qwen2.5:7b"_s, true},
        {"only others", {{"llama3.2:1b", "sha256:1", {}}, {"mistral", "sha256:2", {}}}, u"llama3.2:1b"_s, false},
        {"recommended with a dotted suffix", {{"mistral", "sha256:1", {}}, {"qwen2.5:7b.q8", "sha256:2", {}}},
         u"qwen2.5:7b"_s, true},
        {"a longer name is another model", {{"qwen2.5:7bx", "sha256:1", {}}}, u"qwen2.5:7bx"_s, false},
        {"a model of another computer is not local", {{"qwen2.5:7b", "sha256:1", "https://elsewhere.example"}},
         std::nullopt, false},
        {"empty list", {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime.setModels(c.models);
        EXPECT_EQ(onWorker([this](std::stop_token stop) { return service->pickInstalledModel(stop); }), c.served);
        EXPECT_EQ(onWorker([this](std::stop_token stop) { return service->isRecommendedModelInstalled(stop); }),
                  c.recommendedInstalled);
    }

    // The recommended model is listed before the runtime stops, so the empty result comes from the
    // missing answer and not from an empty list.
    runtime.setModels({{"qwen2.5:7b", "sha256:2", {}}});
    runtime.stop();
    EXPECT_EQ(onWorker([this](std::stop_token stop) { return service->pickInstalledModel(stop); }), std::nullopt)
        << "a runtime that does not answer serves nothing";
}

// ---- The launch refresh -------------------------------------------------------------------------

TEST_F(ManagerTest, TheRefreshShowsTheModelServedOrNotSetUpButLeavesABusyPhase)
{
    make();
    struct Case {
        Phase before;
        std::vector<FakeLocalRuntime::Model> models;
        std::string after;
    };
    // Phases that aren't busy follow the runtime's list in both directions: a listed model turns
    // unknown into ready, and an empty list turns ready or failed into "notSetUp".
    const Case cases[] = {
        {Phase::of(Phase::Kind::unknown), {{"llama3.2:3b", "sha256:a", {}}}, "ready(llama3.2:3b)"},
        // A busy phase belongs to the setup or restart that shows it, whatever the runtime lists.
        {Phase::of(Phase::Kind::startingRuntime), {{"mistral", "sha256:a", {}}}, "startingRuntime"},
        {Phase::downloadingModel(40), {{"mistral", "sha256:a", {}}}, "downloadingModel(40)"},
        {Phase::of(Phase::Kind::unknown), {}, "notSetUp"},
        {Phase::ready(u"mistral"_s), {}, "notSetUp"},
        {Phase::failed(u"It broke."_s), {}, "notSetUp"},
        {Phase::of(Phase::Kind::startingRuntime), {}, "startingRuntime"},
        {Phase::downloadingModel(40), {}, "downloadingModel(40)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(phaseText(c.before) + " with " + std::to_string(c.models.size()) + " model(s)");
        service->setPhase(c.before);
        runtime.setModels(c.models);
        refresh();
        EXPECT_EQ(phaseText(service->phase()), c.after);
    }
}

TEST_F(ManagerTest, TheRefreshAtConstructionRunsOnlyWhenAsked)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    make([](Environment& e) { e.refreshAtStart = true; });
    ASSERT_TRUE(processEventsUntil([&] { return service->phase().kind == Phase::Kind::ready; }));
    // The phase turns ready while the refresh may still be sending requests. The count is read
    // only after all tasks have ended, because it is compared again below.
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    const int asked = runtime.received("/api/tags");
    EXPECT_GE(asked, 1);

    // The test environment switches the refresh at start off, so this service must neither change
    // its phase nor add to the count of requests.
    make();
    ASSERT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }));
    EXPECT_EQ(phaseText(service->phase()), "unknown");
    EXPECT_EQ(runtime.received("/api/tags"), asked);
}

TEST_F(ManagerTest, TheRefreshReportsAServerThatIsNotThisUsersAndTrustsNoModelListFromIt)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    struct Case {
        const char* name;
        // The user id that owns the listening socket, or nothing when it can't be found. The
        // service itself runs as user 1000 in these tests.
        std::optional<uint> owner;
        int listsAsked;
    };
    // Both cases end in the same failure but differ in how far they get: a known foreign owner
    // stops the refresh before the first request, while an unknown owner is discovered only after
    // one.
    const Case cases[] = {
        // Known to be another regular user's: nothing is sent to it.
        {"another user's socket", 1001u, 0},
        // No owner found and not our child: its answer is not trusted.
        {"an owner that cannot be found", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The runtime keeps counting across the cases, so each one looks at the difference.
        const int before = runtime.received("/api/tags");
        make([&](Environment& e) { e.listenerOwner = [owner = c.owner] { return owner; }; });
        refresh();
        EXPECT_EQ(phaseText(service->phase()), "failed(" + anotherUsersServer.toStdString() + ")");
        EXPECT_EQ(runtime.received("/api/tags") - before, c.listsAsked);
        EXPECT_EQ(service->visionSidecar().kind, Sidecar::Kind::notOffered);
    }
}

// ---- The image model's offer --------------------------------------------------------------------

TEST_F(ManagerTest, TheImageModelIsOfferedOnlyWhileAModelIsReadyOnALargeEnoughAppleSiliconComputer)
{
    using Kind = Sidecar::Kind;
    struct Case {
        const char* name;
        bool appleSilicon;
        int gibibytes;
        Phase phase;
        bool sidecarInstalled;
        Sidecar before;
        Kind after;
    };
    const Phase ready = Phase::ready(u"qwen2.5:7b"_s);
    // The offer begins at 14 GiB; 13 is too little. An installed image model counts as installed
    // without regard to processor, memory or phase, and a download in progress outranks even that.
    const Case cases[] = {
        {"offered", true, 14, ready, false, Sidecar::of(Kind::notOffered), Kind::available},
        {"a failure is replaced", true, 16, ready, false, Sidecar::failed(u"It broke."_s), Kind::available},
        {"too little memory", true, 13, ready, false, Sidecar::of(Kind::notOffered), Kind::notOffered},
        {"another processor", false, 64, ready, false, Sidecar::of(Kind::available), Kind::notOffered},
        {"no model ready", true, 16, Phase::of(Phase::Kind::notSetUp), false, Sidecar::of(Kind::available),
         Kind::notOffered},
        {"installed, whatever the phase", false, 8, Phase::of(Phase::Kind::notSetUp), true,
         Sidecar::of(Kind::notOffered), Kind::installed},
        {"a download in progress is left alone", true, 16, ready, true, Sidecar::of(Kind::downloading),
         Kind::downloading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Processor and memory belong to the environment, so each case needs a service of its own.
        make([&](Environment& e) {
            e.appleSilicon = c.appleSilicon;
            // Turns GiB into bytes: 14 becomes 15,032,385,536. The value is widened before the
            // shift because that result doesn't fit into an int.
            e.physicalMemory = quint64(c.gibibytes) << 30;
        });
        std::vector<FakeLocalRuntime::Model> models{{"qwen2.5:7b", "sha256:q", {}}};
        // This is the name by which the service recognises an installed image model.
        if (c.sidecarInstalled)
            models.push_back({"gemma3:4b", "sha256:g", {}});
        runtime.setModels(models);
        service->setPhase(c.phase);
        // Set after the phase and right before the call, so that the call starts from exactly this
        // state.
        service->setVisionSidecar(c.before);
        onWorker([this](std::stop_token stop) { service->refreshVisionSidecarOffer(stop); });
        EXPECT_EQ(service->visionSidecar().kind, c.after);
    }
}

// ---- The restart after launch -------------------------------------------------------------------

TEST_F(ManagerTest, TheRestartDoesNothingUnlessTheSettingsPointAtAnInstalledLocalRuntimeWithAModel)
{
    struct Case {
        const char* name;
        std::function<void(Environment&)> adjust;
        QString baseURL;
        QString model;
        Phase phase;
    };
    // A program that exists is enough to count as an installed runtime. This one ends at once and
    // does not listen, so a wrongly started runtime can't answer by accident.
    const auto withRuntime = [](Environment& e) { e.runtimePlaces = {u"/bin/true"_s}; };
    const QString local = u"http://localhost:11434/v1"_s;
    // Each case spoils one condition and keeps the others met, so a restart that overlooks that
    // condition goes ahead and is noticed. The model made of blanks counts as no model because the
    // blanks are trimmed, wide and no-break spaces included.
    const Case cases[] = {
        {"another service", withRuntime, u"https://api.example.com/v1"_s, u"llama3.2:3b"_s,
         Phase::of(Phase::Kind::unknown)},
        {"another port", withRuntime, u"http://localhost:8080/v1"_s, u"llama3.2:3b"_s, Phase::of(Phase::Kind::unknown)},
        {"no model", withRuntime, local, QString(), Phase::of(Phase::Kind::unknown)},
        {"a model of spaces, tabs and no-break spaces", withRuntime, local, u" \t\u00a0\u2003"_s,
         Phase::of(Phase::Kind::unknown)},
        {"no runtime installed", {}, local, u"llama3.2:3b"_s, Phase::of(Phase::Kind::unknown)},
        {"a busy phase", withRuntime, local, u"llama3.2:3b"_s, Phase::downloadingModel(5)},
    };
    // With a model listed, a restart that went ahead would ask for the list and show a phase, and
    // both are checked below.
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.adjust);
        service->setPhase(c.phase);
        // Setting the phase is recorded as well, so the list is emptied after it; what remains to
        // be seen is the restart's own doing.
        phases.clear();
        settings->setBaseURLString(c.baseURL);
        settings->setModel(c.model);
        restart();
        // Doing nothing means three things here: no phase shown, no request sent and no child
        // started.
        EXPECT_TRUE(phases.empty());
        EXPECT_EQ(runtime.received("/api/tags"), 0);
        EXPECT_EQ(service->serveProcess(), nullptr);
    }
}

TEST_F(ManagerTest, TheRestartRefreshesARuntimeThatAlreadyAnswersWithoutStartingIt)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    make([](Environment& e) { e.runtimePlaces = {u"/bin/true"_s}; });
    // A model of a line break counts as set: only spaces and tabs are trimmed.
    for (const QString& model : {u"llama3.2:3b"_s, u"\n"_s}) {
        SCOPED_TRACE(model.toStdString());
        // The pass before leaves the phase at ready, so each one starts again from unknown.
        service->setPhase(Phase::of(Phase::Kind::unknown));
        phases.clear();
        configureLocal(model);
        restart();
        // The runtime already answers, so the restart only refreshes. The model shown is the one
        // the runtime lists, not the one in the settings, which is a mere line break in the second
        // pass.
        EXPECT_EQ(phases, std::vector<std::string>{"ready(llama3.2:3b)"}) << "no startingRuntime";
        EXPECT_EQ(service->serveProcess(), nullptr);
    }
}

TEST_F(ManagerTest, ARuntimeRunningAsAServiceOfRootOrASystemAccountIsUsedAtRefreshAndRestart)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    // The runtime's installer runs it as a service under a system account of its own.
    for (const uint owner : {0u, 998u}) {
        SCOPED_TRACE(owner);
        // Without a login definitions file regular users begin at 1000. So 998 is a system account
        // and 0 is root, and both are accepted although the service runs as user 1000; an owner of
        // 1001 is refused in the other tests.
        make([owner](Environment& e) {
            e.runtimePlaces = {u"/bin/true"_s};
            e.listenerOwner = [owner] { return std::optional<uint>(owner); };
        });
        refresh();
        EXPECT_EQ(phaseText(service->phase()), "ready(llama3.2:3b)");

        // Goes back to unknown so that the restart has to find the model for itself and doesn't
        // just keep the refresh's result.
        service->setPhase(Phase::of(Phase::Kind::unknown));
        phases.clear();
        configureLocal();
        restart();
        EXPECT_EQ(phases, std::vector<std::string>{"ready(llama3.2:3b)"});
        EXPECT_EQ(service->serveProcess(), nullptr);
    }
}

TEST_F(ManagerTest, ARestartedRuntimeThatNeverAnswersEndsFailedAfterThirtyAttempts)
{
    runtime.stop();
    // The program starts and stays alive but doesn't listen, so the failure comes from the missing
    // answer and not from a program that could not be started.
    make([this](Environment& e) { e.runtimePlaces = {quietRuntime()}; });
    configureLocal();
    const Clock::Instant start = clock.monotonicNow();
    restart();
    EXPECT_EQ(phases, (std::vector<std::string>{"startingRuntime", "failed(" + restartFailure.toStdString() + ")"}));
    // There are 29 waits between 30 probes, which is 14.5 s on the test's clock. The check is a
    // lower bound, so further waiting is allowed.
    EXPECT_GE(clock.monotonicNow() - start, 29 * 500ms) << "30 probes, 0.5 s apart";
}

TEST_F(ManagerTest, ARestartedRuntimeThatAnswersPassesThroughUnknownAndEndsReady)
{
    // The fake runtime program takes the place of the stopped in-process one, on the same port.
    runtime.stop();
    // The child inherits this variable, so it has to be set before the restart starts the program.
    const ScopedVariable models("FAKE_OLLAMA_MODELS", "llama3.2:3b=sha256:abc");
    WatchedClock watched;
    make([&](Environment& e) {
        e.runtimePlaces = {QString::fromUtf8(FAKE_RUNTIME_PROGRAM)};
        // The program is a real process and needs real time to start, while the waits between the
        // probes run on the test's clock. Without the hold, all the attempts could be used up
        // before it listens.
        holdWaitsUntilTheRuntimeListens(e, watched);
    });
    configureLocal();
    restart();
    // The step through unknown is needed: a refresh leaves a busy phase alone, so the restart has
    // to end "startingRuntime" before the refresh can show the model.
    EXPECT_EQ(phases, (std::vector<std::string>{"startingRuntime", "unknown", "ready(llama3.2:3b)"}));
    ASSERT_NE(service->serveProcess(), nullptr);
    EXPECT_EQ(service->serveProcess()->state(), QProcess::Running);
    service->stopRuntime();
    EXPECT_EQ(service->serveProcess(), nullptr);
}

// A runtime child that ends on its own is let go: the service no longer counts it as running, and
// with no owner of the port to go by, whatever answers there now is no longer trusted as ours.
TEST_F(ManagerTest, ARuntimeChildThatEndsIsLetGoAndNoLongerTrusted)
{
    // With no owner to be found, trust rests only on whether a child of the service is running,
    // which is what this test switches on and off.
    make([](Environment& e) { e.listenerOwner = [] { return std::optional<uint>(); }; });
    EXPECT_FALSE(service->isListenerTrusted());
    auto child = TestSupport::startedQProcess(u"/bin/sleep"_s, {u"600"_s});
    ASSERT_TRUE(child);
    // Read before the process is handed over, since the pointer here is empty after the move.
    const qint64 pid = child->processId();
    std::vector<QProcess*> changes;
    // The service is also the context object, so the connection ends with it.
    QObject::connect(service.get(), &LocalModelService::serveProcessChanged, service.get(),
                     [&changes](QProcess* process) { changes.push_back(process); });
    service->setServeProcess(std::move(child));
    EXPECT_TRUE(service->isListenerTrusted());

    // SIGKILL can't be caught, and it is sent past the service, which learns of the end only
    // through the process's own signal once the event loop runs.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return service->serveProcess() == nullptr; }));
    EXPECT_FALSE(service->isListenerTrusted());
    // One change for the child taken over and one for its end, when the signal carries a null
    // pointer.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), nullptr);
    EXPECT_TRUE(breadcrumbs.lines().contains(u"runtime ended"_s));
    service->stopRuntime();  // nothing left to end
    EXPECT_EQ(service->serveProcess(), nullptr);
}

TEST_F(ManagerTest, TheRestartReportsAServerOfAnotherUserInsteadOfUsingIt)
{
    runtime.setModels({{"llama3.2:3b", "sha256:a", {}}});
    make([](Environment& e) {
        e.runtimePlaces = {u"/bin/true"_s};
        e.listenerOwner = [] { return std::optional<uint>(1001); };
    });
    configureLocal();
    restart();
    // The failure is the only phase shown: without "startingRuntime" before it, the restart made
    // no attempt to start a second server beside the foreign one.
    EXPECT_EQ(phases, std::vector<std::string>{"failed(" + anotherUsersServer.toStdString() + ")"});
    EXPECT_EQ(service->serveProcess(), nullptr);
}

TEST_F(ManagerTest, ARestartAskedForWhileOneRunsJoinsItAndEveryCallerHearsTheSettledPhase)
{
    runtime.stop();
    make([this](Environment& e) { e.runtimePlaces = {quietRuntime()}; });
    configureLocal();
    std::vector<std::string> seen;
    service->restartIfConfigured([&] { seen.push_back("first: " + phaseText(service->phase())); });
    // Asked for before the event loop has run again, so the first restart can't have reported its
    // end yet and this call has to join it.
    service->restartIfConfigured([&] { seen.push_back("second: " + phaseText(service->phase())); });
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 2; }));
    const std::string failed = "failed(" + restartFailure.toStdString() + ")";
    // The callbacks run in the order of the calls and only after the final phase is set, so both
    // see the failure and not "startingRuntime".
    EXPECT_EQ(seen, (std::vector<std::string>{"first: " + failed, "second: " + failed}));
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "startingRuntime"), 1) << "the runtime started once";

    // A restart that stops at once still answers its caller.
    settings->setBaseURLString(u"https://api.example.com/v1"_s);
    bool called = false;
    // The settings now point at another service, so there is nothing to restart. The callback must
    // still come, or a caller waiting for it would hang.
    service->restartIfConfigured([&] { called = true; });
    EXPECT_TRUE(processEventsUntil([&] { return called; }));
}

}  // namespace
}  // namespace LocalAITest
