/*
 * Drives a SettingsViewModel over an AppState built by AppStateFixture and checks it from both
 * sides: what a call leaves in the settings store, keychain, repository or notes, and what the
 * view model then reports and signals. A fixture alters the base dependencies, builds the state
 * from them, then the view model, and takes the view model down first. Rows of a case table share
 * one store, so what a row leaves behind is the next row's starting point unless it is reset.
 * Model servers play scripted replies in this process, and later answers are awaited by running
 * the event loop. The last part adds an app lock with a scripted authenticator and sends deletions
 * through runUnlocked, the gate that asks the user before it runs an action.
 */
#include "appstate/AppStateFixture.h"

#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "chat/ChatViewModel.h"
#include "companion/CompanionViewModel.h"
#include "providers/ModelServerBrowser.h"
#include "store/ConversationRepository.h"
#include "support/FakeModelServer.h"
#include "support/LoopbackHttpServer.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/auth/FakeUserAuthenticator.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/LocalDataVault.h"
#include "support/Constants.h"
#include "providers/AIRequestRouter.h"
#include "store/InMemoryKeychainService.h"
#include "support/Cancellation.h"
#include "support/EventLoop.h"
#include "support/FileSizeLimit.h"
#include "support/Task.h"
#include "system/GlobalShortcutService.h"
#include "system/LaunchAtLoginService.h"
#include "system/NotificationService.h"

#include <QtTest/QSignalSpy>

#include <atomic>
#include <functional>
#include <ostream>
#include <stdexcept>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::processEventsUntil;

namespace {

// A view model over a test-host state whose keychain is in memory.
class SettingsViewModelTest : public AppStateFixture {
protected:
    // The order is fixed: the base class prepares first, the dependencies are changed before
    // build() takes them by move, and the view model comes last because it is constructed on
    // *state, which build() fills.
    void SetUp() override
    {
        AppStateFixture::SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        // This factory is what makes the cast in keychain() valid; a state built with another
        // keychain type would make that accessor throw.
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        build(std::move(deps));
        viewModel = std::make_unique<SettingsViewModel>(*state);
    }
    void TearDown() override
    {
        // The view model was constructed on *state, so it has to be gone before the base class
        // takes down its part.
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // A cast to a reference, so a keychain of another type ends the test with std::bad_cast
    // instead of handing out a null pointer. Tests use it to read and save items behind the view
    // model's back and to make operations fail.
    InMemoryKeychainService& keychain() { return dynamic_cast<InMemoryKeychainService&>(state->keychain()); }
    SettingsStore& settings() { return state->settings(); }

    // Held by pointer so that a test can drop it and make another one over a rebuilt state, as the
    // full-disk test does.
    std::unique_ptr<SettingsViewModel> viewModel;
};

// One setting of the General pane: a write through the view model, what the store and its key
// then hold, a change made on the store by someone else, and the view model's signal for it.
struct SettingCase {
    const char* name;
    std::function<void(SettingsViewModel&)> write;
    // Looks at the value twice, through the store's getter and through the repository's raw key,
    // so a setter that changes only one of the two fails the row.
    std::function<bool(SettingsStore&, SettingsRepository&)> stored;
    // Has to set a value that differs from the one `write` left; otherwise nothing changes and
    // there is no signal to count.
    std::function<void(SettingsStore&)> changeElsewhere;
    std::function<bool(const SettingsViewModel&)> seen;
    // Kept as a QMetaMethod so that one table can hold the signals of different settings and
    // QSignalSpy can be given the one of the row.
    QMetaMethod signal;
};

// Turns a pointer to a signal into its run-time description. As a template it takes signals
// whatever their parameters are, which a single pointer type in SettingCase could not.
template <typename Signal>
QMetaMethod methodOf(Signal signal)
{
    return QMetaMethod::fromSignal(signal);
}

TEST_F(SettingsViewModelTest, EveryGeneralSettingIsWrittenToTheStoreAndEveryStoreChangeReachesThePane)
{
    const std::vector<SettingCase> cases{
        {"menu bar icon", [](SettingsViewModel& vm) { vm.setShowMenuBarIcon(false); },
         [](SettingsStore& s, SettingsRepository& r) {
             // The second argument is the opposite of the value expected: true here, where false
             // must be stored, and false for reduceAnimation, where true must be. A key that was
             // never written therefore cannot pass by its fallback.
             return !s.showMenuBarIcon() && !r.boolValue(u"showMenuBarIcon"_s, true);
         },
         [](SettingsStore& s) { s.setShowMenuBarIcon(true); },
         [](const SettingsViewModel& vm) { return vm.showMenuBarIcon(); },
         methodOf(&SettingsViewModel::showMenuBarIconChanged)},
        {"appearance", [](SettingsViewModel& vm) { vm.setAppearance(AppAppearance::gallery); },
         [](SettingsStore& s, SettingsRepository& r) {
             // Enum settings are compared as stored text as well: gallery has to be kept as
             // "gallery", large as "large". A changed spelling fails here even while the store and
             // the view model still agree with each other.
             return s.appearance() == AppAppearance::gallery && r.string(u"appearance"_s) == u"gallery"_s;
         },
         [](SettingsStore& s) { s.setAppearance(AppAppearance::dark); },
         [](const SettingsViewModel& vm) { return vm.appearance() == AppAppearance::dark; },
         methodOf(&SettingsViewModel::appearanceChanged)},
        {"gallery backdrop", [](SettingsViewModel& vm) { vm.setGalleryBackdrop(u"tide-morning"_s); },
         [](SettingsStore& s, SettingsRepository& r) {
             return s.galleryBackdrop() == u"tide-morning"_s && r.string(u"galleryBackdrop"_s) == u"tide-morning"_s;
         },
         [](SettingsStore& s) { s.setGalleryBackdrop({}); },
         [](const SettingsViewModel& vm) { return vm.galleryBackdrop().isEmpty(); },
         methodOf(&SettingsViewModel::galleryBackdropChanged)},
        {"reduce animation", [](SettingsViewModel& vm) { vm.setReduceAnimation(true); },
         [](SettingsStore& s, SettingsRepository& r) {
             return s.reduceAnimation() && r.boolValue(u"reduceAnimation"_s, false);
         },
         [](SettingsStore& s) { s.setReduceAnimation(false); },
         [](const SettingsViewModel& vm) { return !vm.reduceAnimation(); },
         methodOf(&SettingsViewModel::reduceAnimationChanged)},
        {"text size", [](SettingsViewModel& vm) { vm.setChatTextSize(ChatTextSize::large); },
         [](SettingsStore& s, SettingsRepository& r) {
             return s.chatTextSize() == ChatTextSize::large && r.string(u"chatTextSize"_s) == u"large"_s;
         },
         [](SettingsStore& s) { s.setChatTextSize(ChatTextSize::small); },
         [](const SettingsViewModel& vm) { return vm.chatTextSize() == ChatTextSize::small; },
         methodOf(&SettingsViewModel::chatTextSizeChanged)},
        {"chat shortcut", [](SettingsViewModel& vm) { vm.setChatShortcut(ShortcutPreset::functionF13); },
         [](SettingsStore& s, SettingsRepository& r) {
             return s.chatShortcut() == ShortcutPreset::functionF13 && r.string(u"chatShortcut"_s) == u"functionF13"_s;
         },
         [](SettingsStore& s) { s.setChatShortcut(ShortcutPreset::controlSpace); },
         [](const SettingsViewModel& vm) { return vm.chatShortcut() == ShortcutPreset::controlSpace; },
         methodOf(&SettingsViewModel::chatShortcutChanged)},
        {"push-to-talk shortcut", [](SettingsViewModel& vm) { vm.setPushToTalkShortcut(ShortcutPreset::functionF13); },
         [](SettingsStore& s, SettingsRepository& r) {
             // This row depends on the one before it. The chat row first takes F13 and then moves
             // to controlSpace, which frees F13 for push to talk; with the rows swapped or the
             // chat left on F13, the picker would refuse the key and store nothing.
             return s.pushToTalkShortcut() == ShortcutPreset::functionF13
                    && r.string(u"pushToTalkShortcut"_s) == u"functionF13"_s;
         },
         [](SettingsStore& s) { s.setPushToTalkShortcut(ShortcutPreset::disabled); },
         [](const SettingsViewModel& vm) { return vm.pushToTalkShortcut() == ShortcutPreset::disabled; },
         methodOf(&SettingsViewModel::pushToTalkShortcutChanged)},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(*viewModel);
        EXPECT_TRUE(c.stored(settings(), settings().repository()));
        // Created after the view model's own write, so that only the change made directly on the
        // store is counted.
        QSignalSpy spy(viewModel.get(), c.signal);
        c.changeElsewhere(settings());
        // Exactly one: zero would leave the pane showing an old value, and two would mean that the
        // same change is announced twice.
        EXPECT_EQ(spy.count(), 1);
        EXPECT_TRUE(c.seen(*viewModel));
    }
}

TEST_F(SettingsViewModelTest, ThePaintingPickerShowsOnlyUnderTheGalleryAppearance)
{
    // Goes through the whole list of appearances rather than naming the others, so an appearance
    // added to the list is expected to hide the picker without a change here.
    for (AppAppearance appearance : allAppAppearances) {
        viewModel->setAppearance(appearance);
        EXPECT_EQ(viewModel->showsGalleryPicker(), appearance == AppAppearance::gallery) << toRaw(appearance).toStdString();
    }
    // The painting is chosen while whichever appearance came last in the list is active, then the
    // appearance moves to dark. The choice has to outlive that, so that returning to the gallery
    // finds the same painting.
    viewModel->setGalleryBackdrop(u"ember-field"_s);
    viewModel->setAppearance(AppAppearance::dark);
    EXPECT_EQ(settings().galleryBackdrop(), u"ember-field"_s) << "leaving the Gallery appearance keeps the painting";
}

TEST_F(SettingsViewModelTest, ChangingAShortcutRegistersBothHotKeysAgainAndShowsARefusal)
{
    // The registrar holds this list by reference, so assigning to it inside the loop changes which
    // names are turned down without installing another registrar. It answers true for a hot key
    // that is granted and false for one that is refused.
    QStringList refused;
    state->shortcuts().setRegistrar([&refused](const QString& name, ShortcutPreset) { return !refused.contains(name); });
    struct Case {
        const char* name;
        ShortcutPreset chat;
        ShortcutPreset pushToTalk;
        // The names the registrar turns down in this row; `registered` below lists those that must
        // be active afterwards. A disabled shortcut is in neither list, because it is not an error
        // and has nothing to register.
        QStringList refusedNames;
        QStringList registered;
        std::optional<QString> error;
    };
    // The presets carry Mac modifier names while the sentences use this platform's keys:
    // commandShiftSpace reads Ctrl+Shift+Space, and optionC reads Alt+C. A preset without a
    // refusal leaves no sentence, so the error is empty in the first two rows.
    const std::vector<Case> cases{
        {"both free", ShortcutPreset::optionSpace, ShortcutPreset::optionV, {}, {u"chat"_s, u"push-to-talk"_s}, {}},
        {"chat disabled", ShortcutPreset::disabled, ShortcutPreset::optionV, {}, {u"push-to-talk"_s}, {}},
        {"chat taken", ShortcutPreset::controlSpace, ShortcutPreset::optionV, {u"chat"_s}, {u"push-to-talk"_s},
         u"The chat shortcut, Ctrl+Space, could not be registered. Another app or your desktop may already use it."_s},
        {"push-to-talk taken", ShortcutPreset::optionSpace, ShortcutPreset::functionF13, {u"push-to-talk"_s},
         {u"chat"_s},
         u"The push-to-talk shortcut, F13, could not be registered. Another app or your desktop may already use it."_s},
        // Each refusal once, the chat's first.
        {"both taken", ShortcutPreset::commandShiftSpace, ShortcutPreset::optionC, {u"chat"_s, u"push-to-talk"_s}, {},
         u"The chat shortcut, Ctrl+Shift+Space, could not be registered. Another app or your desktop may already use "
         u"it.\nThe push-to-talk shortcut, Alt+C, could not be registered. Another app or your desktop may already "
         u"use it."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before either shortcut is written, since each write registers both hot keys again
        // and would otherwise meet the previous row's refusals.
        refused = c.refusedNames;
        viewModel->setChatShortcut(c.chat);
        // Starts after the chat shortcut is set, so the signal of that first registration is not
        // counted along with the second.
        QSignalSpy told(viewModel.get(), &SettingsViewModel::shortcutErrorChanged);
        viewModel->setPushToTalkShortcut(c.pushToTalk);
        // One signal for each registration, even when the text stays the same. In "chat disabled"
        // push to talk is already optionV from the row before and there is no error before or
        // after, yet the signal is still expected once.
        EXPECT_EQ(told.count(), 1);
        // registered() is a QMap, so its keys come sorted, with "chat" ahead of "push-to-talk"
        // whatever the order of registration. The expected lists are written in that order.
        EXPECT_EQ(state->shortcuts().registered().keys(), c.registered);
        EXPECT_EQ(viewModel->shortcutError(), c.error);
        EXPECT_EQ(settings().chatShortcut(), c.chat) << "a refused preset stays stored";
    }
}

// One key cannot serve both shortcuts: a picker refuses the other one's key with a sentence and
// stores nothing, and a pair stored before that collides keeps the chat key and says why push to
// talk is off.
TEST_F(SettingsViewModelTest, AKeyTheOtherShortcutUsesIsRefusedAndAStoredCollisionKeepsTheChatKey)
{
    struct Case {
        const char* name;
        bool chatPicker;  // which picker chooses
        ShortcutPreset chosen;
        // What the picker's setter returns: the sentence to show when the key is refused, or
        // nullopt when the choice was accepted and stored.
        std::optional<QString> refusal;
        ShortcutPreset chatAfter;
        ShortcutPreset pushToTalkAfter;
    };
    // Each case starts from the defaults: chat Ctrl+Shift+Space, push to talk Alt+C.
    const Case cases[] = {
        {"push to talk takes the chat key", false, ShortcutPreset::commandShiftSpace,
         u"Ctrl+Shift+Space already shows or hides Lumaret. Choose another key for push to talk."_s,
         ShortcutPreset::commandShiftSpace, ShortcutPreset::optionC},
        {"chat takes the push-to-talk key", true, ShortcutPreset::optionC,
         u"Alt+C is already the push-to-talk shortcut. Choose another key to show or hide Lumaret, or change push to "
         u"talk first."_s,
         ShortcutPreset::commandShiftSpace, ShortcutPreset::optionC},
        {"a free key", false, ShortcutPreset::functionF13, std::nullopt, ShortcutPreset::commandShiftSpace,
         ShortcutPreset::functionF13},
        {"the same key, chosen again", true, ShortcutPreset::commandShiftSpace, std::nullopt,
         ShortcutPreset::commandShiftSpace, ShortcutPreset::optionC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written on the store and not through the pickers, because the store takes a pair as it
        // is given. Through the pickers, the reset itself could be refused when it passes through
        // a moment where both shortcuts have the same key.
        settings().setChatShortcut(ShortcutPreset::commandShiftSpace);
        settings().setPushToTalkShortcut(ShortcutPreset::optionC);
        const std::optional<QString> refusal =
            c.chatPicker ? viewModel->setChatShortcut(c.chosen) : viewModel->setPushToTalkShortcut(c.chosen);
        // A key is compared with the other shortcut's key, not with the picker's own. With chat on
        // Ctrl+Shift+Space, push to talk choosing that key gets the sentence and stays on optionC,
        // while chat choosing it again gets nullopt and stays as it was.
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(settings().chatShortcut(), c.chatAfter);
        EXPECT_EQ(settings().pushToTalkShortcut(), c.pushToTalkAfter);
    }
    // "Disabled" is no key: both may be off.
    EXPECT_EQ(viewModel->setChatShortcut(ShortcutPreset::disabled), std::nullopt);
    // The chat shortcut is already disabled at this point, so this is the same preset on both
    // sides. It must be exempt from the comparison, or a user could switch off only one of the two
    // shortcuts.
    EXPECT_EQ(viewModel->setPushToTalkShortcut(ShortcutPreset::disabled), std::nullopt);
    EXPECT_EQ(settings().pushToTalkShortcut(), ShortcutPreset::disabled);

    // A pair stored by an earlier version, both Alt+V.
    settings().setChatShortcut(ShortcutPreset::optionV);
    // The store does not check for collisions, which is how a pair like this can exist at all; the
    // conflict is resolved when the shortcuts are applied.
    settings().setPushToTalkShortcut(ShortcutPreset::optionV);
    state->applyShortcuts();
    // The whole map is compared, so this also shows that push to talk is missing from it and that
    // the chat keeps the key.
    EXPECT_EQ(state->shortcuts().registered(), (QMap<QString, ShortcutPreset>{{u"chat"_s, ShortcutPreset::optionV}}));
    const QString off = u"The push-to-talk shortcut, Alt+V, is off: the chat shortcut already uses that key."_s;
    EXPECT_EQ(viewModel->shortcutError(), off);
    // The same sentence goes to the companion's bubble, where it can be read without the settings
    // window being open.
    EXPECT_EQ(state->companionViewModel().bubbleText(), off);
    // Only the registration is held back. Since the choice is kept, push to talk can have its key
    // again once the chat shortcut moves to another one.
    EXPECT_EQ(settings().pushToTalkShortcut(), ShortcutPreset::optionV) << "the stored choice stays";
}

// Showing the AI pane again while its questions to the model server are unanswered asks nothing
// new: one model list and one capability question in flight; once answered, it asks again.
TEST_F(SettingsViewModelTest, AQuestionOfTheAIPaneStillInFlightIsNotAskedAgain)
{
    using Reply = TestSupport::FakeModelServer::Reply;
    using Endpoint = TestSupport::FakeModelServer::Endpoint;
    // Both replies are scripted before the server starts, so no question can reach it without its
    // held-back answer being ready.
    TestSupport::FakeModelServer server;
    Reply list = Reply::whole(200, R"({"data":[{"id":"llama3.2:3b"}]})");
    // Holds the reply back before any part of it is sent, until releaseStalls(). Without this the
    // first answer could arrive between two rounds of the loop below, and asking again would then
    // be correct.
    list.stallBefore = 0;
    Reply show = Reply::whole(200, R"({"capabilities":["completion","tools"]})");
    show.stallBefore = 0;
    server.script(Endpoint::modelList, list);
    server.script(Endpoint::ollamaShow, show);
    server.start();
    settings().setBaseURLString(server.baseURL());
    settings().setModel(u"llama3.2:3b"_s);

    // Three showings make six calls, of which two may become requests: the first model list and
    // the first capability question.
    for (int appearance = 0; appearance < 3; ++appearance) {
        viewModel->refreshModelChoices();
        viewModel->refreshCapabilitySummary();
    }
    // Waits until both questions have reached the server before letting the answers go, so that
    // the repeated calls are known to have met unanswered ones.
    ASSERT_TRUE(processEventsUntil([&] {
        return server.received(Endpoint::modelList) >= 1 && server.received(Endpoint::ollamaShow) >= 1;
    }));
    server.releaseStalls();
    // Waits for every task to end and not just for the first answer; a duplicate request sent late
    // would otherwise be counted too late to be noticed.
    ASSERT_TRUE(processEventsUntil([&] { return Task::runningCount() == 0; }));
    EXPECT_EQ(server.received(Endpoint::modelList), 1);
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 1);
    EXPECT_EQ(viewModel->browser().state().kind, ModelServerBrowser::State::Kind::found);
    // The scripted capabilities contain "tools" but not "vision", hence the two halves of the
    // line: tools allow searching and abilities, and the absence of vision means no images.
    EXPECT_EQ(viewModel->modelCapabilitySummary(), u"Can search the web & use abilities \u00B7 can't see images"_s);

    viewModel->refreshModelChoices();
    viewModel->refreshCapabilitySummary();
    ASSERT_TRUE(processEventsUntil([&] { return Task::runningCount() == 0; }));
    // Two in total, one from each round. What holds back a repeated question is the one in flight,
    // not a remembered answer, so a later showing sees changes on the server.
    EXPECT_EQ(server.received(Endpoint::modelList), 2);
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 2);
}

// A login item in memory whose changes can be refused.
struct FakeLoginItem {
    bool registered = false;
    // While set, registering and unregistering both return this text and leave `registered` alone.
    // An empty value means that the change succeeded.
    std::optional<QString> failure;
    // Reported separately from a refused change: it says that the place the application runs from
    // is unsuitable, even though the item itself would accept the registration.
    std::optional<QString> locationProblem;

    // The callbacks capture `this`, so they read the fields at the moment of the call: a test can
    // change a field after setBackend() and the service sees it. For the same reason the item must
    // stay in place for as long as the service may use the backend.
    LaunchAtLoginService::Backend backend()
    {
        LaunchAtLoginService::Backend b;
        b.isRegistered = [this] { return registered; };
        b.registerItem = [this]() -> std::optional<QString> {
            if (!failure)
                registered = true;
            return failure;
        };
        b.unregisterItem = [this]() -> std::optional<QString> {
            if (!failure)
                registered = false;
            return failure;
        };
        b.locationProblem = [this] { return locationProblem; };
        return b;
    }
};

TEST_F(SettingsViewModelTest, TheLaunchAtLoginSwitchShowsWhatTheLoginItemReports)
{
    struct Case {
        const char* name;
        std::optional<QString> failure;
        std::optional<QString> locationProblem;
        bool on;
        std::optional<QString> message;
    };
    // The second row has no failure, so the item would have accepted the change. The switch still
    // stays off, because a location problem alone is enough to stop it.
    const std::vector<Case> cases{
        {"accepted", {}, {}, true, {}},
        {"read-only volume", {}, u"read-only volume"_s, false,
         u"Lumaret is on a drive that can be disconnected or is read-only, so its autostart entry cannot count on "
         u"finding it at login. Install Lumaret on this computer's own disk and open it from there."_s},
        {"write refused", u"Permission denied"_s, {}, false, u"Launch at Login could not be changed: Permission denied"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLoginItem item{false, c.failure, c.locationProblem};
        state->launchAtLogin().setBackend(item.backend());
        // Makes the service read this row's item before the switch is used, so each row starts
        // from off and not from what the last item reported.
        state->launchAtLogin().refresh();
        QSignalSpy told(viewModel.get(), &SettingsViewModel::launchAtLoginChanged);
        viewModel->setLaunchAtLogin(true);
        EXPECT_EQ(viewModel->launchAtLoginOn(), c.on);
        EXPECT_EQ(viewModel->launchAtLoginMessage(), c.message);
        // A signal is due when the switch or the message changed. "accepted" turns the switch on;
        // the other two leave it off but bring a message. The right side is therefore false in all
        // three rows, and a signal is required in each.
        EXPECT_EQ(told.isEmpty(), !c.on && !c.message);
        EXPECT_FALSE(viewModel->showsOpenLoginItems()) << "this desktop has no login-items page to open";
        // Switches off through this row's item while it still exists; the next row brings its own
        // item and backend.
        viewModel->setLaunchAtLogin(false);
    }
}

// A message belongs to the state it was written about. A refresh that finds the item still off
// keeps it, because the user's attempt is still unanswered; one that finds it on drops it, since
// the text would contradict the switch.
TEST_F(SettingsViewModelTest, AMessageAboutTheLoginItemGoesWhenARefreshFindsAnotherState)
{
    FakeLoginItem item{false, u"Permission denied"_s, {}};
    state->launchAtLogin().setBackend(item.backend());
    viewModel->setLaunchAtLogin(true);
    ASSERT_TRUE(viewModel->launchAtLoginMessage());
    state->launchAtLogin().refresh();
    EXPECT_TRUE(viewModel->launchAtLoginMessage()) << "the state is still the one the message was about";
    item.registered = true;  // turned on by other means while the window was closed
    // The route the window takes when it is shown. It asks the login item again, so a change made
    // outside the application appears without the switch being touched.
    viewModel->refreshOnAppear();
    EXPECT_TRUE(viewModel->launchAtLoginOn());
    EXPECT_FALSE(viewModel->launchAtLoginMessage());
}

TEST_F(SettingsViewModelTest, TheNotificationRowsFollowTheStatus)
{
    using Status = NotificationService::AuthorizationStatus;
    using Rows = SettingsViewModel::NotificationRows;
    // Five statuses give three texts and three row layouts. Provisional and ephemeral permission
    // count as allowed, so extra rows appear in just two cases: when the user was not asked yet,
    // and when the answer was no.
    const std::vector<std::tuple<Status, QString, Rows>> cases{
        {Status::authorized, u"Allowed"_s, Rows::none},     {Status::provisional, u"Allowed"_s, Rows::none},
        {Status::ephemeral, u"Allowed"_s, Rows::none},      {Status::notDetermined, u"Not requested"_s, Rows::notDetermined},
        {Status::denied, u"Off"_s, Rows::denied},
    };
    for (const auto& [status, text, rows] : cases) {
        // No events are processed between setting the status and reading the text, so the view
        // model has to work from the current status at the time of the call.
        state->notifications().setStatus(status);
        EXPECT_EQ(viewModel->notificationValueText(), text);
        EXPECT_EQ(viewModel->notificationRows(), rows);
    }
}

TEST_F(SettingsViewModelTest, AllowingNotificationsBringsTheApplicationForwardAndStoresTheAnswer)
{
    // The state in which the user can still be asked. It is set before the spy exists, so the
    // signal awaited below can only come from the answer.
    state->notifications().setStatus(NotificationService::AuthorizationStatus::notDetermined);
    QSignalSpy told(viewModel.get(), &SettingsViewModel::notificationStatusChanged);
    viewModel->allowNotifications();
    // The answer arrives through the event loop, not before allowNotifications() returns, so the
    // text may be read only after the signal.
    ASSERT_TRUE(processEventsUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(viewModel->notificationValueText(), u"Allowed"_s);
    // Looks for the activation in the calls the fixture's window double recorded. At least one is
    // enough; the test does not fix how often the application is brought forward.
    EXPECT_GE(windows.calls.count(u"activateApplication"_s), 1);
}

TEST_F(SettingsViewModelTest, ARequestedTabIsSelectedOnceAndCleared)
{
    EXPECT_EQ(viewModel->selectedTab(), SettingsTab::general);
    viewModel->applyRequestedTab();
    EXPECT_EQ(viewModel->selectedTab(), SettingsTab::general) << "no request, no change";

    state->setRequestedSettingsTab(SettingsTab::ai);
    viewModel->refreshOnAppear();
    EXPECT_EQ(viewModel->selectedTab(), SettingsTab::ai);
    // A request is used up when it is applied. If it stayed, the next showing of the window would
    // pull the user back to that tab.
    EXPECT_FALSE(state->requestedSettingsTab());

    QSignalSpy written(viewModel.get(), &SettingsViewModel::selectedTabChanged);
    state->setRequestedSettingsTab(SettingsTab::ai);
    viewModel->applyRequestedTab();
    // The AI tab is already selected here. The request is still consumed, as the next check shows,
    // but the selection is not written again and nothing is signalled.
    EXPECT_TRUE(written.isEmpty()) << "a request for the tab shown does not write the selection";
    EXPECT_FALSE(state->requestedSettingsTab());
}

TEST_F(SettingsViewModelTest, TheKeyIsReadAtEveryAppearanceAndSavedTrimmed)
{
    EXPECT_FALSE(viewModel->apiKeyStored());
    // Saved straight into the keychain, so the view model can learn of it only by reading again
    // when the pane appears.
    keychain().save(u"sk-stored"_s, AIRequestRouter::apiKeyAccount());
    viewModel->refreshOnAppear();
    EXPECT_TRUE(viewModel->apiKeyStored());
    EXPECT_EQ(viewModel->apiKeyDraft(), u"sk-stored"_s);

    viewModel->setAPIKeyDraft(u"  sk-new\n"_s);
    viewModel->saveAPIKey();
    // Only the stored copy is trimmed: the two leading spaces and the line break go, leaving
    // "sk-new".
    EXPECT_EQ(keychain().read(AIRequestRouter::apiKeyAccount()), u"sk-new"_s);
    EXPECT_EQ(viewModel->apiKeyDraft(), u"  sk-new\n"_s) << "the field keeps what was typed";

    // Trims to nothing, and an empty key is treated as removing the key: the keychain item is
    // deleted and not replaced by an empty one. This is also how the user clears a key.
    viewModel->setAPIKeyDraft(u" \n\t"_s);
    viewModel->saveAPIKey();
    EXPECT_FALSE(keychain().read(AIRequestRouter::apiKeyAccount()));
    EXPECT_FALSE(viewModel->apiKeyStored());
    EXPECT_EQ(viewModel->apiKeyDraft(), u" \n\t"_s);
}

TEST_F(SettingsViewModelTest, AKeychainFailureLeavesTheKeyStateAsItWas)
{
    keychain().save(u"sk-stored"_s, AIRequestRouter::apiKeyAccount());
    viewModel->loadAPIKeyState();
    // The empty draft below makes saveAPIKey() delete the item, so a failing delete is the error
    // it meets. The key is then still in the keychain, and apiKeyStored() must go on saying so.
    keychain().setFailure(KeychainError::deleteFailed(-1));
    viewModel->setAPIKeyDraft({});
    viewModel->saveAPIKey();
    EXPECT_TRUE(viewModel->apiKeyStored());
    // Now reading fails. A failed read says nothing about whether a key exists, so neither the
    // stored flag nor the text being typed may be replaced by an empty answer.
    keychain().setFailure(KeychainError::readFailed(-1));
    viewModel->setAPIKeyDraft(u"typed"_s);
    viewModel->loadAPIKeyState();
    EXPECT_TRUE(viewModel->apiKeyStored());
    EXPECT_EQ(viewModel->apiKeyDraft(), u"typed"_s);
}

TEST_F(SettingsViewModelTest, TheCurrentSourceIsDescribedFromTheRouter)
{
    struct Case {
        const char* name;
        QString baseURL;
        QString model;
        bool privateCloud;
        QString symbol;
        QString modelLine;
        QString privacy;
    };
    // The expected model lines pass through the router's own display function, so the rows check
    // which model is named and do not depend on how its name is spelled out.
    const auto shown = [](const QString& model) { return AIRequestRouter::modelDisplayName(model); };
    // The host decides the wording and the scheme refines it. localhost is this computer;
    // studio.local is a machine on the network, shown as "studio", with "unencrypted" added for
    // http only; api.example.com is a service, shown as "example.com".
    const std::vector<Case> cases{
        {"nothing set up", {}, {}, false, u"questionmark.circle"_s, u"No model yet"_s,
         u"Set up a model below to get started."_s},
        {"this computer", u"http://localhost:11434/v1"_s, u"llama3.2:3b"_s, false, u"laptopcomputer"_s,
         shown(u"llama3.2:3b"_s), u"Running on this computer"_s},
        {"network over http", u"http://studio.local:1234/v1"_s, u"qwen2.5:7b"_s, false, u"desktopcomputer"_s,
         shown(u"qwen2.5:7b"_s), u"Running on studio, unencrypted on your network"_s},
        {"network over https", u"https://studio.local:1234/v1"_s, u"qwen2.5:7b"_s, false, u"desktopcomputer"_s,
         shown(u"qwen2.5:7b"_s), u"Running on studio, on your network"_s},
        {"own service", u"https://api.example.com/v1"_s, u"gpt-4o"_s, false, u"cloud"_s, shown(u"gpt-4o"_s),
         u"Your own AI service at example.com. Not private: whoever runs it can read what you send."_s},
        {"private cloud", {}, {}, true, u"cloud.fill"_s,
         u"Private cloud \u00B7 "_s + shown(state->router().privateCloudModel()),
         u"Encrypted on this computer to a sealed server whose hardware this computer checked first."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four settings are written for each row, the empty ones too. Otherwise the private
        // cloud row would still carry the address and the model of the service row before it.
        settings().setBaseURLString(c.baseURL);
        settings().setModel(c.model);
        settings().setHostedChatEnabled(c.privateCloud);
        settings().setHostedRelayEncrypted(c.privateCloud);
        EXPECT_EQ(viewModel->sourceSymbolName(), c.symbol);
        EXPECT_EQ(viewModel->currentModelLine(), c.modelLine);
        EXPECT_EQ(viewModel->privacyDescription(), c.privacy);
    }
}

TEST_F(SettingsViewModelTest, ChoosingAModelOnAnotherComputerWritesItsAddressAndName)
{
    struct Case {
        ModelServerApp app;
        QString typed;
        QString address;
        QString providerName;
    };
    for (const Case& c : {Case{ModelServerApp::lmStudio, u"studio-2"_s, u"http://studio-2.local:1234/v1"_s,
                               u"LM Studio on studio-2"_s},
                          Case{ModelServerApp::other, u"den-box"_s, u"http://den-box.local:8080/v1"_s,
                               u"Something else on den-box"_s}}) {
        // Switched on first in each round, so that finding it off afterwards is the work of
        // useChosenServer(): choosing a model on another computer also leaves the private cloud.
        settings().setHostedChatEnabled(true);
        viewModel->setOtherComputerApp(c.app);
        viewModel->setOtherComputerName(c.typed);
        viewModel->useChosenServer(u"qwen2.5:7b"_s);
        EXPECT_FALSE(settings().hostedChatEnabled());
        EXPECT_EQ(settings().baseURLString(), c.address);
        EXPECT_EQ(settings().providerName(), c.providerName);
        EXPECT_EQ(settings().model(), u"qwen2.5:7b"_s);
    }

    // A name that gives no address still writes the model, and keeps the address and the name.
    viewModel->setOtherComputerName(u"   "_s);
    // Spaces alone count as no name. The address and the provider name left by the last round,
    // den-box, must survive, while the model is still taken.
    viewModel->useChosenServer(u"llama3.2:1b"_s);
    EXPECT_EQ(settings().baseURLString(), u"http://den-box.local:8080/v1"_s);
    EXPECT_EQ(settings().providerName(), u"Something else on den-box"_s);
    EXPECT_EQ(settings().model(), u"llama3.2:1b"_s);
}

TEST_F(SettingsViewModelTest, UsingThisComputerWhileTheRuntimeIsNotReadyOnlySwitchesThePrivateCloudOff)
{
    settings().setHostedChatEnabled(true);
    settings().setBaseURLString(u"http://studio.local:11434/v1"_s);
    settings().setModel(u"qwen2.5:7b"_s);
    // While the model is being downloaded there is neither a usable address nor a model to switch
    // to, so the earlier server stays configured and only the private cloud goes off.
    state->localModel().setPhase(LocalModelService::Phase::of(LocalModelService::Phase::Kind::downloadingModel));
    viewModel->useThisMac();
    EXPECT_FALSE(settings().hostedChatEnabled());
    EXPECT_EQ(settings().baseURLString(), u"http://studio.local:11434/v1"_s);
    EXPECT_EQ(settings().model(), u"qwen2.5:7b"_s);

    // The ready phase carries the name of the model the runtime serves, and useThisMac() takes
    // that name for the model setting.
    state->localModel().setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    viewModel->useThisMac();
    // The runtime's address: the fixture's closed port, so nothing on this machine is asked.
    EXPECT_EQ(settings().baseURLString(), state->localModel().chatBaseURL());
    // 11434 is Ollama's usual port, where a real server could be running on the machine that runs
    // the tests.
    EXPECT_NE(QUrl(settings().baseURLString()).port(), 11434);
    EXPECT_EQ(settings().model(), u"llama3.2:3b"_s);
    EXPECT_EQ(settings().providerName(), u"This computer"_s);
}

TEST_F(SettingsViewModelTest, ThePrivateCloudIsTurnedBackOnOnlyWhenNothingKeepsItOff)
{
    settings().setHostedRelayEncrypted(true);
    settings().setHostedChatEnabled(false);
    // A complete address and model of the user's own. Turning the private cloud on would redirect
    // chats that the user chose to send elsewhere, so the retry has to leave them alone.
    settings().setBaseURLString(u"https://api.example.com/v1"_s);
    settings().setModel(u"gpt-4o"_s);
    viewModel->retryPrivateCloud();
    EXPECT_FALSE(settings().hostedChatEnabled()) << "the user's own service keeps it off";

    settings().setBaseURLString({});
    settings().setModel({});
    // A remembered refusal is not one of the things that keep the private cloud off: asking to
    // retry means trying again, so it is cleared along with switching on.
    state->router().setLastEnclaveRefusal(u"The server's proof did not verify."_s);
    viewModel->retryPrivateCloud();
    EXPECT_TRUE(settings().hostedChatEnabled());
    EXPECT_FALSE(state->router().lastEnclaveRefusal()) << "the refused proof is forgotten";
}

TEST_F(SettingsViewModelTest, WithoutAModelOrAnAddressThereIsNoCapabilitySummary)
{
    settings().setBaseURLString(u"http://localhost:11434/v1"_s);
    // An address alone is not enough, as the capability question is about a particular model. The
    // result is checked without waiting, because no answer is expected.
    settings().setModel({});
    viewModel->refreshCapabilitySummary();
    EXPECT_FALSE(viewModel->modelCapabilitySummary());
}

TEST_F(SettingsViewModelTest, TheServerInUseIsFoundByHostIgnoringCase)
{
    // Only the host takes part in the comparison: the address has a scheme, a port and a path,
    // while the names asked about below have none of them.
    settings().setBaseURLString(u"http://Studio.local:11434/v1"_s);
    EXPECT_TRUE(viewModel->isServerInUse(u"studio.LOCAL"_s));
    EXPECT_FALSE(viewModel->isServerInUse(u"other.local"_s));
    // Three addresses without a host: plain text, a bare path and an empty string.
    for (const QString& unusable : {u"not a url at all"_s, u"/v1/models"_s, QString()}) {
        settings().setBaseURLString(unusable);
        EXPECT_FALSE(viewModel->isServerInUse(u"studio.local"_s)) << unusable.toStdString();
        // The edge case: an address without a host and an empty name would be equal if the two
        // were simply compared, and a server that does not exist would be shown as in use.
        EXPECT_FALSE(viewModel->isServerInUse(QString())) << unusable.toStdString();
    }
}

}  // namespace

namespace {

// Another computer's model server as the search finds it: a model list, or an error status.
class ModelListServer {
public:
    // The route is added before the server starts, so the first request finds it. Status and body
    // are copied into the handler, which goes on answering after the constructor's parameters are
    // gone.
    explicit ModelListServer(int status, std::string body)
    {
        m_http.get("/v1/models", [status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
        m_http.start();
    }
    // A complete address with scheme and port, which the tests type into the field for the other
    // computer's name.
    QString address() const { return m_http.baseUrl().toString(); }

private:
    TestSupport::LoopbackHttpServer m_http;
};

TEST_F(SettingsViewModelTest, FindingModelsOnAnotherComputerUsesTheFirstItLists)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<QString> used;
    };
    // The server lists qwen2.5:7b first, yet llama3.2:3b is expected: "first" refers to the sorted
    // list, not to the order of the server's answer. The other two rows expect no model, so the
    // earlier settings must stand.
    const Case cases[] = {
        {"two models: the first in order", 200, R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"}]})",
         u"llama3.2:3b"_s},
        {"an empty list changes nothing", 200, R"({"data":[]})", std::nullopt},
        {"a failing server changes nothing", 500, "{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable model name and the private cloud switched on, so that "changes nothing"
        // can be told from a value left by the previous row.
        settings().setModel(u"before"_s);
        settings().setHostedChatEnabled(true);
        ModelListServer server(c.status, c.body);
        viewModel->setOtherComputerApp(ModelServerApp::lmStudio);
        // What is typed here is a full address and not a name, so it is used as given, with only
        // /v1 added, and appears whole in the provider name.
        viewModel->setOtherComputerName(server.address());
        viewModel->findModels();
        EXPECT_EQ(viewModel->browser().appHint(), u"LM Studio"_s);
        // Idle is excluded as well as searching, so a search that has not begun is not mistaken
        // for one that has finished.
        ASSERT_TRUE(processEventsUntil([&] {
            return viewModel->browser().state().kind != ModelServerBrowser::State::Kind::searching
                && viewModel->browser().state().kind != ModelServerBrowser::State::Kind::idle;
        }));
        // One more round of events for whatever the finished search has queued. In the rows where
        // nothing should change there is no later sign to wait for, so the settings are read only
        // after this.
        QCoreApplication::processEvents();
        EXPECT_EQ(settings().model(), c.used.value_or(u"before"_s));
        // Finding a model is what switches the private cloud off; an empty list or an error must
        // leave the user with the source they had.
        EXPECT_EQ(settings().hostedChatEnabled(), !c.used.has_value());
        if (c.used) {
            EXPECT_EQ(settings().baseURLString(), server.address() + u"/v1"_s);
            EXPECT_EQ(settings().providerName(), u"LM Studio on "_s + server.address());
        }
    }

    // A name that gives no address asks nothing.
    viewModel->setOtherComputerName(u"   "_s);
    // Compared as a whole with the state after the call and without processing events, so even a
    // short step into searching would be noticed.
    const ModelServerBrowser::State before = viewModel->browser().state();
    viewModel->findModels();
    EXPECT_EQ(viewModel->browser().state(), before);
}

TEST_F(SettingsViewModelTest, TheConnectionTestReportsSuccessOrTheServicesMessage)
{
    TestSupport::FakeModelServer server;
    using Reply = TestSupport::FakeModelServer::Reply;
    // Replies for one endpoint are handed out in the order they are scripted: the first connection
    // test gets the whole answer with status 200, the second gets the 401 below.
    server.script(TestSupport::FakeModelServer::Endpoint::chatCompletions,
                  Reply::whole(200, TestSupport::FakeModelServer::openAIWhole("ok")));
    server.script(TestSupport::FakeModelServer::Endpoint::chatCompletions,
                  Reply::whole(401, R"({"error":{"message":"bad key"}})"));
    server.start();
    settings().setBaseURLString(server.baseURL());
    settings().setModel(u"gpt-test"_s);
    // Only typed, not saved. The test must save it first, or the request would go out with the key
    // from before.
    viewModel->setAPIKeyDraft(u"  sk-test  "_s);

    using Kind = SettingsViewModel::ConnectionTestState::Kind;
    viewModel->testConnection();
    // Checked before any events run: the testing state has to be there as soon as the call
    // returns, so that the pane can show that something is going on.
    EXPECT_EQ(viewModel->connectionTest().kind, Kind::testing);
    EXPECT_TRUE(viewModel->apiKeyStored()) << "the key is saved before the test";
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->connectionTest().kind != Kind::testing; }));
    EXPECT_EQ(viewModel->connectionTest().kind, Kind::success);
    ASSERT_FALSE(server.requests().empty());
    // "  sk-test  " was typed, so the header shows that the request used the trimmed key.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-test");

    viewModel->testConnection();
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->connectionTest().kind != Kind::testing; }));
    EXPECT_EQ(viewModel->connectionTest().kind, Kind::failure);
    // Only the presence of a message is required; its wording is not fixed here.
    EXPECT_FALSE(viewModel->connectionTest().message.isEmpty());
}

TEST_F(SettingsViewModelTest, ReplacingTheIdentifiersRunsOnceAtATimeAndSaysWhatHappened)
{
    struct Case {
        const char* name;
        // Four ways to end: nullopt when everything was replaced, a text naming what was left
        // alone, an ordinary exception, and CancelledError. The two exceptions must lead to
        // different notices, because a stopped run is not a failed one.
        std::function<std::optional<QString>()> rotation;
        QString notice;
    };
    const Case cases[] = {
        {"all replaced", [] { return std::nullopt; }, u"Replaced. Lumaret looks like a new install to every service."_s},
        {"something left alone", [] { return u"The hosted service could not be reached; try again later."_s; },
         u"The hosted service could not be reached; try again later."_s},
        {"the replacement failed",
         []() -> std::optional<QString> { throw std::runtime_error("the keychain is gone"); },
         u"The identifiers could not be replaced. Try again in a moment."_s},
        {"the replacement was stopped", []() -> std::optional<QString> { throw CancelledError(); },
         u"Replacing the identifiers was stopped before it finished. Try again."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the rotation may run on another thread than the one that reads the count.
        std::atomic<int> runs = 0;
        // Captures `runs` and the row by reference. The wait further down, until no reset is
        // running, keeps both in scope for as long as the rotation can use them.
        viewModel->setIdentifierRotation([&](std::stop_token) {
            ++runs;
            return c.rotation();
        });
        viewModel->resetIdentifiers();
        // True straight after the call, before the event loop runs; this is what lets the second
        // call recognise that one is already under way.
        EXPECT_TRUE(viewModel->isResettingIdentifiers());
        viewModel->resetIdentifiers();  // dropped while the first runs
        ASSERT_TRUE(processEventsUntil([&] { return !viewModel->isResettingIdentifiers(); }));
        // Two calls, one run: the second is dropped, not queued, since a queued one would replace
        // the new identifiers again.
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(viewModel->identityResetNotice(), c.notice);
    }
}

TEST_F(SettingsViewModelTest, DeletingAllChatsLeavesOneNewConversation)
{
    ChatViewModel* chat = state->chatViewModel();
    ASSERT_NE(chat, nullptr);
    ConversationRepository& repository = *state->repository();
    const TextSealer& sealer = repository.context().sealer();
    for (const QString& title : {u"Garden"_s, u"Trip"_s}) {
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, clock.now());
        conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title, clock.now(),
                                                 MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
        repository.context().insert(conversation);
    }
    repository.save();
    ASSERT_EQ(chat->conversationSummaries().size(), 2);
    // Starts the deletion from a ghost chat, to see that it too is left behind and that the view
    // returns to an ordinary conversation.
    chat->newGhostChat();
    ASSERT_TRUE(chat->isGhost());

    viewModel->deleteAllChats();
    EXPECT_FALSE(chat->isGhost());
    EXPECT_TRUE(chat->conversationSummaries().isEmpty());
    EXPECT_TRUE(chat->messages().isEmpty());
    // There is a current conversation although the summaries are empty: the new one has no
    // messages and is not listed.
    EXPECT_TRUE(chat->currentConversationID().has_value());
}

TEST_F(SettingsViewModelTest, TheCapabilityLineComesFromTheServerForTheModelStillChosen)
{
    TestSupport::FakeModelServer server;
    using Reply = TestSupport::FakeModelServer::Reply;
    using Endpoint = TestSupport::FakeModelServer::Endpoint;
    // Three answers for three rows, in the order in which they are asked: tools only, vision only,
    // then a failure.
    server.script(Endpoint::ollamaShow, Reply::whole(200, R"({"capabilities":["completion","tools"]})"));
    server.script(Endpoint::ollamaShow, Reply::whole(200, R"({"capabilities":["completion","vision"]})"));
    server.script(Endpoint::ollamaShow, Reply::whole(500, "{}"));
    server.start();
    settings().setBaseURLString(server.baseURL());
    settings().setModel(u"llama3.2:3b"_s);

    struct Case {
        const char* name;
        std::optional<QString> line;
    };
    const Case cases[] = {
        {"tools, no vision", u"Can search the web & use abilities \u00B7 can't see images"_s},
        {"vision, no tools", u"Can't search or use abilities \u00B7 sees images"_s},
        {"no answer", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembers the count so that the wait below ends with this row's request and not with one
        // left from the row before.
        const int before = server.received(Endpoint::ollamaShow);
        viewModel->refreshCapabilitySummary();
        ASSERT_TRUE(processEventsUntil([&] { return server.received(Endpoint::ollamaShow) > before; }));
        // Compared inside the wait, because the answer is taken in some time after the request has
        // arrived. In the last row the line has to disappear: a failed question must not leave the
        // previous model's abilities on show.
        ASSERT_TRUE(processEventsUntil([&] { return viewModel->modelCapabilitySummary() == c.line; }));
    }

    // An answer for a model that is no longer chosen is dropped.
    server.script(Endpoint::ollamaShow, Reply::whole(200, R"({"capabilities":["tools","vision"]})"));
    viewModel->refreshCapabilitySummary();
    // Changed before any events are processed, so the question has been asked for llama3.2:3b and
    // its answer can only be handled when another model is already chosen.
    settings().setModel(u"another"_s);
    // The fourth request: three from the rows above and the one just made.
    ASSERT_TRUE(processEventsUntil([&] { return server.received(Endpoint::ollamaShow) == 4; }));
    // Nothing announces that an answer was dropped, so there is no condition to wait for. Several
    // rounds give a late answer time to be applied by mistake before the line is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(viewModel->modelCapabilitySummary(), std::nullopt);
}

TEST_F(SettingsViewModelTest, DeletingTheDocumentRecordsKeepsTheChats)
{
    ConversationRepository& repository = *state->repository();
    ModelContext& context = repository.context();
    const TextSealer& sealer = context.sealer();
    for (const QString& name : {u"notes.md"_s, u"report.pdf"_s})
        context.insert(new ImportedDocument(sealer, QUuid::createUuid(), name, name.section(u'.', -1), 100, 90, false,
                                            QDateTime::currentDateTimeUtc()));
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Garden"_s, clock.now());
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Garden"_s, clock.now(),
                                             MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
    context.insert(conversation);
    repository.save();
    ASSERT_EQ(context.documents().size(), 2);

    viewModel->deleteAllDocumentRecords();
    EXPECT_TRUE(context.documents().isEmpty());
    // The conversation was saved in the same repository as the two document records, so it would
    // be missing here if the deletion reached further than the records.
    EXPECT_EQ(state->chatViewModel()->conversationSummaries().size(), 1);
}

// The privacy pane's deletions and the forgetting of a note, on a full disk: nothing is deleted,
// everything stays listed and stored, the answer says so, and the pane is told it was not deleted
// and why. With room, the same deletion goes through, answers so, and the failure is no longer said.
TEST_F(SettingsViewModelTest, ADeletionTheDiskHasNoRoomForDeletesNothingAndSaysWhy)
{
    // The store on disk, in the data folder, where a full disk stops its writes.
    viewModel.reset();
    // The state made by SetUp() is replaced as a whole, after the view model that was built on it.
    state.reset();
    AppState::Dependencies deps = dependencies();
    deps.isTestHost = true;
    // Puts the store in files, because the limit used below stops writes to files and could not
    // make an in-memory store fail.
    deps.inMemory = false;
    deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
    build(std::move(deps));
    viewModel = std::make_unique<SettingsViewModel>(*state);
    ConversationRepository& repository = *state->repository();
    ModelContext& context = repository.context();
    const TextSealer& sealer = context.sealer();
    ChatViewModel& chat = *state->chatViewModel();
    MemoryStore& memory = state->memory();
    for (const QString& title : {u"Garden"_s, u"Trip"_s}) {
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, clock.now());
        conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title, clock.now(),
                                                 MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
        context.insert(conversation);
    }
    context.insert(new ImportedDocument(sealer, QUuid::createUuid(), u"notes.md"_s, u"md"_s, 100, 90, false,
                                        QDateTime::currentDateTimeUtc()));
    repository.save();
    memory.record(u"likes tea"_s);
    memory.record(u"has a dog"_s);
    ASSERT_FALSE(memory.saveFailure());

    const struct {
        const char* name;
        std::function<bool(SettingsViewModel&)> remove;
        // The beginning of the expected message. The chat and document rows include the system's
        // reason; the note rows stop before it, so their reason is not fixed.
        QString notDeleted;
        std::function<bool()> gone;
    } cases[] = {
        {"Delete Conversation History", [](SettingsViewModel& vm) { return vm.deleteAllChats(); },
         u"Your conversation history was not deleted: No space left on device."_s,
         [&] { return chat.conversationSummaries().isEmpty(); }},
        {"Delete Imported Document Records", [](SettingsViewModel& vm) { return vm.deleteAllDocumentRecords(); },
         u"The document records were not deleted: No space left on device."_s,
         [&] { return context.documents().isEmpty(); }},
        {"Forget", [&](SettingsViewModel& vm) { return vm.forgetMemoryNote(memory.facts().constFirst().id); },
         u"The note was not deleted: "_s, [&] { return memory.facts().size() == 1; }},
        {"Forget Everything", [](SettingsViewModel& vm) { return vm.clearMemoryNotes(); },
         u"Your notes were not deleted: "_s, [&] { return memory.facts().isEmpty(); }},
    };
    // The rows build on each other. "Forget" takes one of the two notes, so one remains, and
    // "Forget Everything" then removes that last one; in the other order there would be no note
    // left to forget.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ChatViewModel::ConversationSummary> listed = chat.conversationSummaries();
        const qsizetype documents = context.documents().size();
        const qsizetype notes = memory.facts().size();
        QSignalSpy told(viewModel.get(), &SettingsViewModel::deletionFailureChanged);
        {
            // With a limit of zero no file can grow, which stands for a disk without room. The
            // inner block ends the limit before the second attempt, which has to succeed.
            const TestSupport::FileSizeLimit fullDisk(0);
            EXPECT_FALSE(c.remove(*viewModel)) << "the answer says it was not deleted";
        }
        EXPECT_EQ(chat.conversationSummaries(), listed);
        EXPECT_EQ(context.documents().size(), documents);
        EXPECT_EQ(memory.facts().size(), notes);
        // A deletion that could not be written must also be undone in the context. Left pending,
        // it would either be lost at quit or be carried out by the next save, after the user was
        // told that nothing had been deleted.
        EXPECT_FALSE(context.hasChanges()) << "nothing of it waits in memory, to be lost at quit";
        ASSERT_TRUE(viewModel->deletionFailure());
        EXPECT_TRUE(viewModel->deletionFailure()->message().startsWith(c.notDeleted))
            << viewModel->deletionFailure()->message().toStdString();
        // Counts the failed attempt only; the check is made before the second one, which clears
        // the failure.
        EXPECT_EQ(told.size(), 1);

        // The same action on the same data, so the first failure has left nothing behind that
        // blocks a later deletion.
        EXPECT_TRUE(c.remove(*viewModel));
        EXPECT_TRUE(c.gone());
        EXPECT_FALSE(viewModel->deletionFailure());
    }
}

// ---------------------------------------------------------------------------------------------
// The app lock: while locked, nothing that deletes or changes sealed data runs without the unlock.

// A view model over a test-host state whose user authentication the test answers, holding two
// chats, two document records and two notes sealed on disk.
class SettingsViewModelLockTest : public AppStateFixture {
public:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        // Shared with the state and not handed over, so a test can still choose the next outcome
        // and read the reasons after the dependencies have been moved into build().
        deps.appLock.authenticator = authenticator;
        build(std::move(deps));
        // Only turns the setting on. The application stays unlocked, which lets the chats, records
        // and notes below be written; the tests call lock() themselves.
        state->settings().setAppLockEnabled(true);
        viewModel = std::make_unique<SettingsViewModel>(*state);

        ConversationRepository& repository = *state->repository();
        ModelContext& context = repository.context();
        const TextSealer& sealer = context.sealer();
        for (const QString& title : {u"Garden"_s, u"Trip"_s}) {
            auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, clock.now());
            conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title,
                                                     clock.now(), MessageStatus::delivered, std::nullopt,
                                                     std::nullopt, conversation));
            context.insert(conversation);
        }
        for (const QString& name : {u"notes.md"_s, u"report.pdf"_s})
            context.insert(new ImportedDocument(sealer, QUuid::createUuid(), name, name.section(u'.', -1), 100, 90,
                                                false, clock.now()));
        repository.save();
        state->settings().setMemoryEnabled(true);
        state->memory().record(u"Likes green tea"_s);
        state->memory().record(u"Lives in Bergen"_s);
    }
    void TearDown() override
    {
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // Messages are counted and not conversations, because deleting the history leaves a new, empty
    // conversation behind. This and the other helpers are public so that the lambdas in
    // LockedDeletion can call them from outside the class.
    qsizetype messages() const
    {
        qsizetype count = 0;
        for (const Conversation* conversation : state->repository()->context().conversations())
            count += conversation->messages().size();
        return count;
    }
    qsizetype documents() const { return state->repository()->context().documents().size(); }
    // The notes as a store of its own reads them from the sealed file (only while unlocked).
    QStringList notesOnDisk() const
    {
        // A fresh store over the same directory, so the answer comes from the file. The notes held
        // by the state could look right while the file is not.
        MemoryStore reader(state->settings(), state->memory().directory(), clock);
        QStringList texts;
        for (const MemoryStore::Fact& fact : reader.facts())
            texts.append(fact.text);
        return texts;
    }
    // Asks for `action` through the gate and waits for the answer: true when it ran.
    bool runGated(const std::function<void()>& action,
                  SettingsViewModel::UnlockNeed need = SettingsViewModel::UnlockNeed::unlocked)
    {
        // Three states: empty while the gate has not answered, true when the action ran, false
        // when it was refused.
        std::optional<bool> ran;
        // Read beforehand, because a successful unlock changes it and the check below needs the
        // state at the time of asking.
        const bool locked = state->appLock().isLocked();
        viewModel->runUnlocked(
            viewModel.get(),
            [&] {
                action();
                ran = true;
            },
            [&] { ran = false; }, need);
        // The rule holds only for a locked application. An unlocked one runs the action within the
        // call, so `ran` is then already set.
        if (locked) {
            EXPECT_FALSE(ran.has_value()) << "nothing runs before the unlock has answered";
        }
        // Throws because the fatal assertions of GoogleTest need a function that returns void, and
        // this one returns a bool. Without an answer there is nothing true to return.
        if (!processEventsUntil([&] { return ran.has_value(); }))
            throw std::logic_error("the unlock never answered");
        return *ran;
    }

    // Created with the fixture object and so before SetUp(), which passes it on to the
    // dependencies.
    std::shared_ptr<FakeUserAuthenticator> authenticator = std::make_shared<FakeUserAuthenticator>();
    std::unique_ptr<SettingsViewModel> viewModel;
};

// One deletion of the privacy pane: the action, and whether its data (and only its data) went.
struct LockedDeletion {
    const char* name;
    // Returns whether the deletion took place, so a call made directly while locked is expected to
    // return false.
    std::function<bool(SettingsViewModel&)> action;
    std::function<bool(const SettingsViewModelLockTest&)> done;
    // GoogleTest finds this function through the argument's type and uses it to print the
    // parameter; without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const LockedDeletion& deletion, std::ostream* out) { *out << deletion.name; }
};

// Adds the parameter to the lock fixture instead of deriving from TestWithParam, which would bring
// in a second testing::Test base. The fixture itself stays usable for the plain tests further
// down.
class SettingsViewModelLockedDeletionTest : public SettingsViewModelLockTest,
                                            public ::testing::WithParamInterface<LockedDeletion> {};

// Each deletion, called while locked, changes nothing; asked through the gate, it waits for the
// user: a refused or dismissed unlock leaves everything, a successful one unlocks and then runs it.
TEST_P(SettingsViewModelLockedDeletionTest, RunsWhileLockedOnlyAfterASuccessfulUnlock)
{
    const LockedDeletion& deletion = GetParam();
    const QStringList notes{u"Likes green tea"_s, u"Lives in Bergen"_s};
    ASSERT_EQ(notesOnDisk(), notes);
    lock();
    EXPECT_TRUE(viewModel->isLocked());

    // Called past the gate. The view model has to refuse by itself and not rely on its callers
    // having asked for the unlock.
    EXPECT_FALSE(deletion.action(*viewModel)) << "refused while locked";
    authenticator->setOutcome(UserAuthenticator::Outcome::failed);
    EXPECT_FALSE(runGated([&] { deletion.action(*viewModel); }));
    EXPECT_TRUE(state->appLock().isLocked());
    authenticator->setOutcome(UserAuthenticator::Outcome::cancelled);
    EXPECT_FALSE(runGated([&] { deletion.action(*viewModel); }));
    // Two reasons for three attempts: each request through the gate asked once, and the direct
    // call asked nobody.
    EXPECT_EQ(authenticator->reasons(), QStringList(2, u"unlock Lumaret"_s));
    // Found after unlocking: nothing went.
    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    unlock();
    // Checked after an unlock because the notes cannot be read while locked. Counting the chats,
    // the records and the notes shows that none of the three refused attempts had any effect.
    EXPECT_EQ(messages(), 2);
    EXPECT_EQ(documents(), 2);
    EXPECT_EQ(notesOnDisk(), notes);

    lock();
    // The action's own result is checked inside the gate: by the time it runs the application must
    // already be unlocked, or it would be refused as the direct call was.
    EXPECT_TRUE(runGated([&] { EXPECT_TRUE(deletion.action(*viewModel)); }));
    EXPECT_FALSE(state->appLock().isLocked());
    EXPECT_TRUE(deletion.done(*this));
    // Four in all: the failed one, the cancelled one, the unlock() before the counts, and the one
    // just granted.
    EXPECT_EQ(authenticator->reasons().size(), 4);

    // Unlocked, the gate runs the action at once and asks nobody.
    EXPECT_TRUE(runGated([] {}));
    EXPECT_EQ(authenticator->reasons().size(), 4);
}

// Each predicate also checks data that must remain: "history" wants no messages but still two
// documents. The last argument builds the test's name from the case's name, so these names must be
// distinct and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Privacy, SettingsViewModelLockedDeletionTest,
    ::testing::Values(
        LockedDeletion{"history", [](SettingsViewModel& vm) { return vm.deleteAllChats(); },
                       [](const SettingsViewModelLockTest& test) { return test.messages() == 0 && test.documents() == 2; }},
        LockedDeletion{"documents", [](SettingsViewModel& vm) { return vm.deleteAllDocumentRecords(); },
                       [](const SettingsViewModelLockTest& test) { return test.documents() == 0 && test.messages() == 2; }},
        LockedDeletion{"notes", [](SettingsViewModel& vm) { return vm.clearMemoryNotes(); },
                       [](const SettingsViewModelLockTest& test) {
                           return test.notesOnDisk().isEmpty() && test.messages() == 2 && test.documents() == 2;
                       }}),
    [](const ::testing::TestParamInfo<LockedDeletion>& param) { return std::string(param.param.name); });

// While locked the notes are not read, so a note added, edited or forgotten then would be lost at
// the unlock: each is refused with the sentence, and the notes on disk stay as they were.
TEST_F(SettingsViewModelLockTest, WhileLockedNotesAreNeitherAddedEditedNorForgotten)
{
    // Taken before locking, since the list is empty afterwards and there would be no id with which
    // to try an edit or a deletion.
    const QUuid tea = state->memory().facts().first().id;
    lock();
    EXPECT_TRUE(state->memory().facts().isEmpty()) << "hidden while locked";
    EXPECT_EQ(viewModel->addMemoryNote(u"Has a dog called Rex"_s), u"Unlock Lumaret to change your notes."_s);
    EXPECT_EQ(viewModel->editMemoryNote(tea, u"Likes black tea"_s), u"Unlock Lumaret to change your notes."_s);
    EXPECT_FALSE(viewModel->forgetMemoryNote(tea));
    // A second look after the three refusals: a note accepted into memory now would be dropped
    // when the unlock reads the file again.
    EXPECT_TRUE(state->memory().facts().isEmpty()) << "nothing was taken in";

    unlock();
    EXPECT_EQ(notesOnDisk(), (QStringList{u"Likes green tea"_s, u"Lives in Bergen"_s}));
    // The unlock reads the notes again, and a note's id lasts as long as one reading.
    ASSERT_FALSE(state->memory().facts().isEmpty());
    const QUuid teaNow = state->memory().facts().first().id;
    EXPECT_EQ(viewModel->editMemoryNote(teaNow, u"Likes black tea"_s), std::nullopt);
    EXPECT_EQ(viewModel->addMemoryNote(u"Has a dog called Rex"_s), std::nullopt);
    // An edit keeps the note's place and an added note goes to the end, so the edited tea note is
    // still first and the dog is third.
    EXPECT_EQ(notesOnDisk(), (QStringList{u"Likes black tea"_s, u"Lives in Bergen"_s, u"Has a dog called Rex"_s}));
}

// Delete All Local Data needs no key, and it is the way out of a key that can no longer be read:
// while locked it asks the user to authenticate and runs even when the key then cannot be read;
// a user who did not authenticate erases nothing. The erase ends the lock, whose setting it reset.
TEST_F(SettingsViewModelLockTest, DeletingEverythingWhileLockedNeedsTheUserButNotTheKey)
{
    // The key item is there but damaged: no unlock can succeed.
    keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier), QString::fromUtf16(LocalDataVault::keyAccount),
                        KeychainItem{QByteArray("c2hvcnQ="), KeychainProtection::none});
    // Locked only after the item has been replaced, so an unlock has to work with the damaged one
    // although the data was sealed with the key from before.
    lock();
    const auto erase = [this] { state->deleteAllLocalData(); };

    // Uses the default need, `unlocked`, for which the user's approval is not enough: the key has
    // to be read as well. Even an action that does nothing is therefore not run.
    EXPECT_FALSE(runGated([] {})) << "the key is needed for anything else";
    authenticator->setOutcome(UserAuthenticator::Outcome::failed);
    // The weaker need, `authenticated`, leaves out the key but not the user, so a failed
    // authentication still stops the erase.
    EXPECT_FALSE(runGated(erase, SettingsViewModel::UnlockNeed::authenticated));
    EXPECT_TRUE(state->appLock().isLocked());
    // Counted without unlocking first, as no unlock can succeed in this test.
    EXPECT_EQ(messages(), 2);
    EXPECT_EQ(documents(), 2);

    authenticator->setOutcome(UserAuthenticator::Outcome::succeeded);
    // Created after the refused attempts, so it counts only the change made by the erase.
    QSignalSpy lockChanges(viewModel.get(), &SettingsViewModel::isLockedChanged);
    EXPECT_TRUE(runGated(erase, SettingsViewModel::UnlockNeed::authenticated));
    EXPECT_FALSE(state->appLock().isLocked());
    EXPECT_FALSE(viewModel->isLocked());
    // The lock ends once for the view model; authenticating and erasing must not each announce a
    // change.
    EXPECT_EQ(lockChanges.count(), 1);
    // Asked of the class and not of this state's lock, so the vault's own flag is checked apart
    // from what appLock() reports.
    EXPECT_FALSE(LocalDataVault::isDataLocked());
    EXPECT_FALSE(state->settings().appLockEnabled());
    // Stops the test here if there is no repository after the erase, because the two counts below
    // dereference it. They fetch it from the state again on each call, so they do not depend on it
    // being the same object as before.
    ASSERT_NE(state->repository(), nullptr);
    EXPECT_EQ(messages(), 0);
    EXPECT_EQ(documents(), 0);
    // After the erase the application has to be usable at once, with a chat to show.
    EXPECT_NE(state->chatViewModel(), nullptr);
}

}  // namespace
