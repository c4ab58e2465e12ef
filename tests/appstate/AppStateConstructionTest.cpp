/*
 * Launches the whole application state against a temporary data folder and fake platform services,
 * then checks what the launch did. A test usually seeds settings or files, takes the fixture's
 * dependencies, overrides a few of them and hands them to `build`, which leaves the result in
 * `state`. The launch reports its steps through a callback, and the fixture collects the names in
 * `steps` for comparison with an expected list. Seeding has to come before `build`, because the
 * lock decision, the notice decision and the opening of the store happen during construction.
 * Tests that launch twice destroy the first state before building the next.
 */
#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "app/KeychainError.h"
#include "app/Conversation.h"
#include "app/SettingsStore.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionFrameCache.h"
#include "platform/appearance/FakeColorSchemeSource.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "providers/AIRequestRouter.h"
#include "store/ChatStoreLocation.h"
#include "store/ConversationRepository.h"
#include "store/KeychainService.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/Constants.h"
#include "support/EventLoop.h"
#include "support/Task.h"
#include "system/GlobalShortcutService.h"
#include "voice/SpeechRecognitionService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtTest/QSignalSpy>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;

namespace {

// Every step of a launch of the application, in order.
const QStringList launchSteps{
    u"bugReports"_s, u"flags"_s, u"removeInterruptedSaves"_s, u"migrateFromLegacyBundleIdentifiers"_s, u"dataKeyCheck"_s,
    u"removeExternalCodingEngineData"_s,
    u"removeDepartedModuleData"_s, u"sealLeftoverFiles"_s, u"removeLegacyUnsignedList"_s, u"settings"_s,
    u"localDataLockDecision"_s, u"keychain"_s, u"persistence"_s, u"router"_s, u"localModel"_s, u"permissions"_s,
    u"speech"_s, u"tts"_s, u"documentImporter"_s, u"notifications"_s, u"removePendingNotifications"_s,
    u"applyAppearance"_s, u"companionViewModel"_s, u"artStore"_s, u"chatViewModel"_s, u"updates"_s,
    u"crashReports"_s, u"screenGlance"_s, u"memory"_s, u"systemPrompts"_s, u"web"_s, u"desktopActions"_s,
    u"tools"_s, u"mainWindow"_s, u"shortcuts"_s, u"launchAtLogin"_s, u"appLock"_s, u"showOnboarding"_s,
    u"whatChanged"_s, u"chatLinks"_s, u"wireCallbacks"_s, u"prune"_s};

// Takes the list by value, so the shared `launchSteps` stays intact for the other cases. A name
// that isn't in the list is ignored, so a misspelt one shows up only as a failing comparison.
QStringList without(QStringList steps, const QStringList& removed)
{
    for (const QString& step : removed)
        steps.removeAll(step);
    return steps;
}

// Inserts directly behind the first `after`. If `after` is missing, `indexOf` gives -1 and the new
// step lands at index 0, the front of the list.
QStringList with(QStringList steps, const QString& after, const QString& added)
{
    steps.insert(steps.indexOf(after) + 1, added);
    return steps;
}

struct OrderCase {
    const char* name;
    bool testHost;
    bool resetOnboarding;
    bool storeFails;
    QStringList expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// `OrderCase`. Failure messages then show the case name.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AppStateOrderTest : public AppStateFixture, public ::testing::WithParamInterface<OrderCase> {};

// The comparison covers both membership and order, so a step added to, moved in or dropped from
// the launch needs the same change in `launchSteps`. The main window is expected even when the
// store fails, whereas the repository and the chat view model exist only with a working store.
TEST_P(AppStateOrderTest, BuildsEveryServiceInTheLaunchOrder)
{
    const OrderCase& c = GetParam();
    if (c.storeFails)
        QDir().mkpath(ChatStoreLocation::storeURL(data.path()));  // a folder where the store file belongs
    // The dependencies hold `unique_ptr` members and can't be copied, so they are changed in place
    // and then moved into `build`.
    AppState::Dependencies deps = dependencies();
    deps.isTestHost = c.testHost;
    if (c.resetOnboarding)
        deps.arguments = QStringList{u"Lumaret"_s, u"--reset-onboarding"_s};
    build(std::move(deps));

    EXPECT_EQ(steps, c.expected);
    EXPECT_TRUE(windows.controllerMade);
    EXPECT_EQ(state->repository() != nullptr, !c.storeFails);
    EXPECT_EQ(state->chatViewModel() != nullptr, !c.storeFails);
}

// The expected lists are derived from `launchSteps`: a test host skips the steps that clean up,
// seal or decide on local data, a reset adds one step right after the lock decision, and a failed
// store loses just the chat view model and its links. The last lambda turns the case name into the
// test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Launches, AppStateOrderTest,
    ::testing::Values(
        OrderCase{"application", false, false, false, launchSteps},
        OrderCase{"testHost", true, false, false,
                  without(launchSteps, {u"removeInterruptedSaves"_s, u"dataKeyCheck"_s, u"removeDepartedModuleData"_s,
                                        u"sealLeftoverFiles"_s,
                                        u"removeLegacyUnsignedList"_s, u"localDataLockDecision"_s,
                                        u"removePendingNotifications"_s})},
        OrderCase{"resetOnboarding", false, true, false, with(launchSteps, u"localDataLockDecision"_s, u"resetOnboarding"_s)},
        OrderCase{"storeFails", false, false, true, without(launchSteps, {u"chatViewModel"_s, u"chatLinks"_s})}),
    [](const auto& test) { return std::string(test.param.name); });

// Samples the global lock flag when the two steps are reported. Locking any later than the
// persistence step would put a false in the list, and a step that never ran would leave it too
// short.
TEST_F(AppStateFixture, TheLocalDataIsLockedBeforeTheStoreOpensAndTheChatLoads)
{
    defaults->setBool(true, u"appLockEnabled"_s);
    QList<bool> lockedAt;
    AppState::Dependencies deps = dependencies();
    // Replaces the fixture's own recorder, so `steps` stays empty in this test.
    deps.stepFinished = [&](const QString& step) {
        if (step == u"persistence"_s || step == u"chatViewModel"_s)
            lockedAt.append(LocalDataVault::isDataLocked());
    };
    build(std::move(deps));

    EXPECT_EQ(lockedAt, (QList<bool>{true, true}));
}

struct LockDecisionCase {
    const char* name;
    bool appLockEnabled;
    std::optional<KeychainProtection> dataKey;  // nothing: no data key stored
    bool testHost;
    bool locked;
};

void PrintTo(const LockDecisionCase& c, std::ostream* os) { *os << c.name; }

// Needs the vault's shared keychain, whose cache outlives a single `AppState`; the fixture clears
// it around each test.
class LocalDataLockDecisionTest : public AppStateFixture, public ::testing::WithParamInterface<LockDecisionCase> {
protected:
    // Reads the data key through the vault's keychain; a key behind user presence is refused.
    static void readDataKey()
    {
        // A refused read is an expected outcome here. Callers look at how many lookups reached the
        // store and not at the key itself.
        try {
            LocalDataVault::keychain().read(QString::fromUtf16(LocalDataVault::keyAccount));
        } catch (const KeychainError&) {
        }
    }
};

// Checks the lock flag and then, indirectly, whether the cache was emptied: a cached key is
// answered without a find on the store, an evicted one costs exactly one. With lockOnKeyPlain the
// key is cached before the launch, the launch locks, and the next read gives a count of 1. With
// lockOffKeyPlain the cached copy survives and the count is 0.
TEST_P(LocalDataLockDecisionTest, LocksWhenTheLockIsOnOrTheKeyIsBehindUserPresence)
{
    const LockDecisionCase& c = GetParam();
    const QString service = QString::fromUtf16(Constants::bundleIdentifier);
    const QString account = QString::fromUtf16(LocalDataVault::keyAccount);
    // Goes straight into the fake store under the service and account names the vault uses, so the
    // launch finds it as an existing key.
    if (c.dataKey)
        keychainStore().put(service, account, KeychainItem{QByteArray(44, 'A'), *c.dataKey});
    defaults->setBool(c.appLockEnabled, u"appLockEnabled"_s);
    // The vault has read the key before, so it sits in the vault keychain's cache.
    readDataKey();

    AppState::Dependencies deps = dependencies();
    deps.isTestHost = c.testHost;
    build(std::move(deps));

    EXPECT_EQ(LocalDataVault::isDataLocked(), c.locked);
    // A locked start emptied the cache, so the next read of the key goes to the keychain store.
    const int findsBefore = keychainStore().callCount(FakeKeychainBackend::Operation::find);
    readDataKey();
    // The baseline is taken after `build`, so finds made by the launch itself don't count.
    const int finds = keychainStore().callCount(FakeKeychainBackend::Operation::find) - findsBefore;
    if (c.locked) {
        EXPECT_EQ(finds, 1);
    } else if (c.dataKey == KeychainProtection::none) {
        // Reached only for a stored plain key. An empty optional compares unequal to `none`, so
        // the case without a key makes no claim about finds.
        EXPECT_EQ(finds, 0);
    }
}

// The lock setting and a protected key are each enough on their own to lock. The last row has the
// setting on, yet stays unlocked because a test host skips the decision.
INSTANTIATE_TEST_SUITE_P(
    Decisions, LocalDataLockDecisionTest,
    ::testing::Values(LockDecisionCase{"lockOffKeyPlain", false, KeychainProtection::none, false, false},
                      LockDecisionCase{"lockOnKeyPlain", true, KeychainProtection::none, false, true},
                      LockDecisionCase{"lockOffKeyProtected", false, KeychainProtection::userPresence, false, true},
                      LockDecisionCase{"lockOffNoKey", false, std::nullopt, false, false},
                      LockDecisionCase{"lockOnUnderTestHost", true, KeychainProtection::none, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The optionals separate an absent key from a stored false, which matters because the decision is
// made only while the first key is absent.
struct WhatChangedCase {
    const char* name;
    std::optional<bool> decided;  // "didDecideWhatChangedNotice.v1" before the launch
    std::optional<bool> due;      // "showWhatChangedNotice.v1" before the launch
    bool onboardingComplete;
    bool resetOnboarding;
    bool testHost;
    bool shows;
    std::optional<bool> dueAfter;  // nothing: the key stays unwritten
};

void PrintTo(const WhatChangedCase& c, std::ostream* os) { *os << c.name; }

class WhatChangedTest : public AppStateFixture, public ::testing::WithParamInterface<WhatChangedCase> {};

// The onboarding expectation is independent of the notice: it shows when onboarding is incomplete
// or a reset was asked for. In resetOnboardingDecidesNotDue onboarding was complete, but the reset
// makes it show and the notice is recorded as not due.
TEST_P(WhatChangedTest, DecidesOncePerInstallationWhetherTheNoticeIsDue)
{
    const WhatChangedCase& c = GetParam();
    // An empty optional writes nothing, so the launch sees the key as missing.
    if (c.decided)
        defaults->setBool(*c.decided, u"didDecideWhatChangedNotice.v1"_s);
    if (c.due)
        defaults->setBool(*c.due, u"showWhatChangedNotice.v1"_s);
    defaults->setBool(c.onboardingComplete, u"onboardingComplete"_s);
    AppState::Dependencies deps = dependencies();
    deps.isTestHost = c.testHost;
    if (c.resetOnboarding)
        deps.arguments = QStringList{u"Lumaret"_s, u"--reset-onboarding"_s};
    build(std::move(deps));

    EXPECT_EQ(state->showWhatChangedNotice(), c.shows);
    EXPECT_EQ(state->whatChangedNoticeVisible(), c.shows);
    EXPECT_EQ(state->showOnboarding(), !c.onboardingComplete || c.resetOnboarding);
    if (c.dueAfter) {
        EXPECT_TRUE(defaults->boolValue(u"didDecideWhatChangedNotice.v1"_s, false));
        // The fallback is the opposite of the expected value, so a key that was never written
        // fails too. For an expected true the fallback is false.
        EXPECT_EQ(defaults->boolValue(u"showWhatChangedNotice.v1"_s, !*c.dueAfter), *c.dueAfter);
    } else {
        // Nothing may be decided here, so each key must exist afterwards exactly if it existed
        // before.
        EXPECT_EQ(defaults->contains(u"showWhatChangedNotice.v1"_s), c.due.has_value());
        EXPECT_EQ(defaults->contains(u"didDecideWhatChangedNotice.v1"_s), c.decided.has_value());
    }
}

// The rows dismissed and decidedAsNewStaysUndue have the same inputs, because the stored pair
// doesn't tell a dismissed notice from one that was never due.
INSTANTIATE_TEST_SUITE_P(
    Launches, WhatChangedTest,
    ::testing::Values(
        WhatChangedCase{"newInstallation", std::nullopt, std::nullopt, false, false, false, false, false},
        WhatChangedCase{"updateAfterOnboarding", std::nullopt, std::nullopt, true, false, false, true, true},
        WhatChangedCase{"stillDueUntilDismissed", true, true, true, false, false, true, true},
        WhatChangedCase{"dismissed", true, false, true, false, false, false, false},
        WhatChangedCase{"decidedAsNewStaysUndue", true, false, true, false, false, false, false},
        WhatChangedCase{"resetOnboardingDecidesNotDue", std::nullopt, std::nullopt, true, true, false, false, false},
        WhatChangedCase{"testHostDecidesNothing", std::nullopt, std::nullopt, true, false, true, false, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// Being due and being visible are separate: locking hides the notice without dismissing it, so it
// returns after the unlock. No decision is stored beforehand, so completed onboarding makes it
// due.
TEST_F(AppStateFixture, TheNoticeIsHiddenWhileTheApplicationIsLocked)
{
    defaults->setBool(true, u"onboardingComplete"_s);
    build();
    ASSERT_TRUE(state->showWhatChangedNotice());

    lock();
    EXPECT_FALSE(state->whatChangedNoticeVisible());
    unlock();
    EXPECT_TRUE(state->whatChangedNoticeVisible());
}

// Three calls give two signals: empty to ai notifies, ai to ai doesn't, and ai back to empty does.
TEST_F(AppStateFixture, TheRequestedSettingsPaneStartsEmptyAndNotifiesOnlyOnAChange)
{
    build();
    EXPECT_FALSE(state->requestedSettingsTab());
    QSignalSpy spy(state.get(), &AppState::requestedSettingsTabChanged);
    state->setRequestedSettingsTab(SettingsTab::ai);
    state->setRequestedSettingsTab(SettingsTab::ai);
    EXPECT_EQ(state->requestedSettingsTab(), std::optional(SettingsTab::ai));
    state->setRequestedSettingsTab(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
}

// A folder at the store's path keeps the store from opening. The state must still be usable
// without persistence, repository or chat, up to and including termination.
TEST_F(AppStateFixture, AStoreThatDoesNotOpenLeavesNoChatAndAStartupError)
{
    QDir().mkpath(ChatStoreLocation::storeURL(data.path()));
    defaults->setBool(true, u"onboardingComplete"_s);
    build();

    ASSERT_TRUE(state->startupError().has_value());
    EXPECT_EQ(state->startupError()->kind(), PersistenceError::Kind::storeUnavailable);
    // `absolutePath` of the store file is its parent folder, so the error is expected to name the
    // folder and not the file.
    EXPECT_EQ(state->startupError()->folder(), QFileInfo(ChatStoreLocation::storeURL(data.path())).absolutePath())
        << "the error names the folder it left as it was";
    EXPECT_EQ(state->persistence(), nullptr);
    EXPECT_EQ(state->repository(), nullptr);
    EXPECT_EQ(state->chatViewModel(), nullptr);

    // Every other path still works and only shows the main window; nothing ever asks about a Ghost chat.
    state->newGhostChat();
    EXPECT_TRUE(windows.mainWindowShown);
    EXPECT_TRUE(windows.clickMainWindowClose());
    EXPECT_TRUE(state->confirmTermination());
    EXPECT_TRUE(windows.alerts.isEmpty());
    state->prepareForTermination();
}

// Both launches share the fixture's data folder, so the second one finds the conversation the
// first created. The repository size of 1 shows that no extra conversation was made.
TEST_F(AppStateFixture, AStartOpensTheMostRecentConversationOrCreatesOne)
{
    build();
    Conversation* first = state->chatViewModel()->currentConversation();
    ASSERT_NE(first, nullptr);
    // Copied out because `first` belongs to the state destroyed on the next line.
    const QUuid id = first->id();
    // Without this, `build` would construct the second state while the first still had the store
    // open.
    state.reset();

    build();
    ASSERT_NE(state->chatViewModel()->currentConversation(), nullptr);
    EXPECT_EQ(state->chatViewModel()->currentConversation()->id(), id);
    EXPECT_EQ(state->repository()->allConversations().size(), 1);
}

// Each round writes both files afresh, so the second doesn't depend on what the first left. Under
// the test host the notes stay unsealed and the list stays; otherwise the notes are sealed, the
// list is gone, and the single bullet must still load as one fact.
TEST_F(AppStateFixture, OlderBuildsLeftoversAreSealedAndTheUnsignedListRemovedOnlyOutsideTheTestHost)
{
    for (const bool testHost : {true, false}) {
        data.write(u"app.zaravel.Lumaret/memory.md"_s, "# notes\n\n- likes tea\n");
        data.write(u"Zaravel/venice-measurements.json"_s, "{}");
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = testHost;
        build(std::move(deps));

        EXPECT_EQ(LocalDataVault::isSealedFile(dataPath(u"app.zaravel.Lumaret/memory.md"_s)), !testHost);
        EXPECT_EQ(QFile::exists(dataPath(u"Zaravel/venice-measurements.json"_s)), testHost);
        if (!testHost) {
            EXPECT_EQ(state->memory().facts().size(), 1);
        }
        state.reset();
    }
}

// The companion's decoded frames are cached in the state's own data folder, as every file of it is,
// never in the user's data folder of this computer.
TEST_F(AppStateFixture, TheCompanionFrameCacheIsKeptInTheDataFolder)
{
    build();
    EXPECT_EQ(state->artStore().cacheFolder(), companionFrameCacheFolder(data.path()));
    const QString folder = dataPath(u"Zaravel/CompanionFrameCache"_s);
    // Waits for both conditions: an idle worker count alone doesn't show that frames were written,
    // and a file alone doesn't show that the workers have ended.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return Task::runningCount() == 0 && !QDir(folder).entryList({u"*.frames"_s}, QDir::Files).isEmpty();
    }));
}

// Lightness runs from 0 to 255, so 128 splits it in half: a window colour of lightness 40 counts
// as dark, one of 240 as light.
bool paletteIsDark()
{
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// "Match System" follows the desktop's colour scheme from the start and through every change while
// the application runs; a chosen Light or Dark appearance stays as it is.
TEST_F(AppStateFixture, MatchSystemFollowsTheDesktopsColourSchemeLive)
{
    const struct {
        AppAppearance appearance;
        // Whether the palette is dark when the desktop is dark, then light, then says nothing.
        bool darkWhenDark;
        bool darkWhenLight;
    } cases[] = {
        {AppAppearance::system, true, false},
        {AppAppearance::light, false, false},
        {AppAppearance::dark, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.appearance).toStdString());
        defaults->setString(toRaw(c.appearance), u"appearance"_s);
        // The state owns the source, and this pointer clears itself when the source is destroyed.
        // It is also null if the launch never called the factory, which the assertion after
        // `build` catches.
        QPointer<FakeColorSchemeSource> desktop;
        AppState::Dependencies deps = dependencies();
        deps.makeColorSchemeSource = [&desktop] {
            auto source = std::make_unique<FakeColorSchemeSource>(DesktopColorScheme::dark);
            desktop = source.get();
            return source;
        };
        build(std::move(deps));
        ASSERT_TRUE(desktop);
        EXPECT_EQ(paletteIsDark(), c.darkWhenDark) << "at start";

        desktop->setColorScheme(DesktopColorScheme::light);
        EXPECT_EQ(paletteIsDark(), c.darkWhenLight);
        desktop->setColorScheme(DesktopColorScheme::dark);
        EXPECT_EQ(paletteIsDark(), c.darkWhenDark);
        desktop->setColorScheme(DesktopColorScheme::noPreference);
        // Qt sets this attribute while an explicit application palette is in force. It must
        // therefore be off for Match System without a preference and on for a chosen Light or
        // Dark.
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_SetPalette), c.appearance != AppAppearance::system)
            << "with no preference, Match System leaves the palette to the platform theme";

        state.reset();
        // The palette belongs to the application and outlives the state, so it is put back by
        // hand; otherwise the dark case would leak into later tests.
        applyAppearance(AppAppearance::system);
    }
}

// The callbacks are copied out first, since services and windows may hold them longer than the
// state lives. Afterwards each must return a neutral answer: the toggle makes no window call,
// closing is permitted and no microphone is preferred.
TEST_F(AppStateFixture, CallbacksInstalledByTheStateDoNothingOnceItIsGone)
{
    build();
    ChatViewModel* chat = state->chatViewModel();
    ASSERT_NE(chat, nullptr);
    const auto toggle = state->shortcuts().onChatToggle();
    const auto microphone = state->speech().preferredDeviceUID();
    state->settings().setMicrophoneUID(u"usb-mic"_s);
    // The callback was fetched before the setting changed, so this also shows that it reads the
    // current setting at each call.
    EXPECT_EQ(microphone(), std::optional<QString>(u"usb-mic"_s));
    const auto shouldClose = windows.callbacks.shouldClose;
    state.reset();
    // Drops the calls made by the launch and the teardown, so the final check sees only what the
    // stale callbacks cause.
    windows.calls.clear();

    toggle();
    EXPECT_TRUE(shouldClose());
    EXPECT_EQ(microphone(), std::nullopt);
    EXPECT_TRUE(windows.calls.isEmpty());
}

}  // namespace
