#pragma once

#include "app/SettingsRepository.h"
#include "appstate/AppState.h"
#include "appstate/FakeWindowPort.h"
#include "localai/LocalModelService.h"
#include "support/Clock.h"
#include "support/ClosedLoopbackPort.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

class FakeKeychainBackend;

namespace TestSupport {

class FakeLocalRuntime;

// Builds application states over a temporary data folder, settings in memory, a manual clock, the
// window port in memory and the process's keychain store (in memory under the test host). Every
// test starts with an empty keychain store, the local data unlocked and a data key allowed to be made.
class AppStateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The dependencies of a state as the application builds it (not a test host, the store on
    // disk in the data folder); each step of construction is added to `steps`. The local runtime
    // is localModelEnvironment().
    AppState::Dependencies dependencies();
    // This computer as the local runtime manager sees it, but with the runtime's address on a port
    // of the test's own where nothing answers, no installed runtime found, and its files in the
    // data folder: no test reaches, or sends a model pull to, a runtime this computer runs on
    // 127.0.0.1:11434. Its logs (the setup's and the runtime's own) are in the data folder too.
    LocalModelService::Environment localModelEnvironment() const;
    // This computer as the local runtime manager sees it with `runtime` (a loopback stand-in) for
    // its runtime: no runtime found installed, the manager's folders in the data folder (its home
    // "home"), a listener of this user (uid 1000), no refresh at start, the manual clock, no setup log.
    LocalModelService::Environment localModelEnvironment(const FakeLocalRuntime& runtime);
    // Builds the state from `deps` (default: dependencies()).
    AppState& build(std::optional<AppState::Dependencies> deps = std::nullopt);
    // Builds the state from dependencies() as the test host: the platform's services in memory.
    AppState& buildTestHost();
    // Locks the state's app lock, or unlocks it (the user authenticates) and waits for the unlock.
    void lock();
    void unlock();

    // The process's keychain store under the test host.
    FakeKeychainBackend& keychainStore() const;
    // Puts the local data key behind user presence in the keychain store.
    void protectDataKey();
    // Writes a sealed file of `text` at `relative` in the data folder.
    void writeSealedFile(const QString& relative, const QString& text);
    QString dataPath(const QString& relative) const { return data.filePath(relative); }

    TemporaryFolder data;
    ClosedLoopbackPort runtimePort;
    std::shared_ptr<InMemorySettingsRepository> defaults = std::make_shared<InMemorySettingsRepository>();
    ManualClock clock;
    FakeWindowPort windows;
    QStringList steps;
    std::unique_ptr<AppState> state;
};

}  // namespace TestSupport
