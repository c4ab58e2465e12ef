// The X11 hot keys against a virtual X server of the test's own, with a second client that types
// through XTest and holds grabs of its own.

#include "platform/hotkeys/X11GlobalHotKeys.h"

#include "VirtualXServer.h"
#include "XTestKeyboard.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using HotKeyTest::XTestKeyboard;

namespace {

// Key codes in the numbering that registerHotKey takes, not X keysyms. The preset test pairs each
// with the XK_ key that must trigger it.
constexpr int spaceKey = 49;
constexpr int cKey = 8;
constexpr int vKey = 9;
constexpr int f13Key = 105;
constexpr std::uint32_t signature = 0x5A52484B;  // any value: it only comes back with the events

// What the handler received, without the signature, which the handler checks on arrival. The
// defaulted comparison lets tests compare whole sequences.
struct Event {
    std::uint32_t identifier;
    GlobalHotKeys::EventKind kind;
    bool operator==(const Event&) const = default;
};

// googletest finds this by argument-dependent lookup, so it must stay in Event's namespace.
// Failures then read `1 pressed` instead of raw bytes.
void PrintTo(const Event& event, std::ostream* out)
{
    *out << event.identifier << (event.kind == GlobalHotKeys::EventKind::pressed ? " pressed" : " released");
}

const Event chatPressed{1, GlobalHotKeys::EventKind::pressed};
const Event chatReleased{1, GlobalHotKeys::EventKind::released};

// Gives each test its own server, a typing client and the hot keys under test. Members are
// destroyed in reverse order, so hotKeys and keyboard go while the server still exists.
class X11GlobalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here returns from SetUp and keeps the test body from running, so nothing goes on
        // to use a display that is not there.
        if (!server.unavailableReason().empty())
            GTEST_SKIP() << "no virtual X server: " << server.unavailableReason();
        keyboard = std::make_unique<XTestKeyboard>(server.display());
        if (!keyboard->unavailableReason().empty())
            GTEST_SKIP() << "no keyboard to type with: " << keyboard->unavailableReason();
        hotKeys = std::make_unique<X11GlobalHotKeys>(server.display());
        // A failure and not a skip: the server and its keyboard have proved usable by now, so the
        // hot keys have no excuse.
        ASSERT_EQ(hotKeys->unavailableReason(), std::nullopt);
        // Installed before any key is registered. Events are gathered in order of arrival while a
        // test runs the event loop.
        ASSERT_EQ(hotKeys->installHandler([this](GlobalHotKeys::Identity identity, GlobalHotKeys::EventKind kind) {
            EXPECT_EQ(identity.signature, signature);
            events.push_back({identity.identifier, kind});
        }),
                  GlobalHotKeys::Status::ok);
    }

    GlobalHotKeys::Registration registerKey(int keyCode, int modifiers, std::uint32_t identifier)
    {
        return hotKeys->registerHotKey(keyCode, modifiers, {signature, identifier});
    }

    // Runs the event loop until `count` events have arrived.
    bool waitForEvents(std::size_t count)
    {
        // Returns once at least `count` events are there, so more may have come; tests compare the
        // whole list to notice them.
        return TestSupport::processEventsUntil([&] { return events.size() >= count; });
    }

    DesktopTest::VirtualXServer server;
    std::unique_ptr<XTestKeyboard> keyboard;
    std::unique_ptr<X11GlobalHotKeys> hotKeys;
    std::vector<Event> events;
};

TEST_F(X11GlobalHotKeysTest, AHeldKeyReportsOnePressAndOneReleaseInEveryLockState)
{
    // Registered once, ahead of the loop. X matches a grab against the exact modifier state, in
    // which Caps Lock and Num Lock count, so this single registration has to cover the four lock
    // states.
    ASSERT_EQ(registerKey(spaceKey, GlobalHotKeys::optionModifier, 1).status, GlobalHotKeys::Status::ok);
    struct Case {
        const char* name;
        unsigned locks;
    };
    for (const Case& lockState : {Case{"no lock", 0}, Case{"Caps Lock", XTestKeyboard::capsLock},
                                  Case{"Num Lock", XTestKeyboard::numLock},
                                  Case{"both locks", XTestKeyboard::capsLock | XTestKeyboard::numLock}}) {
        SCOPED_TRACE(lockState.name);
        events.clear();
        keyboard->lock(lockState.locks);
        // Held long enough to repeat; Alt is let go before Space, so the release comes without it.
        keyboard->press(XK_Alt_L);
        keyboard->press(XK_space);
        // Space goes down again with no release between, as a repeating key does, and must not be
        // reported as a second press.
        keyboard->press(XK_space);
        keyboard->release(XK_Alt_L);
        // Alt is no longer in the modifier state at this point, so the release has to be
        // recognised without it.
        keyboard->release(XK_space);
        ASSERT_TRUE(waitForEvents(2));
        // A later tap proves that nothing else was queued behind the two.
        keyboard->tap({XK_Alt_L}, XK_space);
        ASSERT_TRUE(waitForEvents(4));
        // A reported repeat would push the sequence out of step, with two presses in a row, and
        // the comparison would fail.
        EXPECT_EQ(events, (std::vector<Event>{chatPressed, chatReleased, chatPressed, chatReleased}));
    }
    keyboard->lock(0);
}

TEST_F(X11GlobalHotKeysTest, EachPresetCombinationIsTheKeyItNames)
{
    // The first two numbers describe the hot key as it is registered; `held` and `key` are the X
    // keysyms typed to trigger it.
    struct Case {
        const char* name;
        int keyCode;
        int modifiers;
        std::initializer_list<unsigned long> held;
        unsigned long key;
    };
    const Case cases[] = {
        {"Control-Space", spaceKey, GlobalHotKeys::controlModifier, {XK_Control_L}, XK_space},
        {"Command-Shift-Space (Control-Shift here)", spaceKey,
         GlobalHotKeys::commandModifier | GlobalHotKeys::shiftModifier, {XK_Control_L, XK_Shift_L}, XK_space},
        {"Option-C", cKey, GlobalHotKeys::optionModifier, {XK_Alt_L}, XK_c},
        {"Option-V", vKey, GlobalHotKeys::optionModifier, {XK_Alt_L}, XK_v},
        {"F13", f13Key, 0, {}, XK_F13},
    };
    std::uint32_t identifier = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // The cases run from 11 to 15, so an event that belongs to an earlier case cannot pass for
        // one of this case.
        ++identifier;
        const GlobalHotKeys::Registration registration = registerKey(c.keyCode, c.modifiers, identifier);
        ASSERT_EQ(registration.status, GlobalHotKeys::Status::ok);
        // The bare key, or the key with other modifiers, is not the hot key.
        if (c.held.size() != 0)
            keyboard->tap({}, c.key);
        // Super is a true modifier, unlike the locks, so it must keep the hot key from firing. F13
        // gets this tap too, though not the bare one above, which is its hot key.
        keyboard->tap({XK_Super_L}, c.key);
        keyboard->tap(c.held, c.key);
        ASSERT_TRUE(waitForEvents(2));
        EXPECT_EQ(events, (std::vector<Event>{{identifier, GlobalHotKeys::EventKind::pressed},
                                              {identifier, GlobalHotKeys::EventKind::released}}));
        // Given back before the next round, so one preset at a time is registered.
        hotKeys->unregisterHotKey(registration.reference);
    }
}

TEST_F(X11GlobalHotKeysTest, ACombinationAnotherClientHoldsIsAConflictAndLeavesNoGrabBehind)
{
    XTestKeyboard other(server.display());
    // Taken by another client without any lock, so the plain variant is the one that must be
    // refused.
    ASSERT_TRUE(other.grab(XK_space, XTestKeyboard::alt));

    const GlobalHotKeys::Registration refused = registerKey(spaceKey, GlobalHotKeys::optionModifier, 1);
    EXPECT_EQ(refused.status, GlobalHotKeys::Status::conflict);
    // A refused registration carries the reference 0.
    EXPECT_EQ(refused.reference, 0u);
    // The lock variants that were granted before the refusal were given back.
    EXPECT_TRUE(other.grab(XK_space, XTestKeyboard::alt | XTestKeyboard::capsLock));
    // The server refuses a grab on a combination that another client holds, so any grab left over
    // from the failed registration would make these attempts fail.
    EXPECT_TRUE(other.grab(XK_space, XTestKeyboard::alt | XTestKeyboard::numLock));

    // Other combinations still register and fire.
    ASSERT_EQ(registerKey(vKey, GlobalHotKeys::optionModifier, 2).status, GlobalHotKeys::Status::ok);
    keyboard->tap({XK_Alt_L}, XK_v);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.front(), (Event{2, GlobalHotKeys::EventKind::pressed}));
}

TEST_F(X11GlobalHotKeysTest, ARegisteredCombinationIsRefusedToOthersAndToASecondRegistration)
{
    ASSERT_EQ(registerKey(spaceKey, GlobalHotKeys::optionModifier, 1).status, GlobalHotKeys::Status::ok);
    XTestKeyboard other(server.display());
    // The lock variants must be held as well, not just the plain combination.
    for (const unsigned locks : {0u, XTestKeyboard::capsLock, XTestKeyboard::numLock})
        EXPECT_FALSE(other.grab(XK_space, XTestKeyboard::alt | locks)) << locks;
    // X does not refuse a client a combination which that same client already holds, so a conflict
    // within one connection has to be noticed by the hot keys themselves.
    EXPECT_EQ(registerKey(spaceKey, GlobalHotKeys::optionModifier, 2).status, GlobalHotKeys::Status::conflict);
}

TEST_F(X11GlobalHotKeysTest, UnregisteringGivesTheKeyBackAndItNoLongerFires)
{
    const GlobalHotKeys::Registration old = registerKey(spaceKey, GlobalHotKeys::optionModifier, 1);
    ASSERT_EQ(old.status, GlobalHotKeys::Status::ok);
    hotKeys->unregisterHotKey(old.reference);
    ASSERT_EQ(registerKey(cKey, GlobalHotKeys::optionModifier, 2).status, GlobalHotKeys::Status::ok);

    XTestKeyboard other(server.display());
    // A lock variant is tried because unregistering has to release these too, not just the plain
    // grab.
    EXPECT_TRUE(other.grab(XK_space, XTestKeyboard::alt | XTestKeyboard::numLock));
    // Released again, so that this client holds no part of Alt-Space when it is typed below.
    other.ungrab(XK_space, XTestKeyboard::alt | XTestKeyboard::numLock);

    // Typed before Option-C on purpose: had Space still fired, its events with identifier 1 would
    // come ahead of those with identifier 2.
    keyboard->tap({XK_Alt_L}, XK_space);
    keyboard->tap({XK_Alt_L}, XK_c);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (std::vector<Event>{{2, GlobalHotKeys::EventKind::pressed},
                                          {2, GlobalHotKeys::EventKind::released}}));
}

TEST_F(X11GlobalHotKeysTest, KeysWithoutACounterpartAreUnsupported)
{
    EXPECT_EQ(registerKey(50, 0, 1).status, GlobalHotKeys::Status::unsupportedKey);
    // The key code is one that registers elsewhere, so the refusal comes from the modifier bit.
    EXPECT_EQ(registerKey(spaceKey, 0x4000, 1).status, GlobalHotKeys::Status::unsupportedKey);
}

// A plain TEST without the fixture, so it needs no virtual server and runs where the others are
// skipped.
TEST(X11GlobalHotKeysWithoutADisplay, SaysWhyAndRefusesEverything)
{
    struct Case {
        QByteArray display;
        QByteArray wayland;
        std::optional<QString> reasonContains;
    };
    // A display name is enough whatever the Wayland value says. Without one, the reason mentions
    // Wayland if that value is set, and otherwise the missing display. Both values are passed in,
    // so the test leaves the environment alone.
    for (const Case& c : {Case{":0", "", std::nullopt}, Case{":0", "wayland-0", std::nullopt},
                          Case{"", "wayland-0", u"Wayland"_s}, Case{"", "", u"no X display"_s}}) {
        const std::optional<QString> reason = X11GlobalHotKeys::missingDisplayReason(c.display, c.wayland);
        // Fatal, because the check below dereferences reasonContains whenever there is a reason.
        ASSERT_EQ(reason.has_value(), c.reasonContains.has_value()) << c.display.data() << " " << c.wayland.data();
        if (reason) {
            EXPECT_TRUE(reason->contains(*c.reasonContains)) << reason->toStdString();
        }
    }

    // Constructing it does not throw; the failure is kept as a reason, and later calls answer
    // `unavailable`, even for a key that registers well elsewhere.
    X11GlobalHotKeys unreachable(":65000");
    ASSERT_TRUE(unreachable.unavailableReason().has_value());
    EXPECT_EQ(unreachable.installHandler([](GlobalHotKeys::Identity, GlobalHotKeys::EventKind) {}),
              GlobalHotKeys::Status::unavailable);
    EXPECT_EQ(unreachable.registerHotKey(spaceKey, GlobalHotKeys::optionModifier, {signature, 1}).status,
              GlobalHotKeys::Status::unavailable);
}

}  // namespace
