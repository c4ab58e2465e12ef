// How the application state builds the local runtime manager and what Delete All does to it.

#include "appstate/AppStateFixture.h"

#include "localai/LocalModelService.h"

using namespace Qt::StringLiterals;

namespace TestSupport {
namespace {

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
        deps.localModelEnvironment.reset();  // the state's own wiring
        build(std::move(deps));
        const LocalModelService::Environment& environment = state->localModel().environment();
        EXPECT_EQ(environment.simulateFreshSetup, c.simulated);
        EXPECT_FALSE(environment.refreshAtStart) << "no probe of the runtime under the test host";
        EXPECT_EQ(environment.dataFolder, data.path());
        EXPECT_EQ(state->localModel().modelPinsFilePath(), data.filePath(u"Zaravel/model-pins.json"_s));
        state.reset();
    }

    AppState::Dependencies deps = dependencies();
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

TEST_F(LocalModelWiringTest, DeleteAllEmptiesTheManagersPinsSoTheRemovedFileIsNotWrittenBack)
{
    build();
    ModelDigestPins pins;
    pins.digests.insert(u"llama3.2:3b"_s, u"sha256:a"_s);
    state->localModel().setModelPins(pins);
    state->deleteAllLocalData();
    EXPECT_EQ(state->localModel().modelPins(), ModelDigestPins());
}

}  // namespace
}  // namespace TestSupport
