/*
 * Checks that a chat shortcut and a push-to-talk shortcut are registered as global hot keys, that
 * refusals are explained, and that key events reach the right callbacks. Most tests put a fake
 * hot-key backend under the service and keep a pointer to it, to look at the grabs, refuse
 * combinations and inject events. apply() replaces the registrations and the errors; events then
 * go from the backend through the installed handler to callbacks that each append a word to a
 * list, so the list shows both which were called and in what order. One test does the same with
 * real keys on a virtual X server.
 */
#include "system/GlobalShortcutService.h"

#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "platform/hotkeys/X11GlobalHotKeys.h"

#include "VirtualXServer.h"
#include "XTestKeyboard.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace {

using Status = GlobalHotKeys::Status;
using EventKind = GlobalHotKeys::EventKind;

// The optional is read without a check, so pass only a preset that has a key. The table test below
// leaves out disabled presets before it calls press or release.
int keyOf(ShortcutPreset preset) { return *keyCode(preset); }
int modifiersOf(ShortcutPreset preset) { return *modifiers(preset); }

class GlobalShortcutServiceTest : public ::testing::Test {
protected:
    GlobalShortcutServiceTest()
    {
        auto fake = std::make_unique<FakeGlobalHotKeys>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty. It owns
        // nothing and is valid as long as the service keeps the backend.
        hotKeys = fake.get();
        service = std::make_unique<GlobalShortcutService>(std::move(fake));
        service->setOnChatToggle([this] { calls.append(u"toggle"_s); });
        service->setOnPushToTalkDown([this] { calls.append(u"down"_s); });
        service->setOnPushToTalkUp([this] { calls.append(u"up"_s); });
        // Without the handler, registered keys would call nothing. It is installed here, so a test
        // only has to call apply.
        service->installHandler();
    }

    // The result says whether a registered combination took the key, which is how a test can tell
    // that an old shortcut is gone.
    bool press(ShortcutPreset preset) { return hotKeys->press(keyOf(preset), modifiersOf(preset)); }
    bool release(ShortcutPreset preset) { return hotKeys->release(keyOf(preset), modifiersOf(preset)); }

    FakeGlobalHotKeys* hotKeys = nullptr;
    std::unique_ptr<GlobalShortcutService> service;
    // The callbacks write here in the order they run. A test that applies several pairs has to
    // clear it in between.
    QStringList calls;
};

TEST(GlobalShortcutServiceSignature, IsZRHKReadBigEndian)
{
    // The first letter sits in the highest byte: Z is 0x5A, R is 0x52, H is 0x48 and K is 0x4B.
    EXPECT_EQ(GlobalShortcutService::signature, 0x5A52484Bu);
}

TEST_F(GlobalShortcutServiceTest, RegistersEachShortcutWithItsIdentityAndRoutesItsEvents)
{
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::functionF13);
    EXPECT_FALSE(service->lastError().has_value());
    ASSERT_EQ(hotKeys->grabs().size(), 2);
    // Both shortcuts carry the same signature and differ in the number after it, 1 for the chat
    // and 2 for push-to-talk. An event brings this identity back, and the service picks the
    // callback by it.
    EXPECT_EQ(hotKeys->grabs()[0], (FakeGlobalHotKeys::Grab{49, 0x800, {GlobalShortcutService::signature, 1}, 1}));
    EXPECT_EQ(hotKeys->grabs()[1], (FakeGlobalHotKeys::Grab{105, 0, {GlobalShortcutService::signature, 2}, 2}));

    // Releasing the chat key does nothing; push-to-talk reports both edges.
    press(ShortcutPreset::optionSpace);
    release(ShortcutPreset::optionSpace);
    press(ShortcutPreset::functionF13);
    release(ShortcutPreset::functionF13);
    EXPECT_EQ(calls, (QStringList{u"toggle"_s, u"down"_s, u"up"_s}));
}

TEST_F(GlobalShortcutServiceTest, WhichShortcutsAreRegisteredForEachPair)
{
    struct Case {
        const char* name;
        ShortcutPreset chat;
        ShortcutPreset pushToTalk;
        // Keyed by the names the service gives its shortcuts, "chat" and "push-to-talk". A
        // shortcut that is off has no entry.
        QMap<QString, ShortcutPreset> registered;
        std::optional<QString> pushToTalkError;
    };
    const Case cases[] = {
        // The chat keeps a key both ask for; push to talk is off and says why.
        {"the same combination twice: chat only", ShortcutPreset::optionSpace, ShortcutPreset::optionSpace,
         {{u"chat"_s, ShortcutPreset::optionSpace}},
         u"The push-to-talk shortcut, Alt+Space, is off: the chat shortcut already uses that key."_s},
        {"chat disabled", ShortcutPreset::disabled, ShortcutPreset::functionF13,
         {{u"push-to-talk"_s, ShortcutPreset::functionF13}}, std::nullopt},
        {"push-to-talk disabled", ShortcutPreset::controlSpace, ShortcutPreset::disabled,
         {{u"chat"_s, ShortcutPreset::controlSpace}}, std::nullopt},
        {"both disabled", ShortcutPreset::disabled, ShortcutPreset::disabled, {}, std::nullopt},
    };
    // All rows run on the same service, so each apply also has to clear away what the row before
    // it registered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        service->apply(c.chat, c.pushToTalk);
        EXPECT_EQ(service->registered(), c.registered);
        EXPECT_EQ(hotKeys->grabs().size(), c.registered.size()) << "no registration is left over";
        EXPECT_FALSE(service->chatError().has_value());
        // The error is reduced to its message, so that a missing error and a missing expectation
        // compare as equal.
        EXPECT_EQ(service->pushToTalkError() ? std::optional<QString>(service->pushToTalkError()->message()) : std::nullopt,
                  c.pushToTalkError);
        // No row produces a chat error, so the last error is set exactly when the push-to-talk
        // error is.
        EXPECT_EQ(service->lastError().has_value(), c.pushToTalkError.has_value());
        for (const ShortcutPreset preset : {c.chat, c.pushToTalk}) {
            if (preset != ShortcutPreset::disabled) {
                press(preset);
                release(preset);
            }
        }
        // In the rows with a chat shortcut, push-to-talk is either disabled or loses the shared
        // key, so one toggle is all that is expected first.
        const QStringList expected = c.chat != ShortcutPreset::disabled
                                         ? QStringList{u"toggle"_s}
                                         : (c.pushToTalk != ShortcutPreset::disabled ? QStringList{u"down"_s, u"up"_s}
                                                                                     : QStringList{});
        // Only the start of the list is compared, because a shared key is pressed once for each
        // preset. In the first row the calls are "toggle", "toggle" and the expected list holds
        // one.
        EXPECT_EQ(calls.mid(0, expected.size()), expected);
        // The comparison above would miss a "down" that came later in the list, so it is looked
        // for separately.
        if (c.chat == c.pushToTalk && c.chat != ShortcutPreset::disabled) {
            EXPECT_FALSE(calls.contains(u"down"_s)) << "the shared key never starts voice input";
        }
    }
}

TEST_F(GlobalShortcutServiceTest, ChangingAPresetReplacesTheOldRegistration)
{
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::optionV);
    service->apply(ShortcutPreset::controlSpace, ShortcutPreset::optionV);
    EXPECT_FALSE(press(ShortcutPreset::optionSpace)) << "the previous combination no longer fires";
    EXPECT_TRUE(press(ShortcutPreset::controlSpace));
    // One grab for the new chat key and one for the unchanged push-to-talk key: the old one was
    // given back and the unchanged one was not registered twice.
    EXPECT_EQ(hotKeys->grabs().size(), 2);
    EXPECT_EQ(calls, QStringList{u"toggle"_s});
}

TEST_F(GlobalShortcutServiceTest, RefusedRegistrationsAreReportedAndTheNextApplyClearsThem)
{
    // A refusal must be set up before apply, which is when the service asks for the keys.
    hotKeys->refuse(keyOf(ShortcutPreset::optionSpace), modifiersOf(ShortcutPreset::optionSpace));
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::optionV);
    ASSERT_TRUE(service->lastError().has_value());
    EXPECT_EQ(service->lastError()->message(),
              u"The chat shortcut, Alt+Space, could not be registered. Another app or your desktop may already use it."_s);
    // The two registrations do not depend on each other; a refused chat key does not hold back
    // push-to-talk.
    EXPECT_EQ(service->registered().keys(), QStringList{u"push-to-talk"_s}) << "the other shortcut still works";
    EXPECT_FALSE(service->pushToTalkError().has_value());

    // The refusal of optionSpace still stands, so this time both shortcuts fail.
    hotKeys->refuse(keyOf(ShortcutPreset::optionV), modifiersOf(ShortcutPreset::optionV), Status::failed);
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::optionV);
    ASSERT_TRUE(service->lastError().has_value());
    // The last error has room for one failure only. When both fail it names push-to-talk, and the
    // chat's failure has to be read from chatError.
    EXPECT_EQ(service->lastError()->name(), u"push-to-talk"_s) << "the later failure wins";
    ASSERT_TRUE(service->pushToTalkError().has_value());
    EXPECT_EQ(service->pushToTalkError()->message(),
              u"The push-to-talk shortcut, Alt+V, could not be registered. Another app or your desktop may already use it."_s);
    ASSERT_TRUE(service->chatError().has_value()) << "the chat shortcut's own refusal is kept";
    EXPECT_EQ(service->chatError()->name(), u"chat"_s);
    EXPECT_TRUE(service->registered().isEmpty());

    // Neither of these combinations was refused, so all three errors must be empty again.
    service->apply(ShortcutPreset::controlSpace, ShortcutPreset::functionF13);
    EXPECT_FALSE(service->lastError().has_value());
    EXPECT_FALSE(service->chatError().has_value());
    EXPECT_FALSE(service->pushToTalkError().has_value());
}

// Only a chat shortcut that was asked for and not registered has a chat error: a refused push-to-talk
// key or a disabled chat shortcut leaves it empty.
TEST_F(GlobalShortcutServiceTest, TheChatErrorSaysWhyOnlyTheChatShortcutIsMissing)
{
    hotKeys->refuse(keyOf(ShortcutPreset::optionV), modifiersOf(ShortcutPreset::optionV));
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::optionV);
    EXPECT_TRUE(service->lastError().has_value());
    EXPECT_FALSE(service->chatError().has_value()) << "the chat shortcut works";

    // The push-to-talk key is still refused here, but that must not show up as a chat error.
    service->apply(ShortcutPreset::disabled, ShortcutPreset::optionV);
    EXPECT_FALSE(service->chatError().has_value()) << "nothing asked for, nothing refused";

    // Now the refused key is the chat's own and push-to-talk is disabled, so the error can only
    // belong to the chat.
    hotKeys->refuse(keyOf(ShortcutPreset::controlSpace), modifiersOf(ShortcutPreset::controlSpace));
    service->apply(ShortcutPreset::controlSpace, ShortcutPreset::disabled);
    ASSERT_TRUE(service->chatError().has_value());
    EXPECT_EQ(service->chatError()->message(),
              u"The chat shortcut, Ctrl+Space, could not be registered. Another app or your desktop may already use it."_s);
}

TEST_F(GlobalShortcutServiceTest, ASessionWithoutHotKeysSaysSoInsteadOfBlamingAnotherApp)
{
    const QString reason = u"Global shortcuts are not available in this Wayland session without XWayland."_s;
    // The backend's reason is passed on word for word as the message, and the kind tells it apart
    // from a combination that was refused.
    hotKeys->setUnavailableReason(reason);
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::optionV);
    ASSERT_TRUE(service->lastError().has_value());
    EXPECT_EQ(service->lastError()->kind(), ShortcutError::Kind::unavailable);
    EXPECT_EQ(service->lastError()->message(), reason);
    EXPECT_TRUE(service->lastError()->suggestion().has_value());

    // The backend is still unavailable at this point. That becomes an error only when a shortcut
    // is asked for.
    service->apply(ShortcutPreset::disabled, ShortcutPreset::disabled);
    EXPECT_FALSE(service->lastError().has_value()) << "nothing asked for, nothing to report";
}

TEST_F(GlobalShortcutServiceTest, IgnoresForeignEventsAndStopsCleanly)
{
    service->apply(ShortcutPreset::optionSpace, ShortcutPreset::functionF13);
    // The number 1 is the chat's, but under another signature. The next event has the right
    // signature and a number no shortcut uses. Both parts must match before a callback runs.
    hotKeys->deliver({0x41424344, 1}, EventKind::pressed);
    hotKeys->deliver({GlobalShortcutService::signature, 3}, EventKind::pressed);
    EXPECT_TRUE(calls.isEmpty());

    // Stopping gives back the keys as well as the handler, so the desktop can use the combinations
    // again.
    service->stop();
    EXPECT_TRUE(hotKeys->grabs().isEmpty());
    EXPECT_FALSE(hotKeys->hasHandler());
    EXPECT_FALSE(service->isHandlerInstalled());
}

TEST(GlobalShortcutServiceHandler, ARefusedHandlerLeavesKeysRegisteredButSilent)
{
    auto fake = std::make_unique<FakeGlobalHotKeys>();
    // The reference stays valid after the move below, since only the ownership changes hands and
    // the object stays where it is.
    FakeGlobalHotKeys& hotKeys = *fake;
    // Must be set before installHandler, which is the call that gets this status.
    hotKeys.setInstallStatus(Status::failed);
    GlobalShortcutService service(std::move(fake));
    int toggles = 0;
    service.setOnChatToggle([&] { ++toggles; });
    service.installHandler();
    EXPECT_FALSE(service.isHandlerInstalled());
    service.apply(ShortcutPreset::optionSpace, ShortcutPreset::disabled);
    // A refused handler is no registration error, so this stays empty. The failure shows in
    // isHandlerInstalled.
    EXPECT_FALSE(service.lastError().has_value());
    // The same key and modifiers that optionSpace registers. The grab exists, but no handler
    // passes the event on.
    hotKeys.press(49, 0x800);
    EXPECT_EQ(toggles, 0);
}

// The service on a real X server: the keys are taken from the desktop, typed by another client, and
// reach the callbacks with no window of ours anywhere.
TEST(GlobalShortcutServiceOnX11, HotKeysFireWithoutAnyWindowAndConflictsAreReported)
{
    // Machines without a virtual X server skip this test instead of failing it.
    DesktopTest::VirtualXServer server;
    if (!server.unavailableReason().empty())
        GTEST_SKIP() << "no virtual X server: " << server.unavailableReason();
    HotKeyTest::XTestKeyboard keyboard(server.display());
    if (!keyboard.unavailableReason().empty())
        GTEST_SKIP() << "no keyboard to type with: " << keyboard.unavailableReason();
    // A second client takes Alt+C first. X lets only one client hold a given key combination, so
    // the service's own request for it is refused.
    HotKeyTest::XTestKeyboard otherApp(server.display());
    ASSERT_TRUE(otherApp.grab(XK_c, HotKeyTest::XTestKeyboard::alt));

    GlobalShortcutService service(std::make_unique<X11GlobalHotKeys>(server.display()));
    QStringList calls;
    service.setOnChatToggle([&] { calls.append(u"toggle"_s); });
    service.setOnPushToTalkDown([&] { calls.append(u"down"_s); });
    service.setOnPushToTalkUp([&] { calls.append(u"up"_s); });
    service.installHandler();

    service.apply(ShortcutPreset::optionC, ShortcutPreset::functionF13);
    ASSERT_TRUE(service.lastError().has_value());
    EXPECT_EQ(service.lastError()->name(), u"chat"_s);

    // Moving the chat to a free combination clears the conflict, and the other client keeps Alt+C.
    service.apply(ShortcutPreset::optionSpace, ShortcutPreset::functionF13);
    EXPECT_FALSE(service.lastError().has_value());
    keyboard.tap({XK_Alt_L}, XK_space);
    keyboard.press(XK_F13);
    // The events arrive over the X connection some time after the keys are typed, so the event
    // loop has to run until they do. Waiting for two calls before the release shows that "down"
    // comes while the key is still held.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return calls.size() == 2; }));
    keyboard.release(XK_F13);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, (QStringList{u"toggle"_s, u"down"_s, u"up"_s}));
}

}  // namespace
