/*
 * Builds an `AppState` whose contact with the desktop goes through fakes and whose files go to the
 * fixture's data folder. `dependencies` makes the default set, tests may change it, and `build`
 * constructs the state from it. The vault's lock flag, key permission and key cache, as well as
 * the keychain store, are shared by the whole process, so they are reset before and after each
 * test. Workers may outlive the state and have to finish before the data folder goes.
 */
#include "appstate/AppStateFixture.h"

#include "platform/appearance/FakeColorSchemeSource.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "platform/session/FakeDisplayActivitySource.h"
#include "platform/session/FakeSessionMonitor.h"
#include "store/LocalAppLockVault.h"
#include "support/EventLoop.h"
#include "support/Task.h"
#include "platform/keychain/KeychainPlatform.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "system/BreadcrumbFile.h"
#include "system/LaunchAtLoginService.h"
#include "system/SetupBreadcrumbs.h"
#include "voice/SilentSpeechSynthesizer.h"

using namespace Qt::StringLiterals;

namespace TestSupport {

// The store and the vault's cache are cleared together; with only the store emptied, a key cached
// by an earlier test could still be read. Fetching the store first also stops a test early if the
// keychain isn't the in-memory one.
void AppStateFixture::SetUp()
{
    keychainStore().reset();
    LocalDataVault::setDataLocked(false);
    LocalDataVault::setKeyCreationAllowed(true);
    LocalDataVault::keychain().clearCache();
}

void AppStateFixture::TearDown()
{
    // Goes first, while the windows, clock and data folder that the state refers to still exist.
    state.reset();
    // Workers the state started (decoding the companion's art, say) write into the data folder;
    // they end before the folder is removed, or they would leave files behind in the system's
    // temporary folder.
    EXPECT_TRUE(processEventsUntil([] { return Task::runningCount() == 0; }))
        << Task::runningCount() << " workers still run after the state was destroyed";
    LocalDataVault::setDataLocked(false);
    LocalDataVault::setKeyCreationAllowed(true);
    LocalDataVault::keychain().clearCache();
    keychainStore().reset();
}

// The result holds pointers to fixture members and a callback capturing `this`, so it must not be
// used beyond the fixture's life. It also owns move-only objects, so each launch needs a fresh
// set.
AppState::Dependencies AppStateFixture::dependencies()
{
    AppState::Dependencies deps;
    deps.windows = &windows;
    deps.defaults = defaults;
    deps.applicationSupport = data.path();
    deps.clock = &clock;
    deps.isTestHost = false;
    deps.arguments = QStringList{u"Lumaret"_s};
    // Appends without clearing, so a second launch in the same test continues the same list.
    deps.stepFinished = [this](const QString& step) { steps.append(step); };
    deps.appLock.vault = std::make_shared<LocalAppLockVault>();
    deps.appLock.authenticator = std::make_shared<FakeUserAuthenticator>();
    deps.appLock.session = std::make_unique<FakeSessionMonitor>();
    deps.appLock.displayActivity = std::make_unique<FakeDisplayActivitySource>();
    // Not the test host, yet nothing may reach the desktop's notification server.
    deps.makeNotificationCenter = [] { return std::make_unique<FakeNotificationCenter>(); };
    // Nor may it take keys from the X server or start the desktop's speech server.
    deps.makeGlobalHotKeys = [] { return std::make_unique<FakeGlobalHotKeys>(); };
    deps.makeSpeechSynthesizer = [] { return std::make_unique<SilentSpeechSynthesizer>(); };
    // Nor read or change the autostart folder of the user running the tests.
    deps.makeLaunchAtLogin = [] {
        return std::make_unique<LaunchAtLoginService>(LaunchAtLoginService::memoryBackend());
    };
    // Nor follow the colour scheme of the desktop the tests run on.
    deps.makeColorSchemeSource = [] { return std::make_unique<FakeColorSchemeSource>(); };
    deps.localModelEnvironment = localModelEnvironment();
    return deps;
}

// Starts from the system environment and overrides the parts that would reach the user's own
// runtime, logs or folders. A field added to the environment keeps its system value until it is
// overridden here as well.
LocalModelService::Environment AppStateFixture::localModelEnvironment() const
{
    LocalModelService::Environment environment = LocalModelService::Environment::system();
    const QString address = u"127.0.0.1:%1"_s.arg(runtimePort.port());
    // The URL and the listen address are built from the same string so that both name the same
    // loopback port.
    environment.runtimeBaseUrl = QUrl(u"http://"_s + address);
    environment.runtimeListenAddress = address;
    environment.runtimePlaces = {};
    environment.searchPath = {};
    environment.setupLogPath = SetupBreadcrumbs::logFilePath(data.path());
    environment.runtimeLogPath = BreadcrumbFile::logPath(data.path(), u"local-ai-runtime.log"_s);
    environment.dataFolder = data.path();
    environment.homeFolder = data.path();
    environment.listenerOwner = [] { return std::optional<uint>(); };
    environment.refreshAtStart = false;
    // The log path is computed now and captured by value, so the callback needs neither the
    // fixture nor this local environment later.
    environment.breadcrumb = [log = SetupBreadcrumbs::logFilePath(data.path())](const QString& line) {
        SetupBreadcrumbs::write(line, log);
    };
    return environment;
}

// The new state is fully constructed before the assignment destroys the old one. A test that
// launches twice on the same data has to call `state.reset()` in between.
AppState& AppStateFixture::build(std::optional<AppState::Dependencies> deps)
{
    state = std::make_unique<AppState>(deps ? std::move(*deps) : dependencies());
    return *state;
}

AppState& AppStateFixture::buildTestHost()
{
    AppState::Dependencies deps = dependencies();
    deps.isTestHost = true;
    return build(std::move(deps));
}

void AppStateFixture::lock() { state->appLock().lock(); }

// Unlocking finishes asynchronously, so events are processed until it is no longer in progress.
// Both a timeout and an attempt that ends still locked throw, so a test can't go on with a locked
// state by mistake.
void AppStateFixture::unlock()
{
    state->appLock().unlock();
    if (!processEventsUntil([this] { return !state->appLock().isUnlocking(); }) || state->appLock().isLocked())
        throw std::logic_error("the app lock did not unlock");
}

// Throws when another backend is installed, so that `reset` and `put` can't touch a real keychain.
// The reference is borrowed from the platform's backend.
FakeKeychainBackend& AppStateFixture::keychainStore() const
{
    auto* store = dynamic_cast<FakeKeychainBackend*>(KeychainPlatform::backend().get());
    if (!store)
        throw std::logic_error("the test host's keychain store is not the in-memory one");
    return *store;
}

// Writes to the store directly and leaves the vault's cache alone. Call it before `build`, since
// the launch decides from the stored protection whether to lock.
void AppStateFixture::protectDataKey()
{
    keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier),
                        QString::fromUtf16(LocalDataVault::keyAccount),
                        KeychainItem{QByteArray(44, 'A'), KeychainProtection::userPresence});
}

// Seals with the vault's own keychain and key account, so the state can open the file later.
// Replacing the stored key afterwards would leave the file sealed under the old one.
void AppStateFixture::writeSealedFile(const QString& relative, const QString& text)
{
    const QByteArray sealed = LocalDataVault::sealFile(text.toUtf8(), LocalDataVault::keychain(),
                                                       QString::fromUtf16(LocalDataVault::keyAccount));
    data.write(relative, sealed);
}

}  // namespace TestSupport
