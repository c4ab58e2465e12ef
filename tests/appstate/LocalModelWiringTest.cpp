// How the application state builds the local runtime manager and what Delete All does to it.

#include "appstate/AppStateFixture.h"

#include "localai/LocalModelService.h"
#include "localai/RuntimeLog.h"
#include "support/EventLoop.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace TestSupport {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LocalModelWiringTest : public AppStateFixture {};

TEST_F(LocalModelWiringTest, TheManagerReadsTheLaunchArgumentsAndTheDataFolderOrTheEnvironmentGiven)
{
    struct Case {
        const char* name;
        QStringList arguments;
        bool simulated;
    };
    for (const Case& c : {Case{"a plain launch", {u"Lumaret"_s}, false},
                          Case{"a simulated fresh setup", {u"Lumaret"_s, u"--simulate-fresh-setup"_s}, true},
                          Case{"only the exact argument counts", {u"Lumaret"_s, u"--simulate-fresh-setup=1"_s}, false}}) {
        SCOPED_TRACE(c.name);
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.arguments = c.arguments;
        // dependencies() comes with an environment already filled in, as the next test relies on,
        // so it has to be taken out for the state to make its own.
        deps.localModelEnvironment.reset();  // the state's own wiring
        build(std::move(deps));
        // A reference into the state, valid only until the reset at the end of this turn.
        const LocalModelService::Environment& environment = state->localModel().environment();
        EXPECT_EQ(environment.simulateFreshSetup, c.simulated);
        EXPECT_FALSE(environment.refreshAtStart) << "no probe of the runtime under the test host";
        EXPECT_EQ(environment.dataFolder, data.path());
        // Its logs are in the data folder, where Delete All Local Data removes them.
        EXPECT_EQ(environment.setupLogPath, data.filePath(u"app.zaravel.Lumaret/local-ai-setup.log"_s));
        EXPECT_EQ(environment.runtimeLogPath, data.filePath(u"app.zaravel.Lumaret/local-ai-runtime.log"_s));
        EXPECT_EQ(state->localModel().modelPinsFilePath(), data.filePath(u"Zaravel/model-pins.json"_s));
        // Ends this state before the next turn builds another one over the same data folder.
        state.reset();
    }

    AppState::Dependencies deps = dependencies();
    // An environment that is given must be used as it stands. Its address and folder differ from
    // those of the fixture, so a value filled in by the state would show.
    LocalModelService::Environment given;
    given.runtimeBaseUrl = QUrl(u"http://127.0.0.1:9"_s);
    given.dataFolder = data.filePath(u"elsewhere"_s);
    given.refreshAtStart = false;
    given.clock = &clock;
    deps.localModelEnvironment = given;
    build(std::move(deps));
    EXPECT_EQ(state->localModel().environment().runtimeBaseUrl, QUrl(u"http://127.0.0.1:9"_s));
    EXPECT_EQ(state->localModel().environment().dataFolder, data.filePath(u"elsewhere"_s));
}

// A runtime that a state over the data folder starts writes its own log into that folder, where
// Delete All Local Data removes it: never into the home of whoever runs the tests.
TEST_F(LocalModelWiringTest, TheRuntimesOwnLogIsWrittenInTheDataFolderWhereDeleteAllRemovesIt)
{
    const TemporaryFolder places;
    // Stands in for the runtime: it prints one known line and fails at once, so the set-up ends
    // quickly and the log's whole content can be compared.
    const QString ending = places.write(u"ollama"_s, "#!/bin/sh\necho 'runtime starting'\nexit 1\n");
    // A shell script must be readable as well as executable, because the shell opens it to run it.
    ASSERT_TRUE(QFile(ending).setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    AppState::Dependencies deps = dependencies();
    // The only place to look, so a runtime installed on the test computer is not started instead.
    deps.localModelEnvironment->runtimePlaces = {ending};
    build(std::move(deps));

    LocalModelService& localModel = state->localModel();
    localModel.startSetup();
    ASSERT_TRUE(processEventsUntil([&] { return localModel.phase().kind == LocalModelService::Phase::Kind::failed; },
                                   std::chrono::minutes(2)))
        << localModel.phase().message.toStdString();
    // Must come before the log is read, or its last lines may not be in the file yet.
    RuntimeLog::flush();
    const QString log = data.filePath(u"app.zaravel.Lumaret/local-ai-runtime.log"_s);
    EXPECT_TRUE(localModel.phase().message.contains(log)) << localModel.phase().message.toStdString();
    // Also proves that the log exists, without which the check after the deletion would pass for
    // nothing.
    EXPECT_EQ(data.read(u"app.zaravel.Lumaret/local-ai-runtime.log"_s), "runtime starting\n");

    state->deleteAllLocalData();
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST_F(LocalModelWiringTest, DeleteAllEmptiesTheManagersPinsSoTheRemovedFileIsNotWrittenBack)
{
    build();
    ModelDigestPins pins;
    pins.digests.insert(u"llama3.2:3b"_s, u"sha256:a"_s);
    // The pins live in memory as well as in model-pins.json. If deleting took only the file, the
    // next save would bring the old pins back, so the copy in memory must end up empty too.
    state->localModel().setModelPins(pins);
    state->deleteAllLocalData();
    EXPECT_EQ(state->localModel().modelPins(), ModelDigestPins());
}

}  // namespace
}  // namespace TestSupport
