/*
 * Puts a ChatModeMenu on the fixture's router, settings store and chat, and checks what its label,
 * tooltip, accessible texts and popup menu tell the user. Tests change the settings, the router or
 * the local runtime, then open the menu and flatten its actions into rows for comparison, or
 * trigger an action found by its object name and read the settings back. The label and tooltip are
 * read without opening the menu, so the control has to follow those changes by itself. The
 * constructor puts the settings in place before it builds the control, and the destructor removes
 * the menu before the control that hands out the pointer to it.
 */
#include "chat/ChatTurnFixture.h"
#include "../OrcaSpeech.h"

#include "localai/LocalModelService.h"
#include "support/EventLoop.h"

#include "ui/chat/ChatModeLabel.h"
#include "ui/chat/ChatModeMenu.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/PrivacyNoticeBadge.h"

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

// Compared word for word with the end of the tooltip and with the accessible description, so a
// change of wording in the interface has to be made here too.
const QString sealedHardwareSentence =
    u"Before sending, this computer checks that the server is genuine sealed hardware and encrypts your message to it. It "
    u"does not check every program the server's operator runs."_s;

// One menu item as the user reads it: its text, whether it is checked and enabled; "—" for a divider.
struct Item {
    // A default Item, with empty text, unchecked and enabled, stands for a divider; that is why a
    // bare {} appears in the expected lists.
    QString text;
    bool checked = false;
    bool enabled = true;
    // Compares all three members, so a row with the right text but the wrong check mark or enabled
    // state fails.
    friend bool operator==(const Item&, const Item&) = default;
};

// GoogleTest finds this through the namespace of Item, so it has to stay beside the type. A failed
// comparison then prints rows such as "Local [x]" or "Private cloud (disabled)" instead of raw
// bytes.
void PrintTo(const Item& item, std::ostream* out)
{
    *out << (item.text.isEmpty() ? std::string("—") : item.text.toStdString()) << (item.checked ? " [x]" : "")
         << (item.enabled ? "" : " (disabled)");
}

QList<Item> itemsOf(const QMenu& menu)
{
    QList<Item> items;
    // A separator becomes Item{} whatever its own text or state, and the order of the actions is
    // kept, so a comparison also checks the order of the rows.
    for (const QAction* action : menu.actions())
        items.append(action->isSeparator() ? Item{} : Item{action->text(), action->isChecked(), action->isEnabled()});
    return items;
}

// Looks the action up by object name, not by its visible text, among the menu's child objects; the
// result is null if none has that name.
QAction* actionNamed(const QMenu& menu, const QString& name) { return menu.findChild<QAction*>(name); }

class ChatModeMenuTest : public ChatTurnFixture {
protected:
    ChatModeMenuTest()
    {
        // Nothing configured, the relay sealed, the private cloud off.
        settings.setHostedRelayEncrypted(true);
        settings.setHostedRelayStateKnown(true);
        settings.setHostedChatEnabled(false);
        settings.setBaseURLString({});
        settings.setModel({});
        // Built after the settings are in place, so the first test can read the label without any
        // change having been signalled.
        control = std::make_unique<ChatModeMenu>(*chat, router, settings);
        // The callback only counts. Having one set is also what puts the set-up entry in the menu,
        // as the first test shows by clearing it.
        control->setOpenAISettings([this] { ++aiSettingsOpened; });
        control->resize(232, control->sizeHint().height());
        control->show();
    }

    ~ChatModeMenuTest() override
    {
        // The menu is deleted while the control is still there to name it. The check for null
        // covers tests that end without having opened a menu.
        if (control && control->menu())
            delete control->menu();
        control.reset();
    }

    // The model server on this computer.
    void useLocalModel()
    {
        // The address is on this computer, which the label marks with a dot; a server elsewhere on
        // the local network gets the badge instead, as the cases further down show.
        settings.setBaseURLString(u"http://localhost:11434/v1"_s);
        settings.setModel(u"llama3.2:3b"_s);
    }

    QMenu& open()
    {
        // Opens the menu from code, without a key or the mouse. The check is an EXPECT because
        // ASSERT can't be used in a function that returns a value.
        QMenu* menu = control->openMenu();
        EXPECT_NE(menu, nullptr);
        return *menu;
    }

    // Held by pointer so that it can be built at the end of the constructor, after the settings,
    // and destroyed at a chosen moment in the destructor.
    std::unique_ptr<ChatModeMenu> control;
    int aiSettingsOpened = 0;
};

// The state of a fresh installation: a warning dot, a set-up entry above a divider, and Local
// checked although it has no model yet.
TEST_F(ChatModeMenuTest, NothingConfiguredOffersSetUpAndKeepsLocalChecked)
{
    EXPECT_EQ(control->label().status(), u"Not set up yet"_s);
    EXPECT_TRUE(control->label().showsDot());
    EXPECT_EQ(control->label().dotColour(), DesignTokens::warning());
    // The accessible name is "Mode: ", the mode, a full stop and the status line. The description
    // leaves the status out, while the tooltip starts with it.
    EXPECT_EQ(control->accessibleName(), u"Mode: Local. Not set up yet"_s);
    EXPECT_EQ(control->toolTip(), u"Not set up yet Where the next reply runs."_s);
    EXPECT_EQ(control->accessibleDescription(), u"Where the next reply runs."_s) << "the name is not said twice";

    QMenu& menu = open();
    EXPECT_EQ(itemsOf(menu), (QList<Item>{{u"Set Up Free Local AI\u2026"_s}, {}, {u"Local"_s, true}, {u"Private cloud"_s}}));
    // Triggering the action runs its handler without a click on the menu, so the counter can be
    // checked on the next line.
    actionNamed(menu, u"setUpLocalAI"_s)->trigger();
    EXPECT_EQ(aiSettingsOpened, 1);

    // Without the action there is no set-up entry.
    control->setOpenAISettings({});
    // An empty callback takes away the divider along with the entry: four rows become two at the
    // next opening.
    EXPECT_EQ(itemsOf(open()), (QList<Item>{{u"Local"_s, true}, {u"Private cloud"_s}}));
}

// Return, Space and a screen reader's press open the menu on its first item that can be chosen,
// which a screen reader says as the menu opens; a click opens it on none, as Qt opens a menu.
TEST_F(ChatModeMenuTest, TheKeyboardOpensTheMenuOnItsFirstItemAndTheMouseOnNone)
{
    const ButtonReturnKey returnKey;
    // Keyboard focus takes effect only in an active window, so hasFocus() below would stay false
    // without this wait.
    QApplication::setActiveWindow(control.get());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return control->isActiveWindow(); }));
    struct Case {
        const char* name;
        std::function<void(ChatModeMenu&)> open;
        bool startsOnFirst;
    };
    // The order matters: the press action follows the click, so a mouse opening that left its mark
    // on the control would show up as a menu opened on no item.
    const std::vector<Case> cases{
        {"Return", [](ChatModeMenu& c) { QTest::keyClick(&c, Qt::Key_Return); }, true},
        {"Space", [](ChatModeMenu& c) { QTest::keyClick(&c, Qt::Key_Space); }, true},
        {"a click", [](ChatModeMenu& c) { QTest::mouseClick(&c, Qt::LeftButton, {}, c.rect().center()); }, false},
        {"the press action after a click",
         [](ChatModeMenu& c) {
             QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(&c)->actionInterface();
             // ASSERT leaves just this lambda. The test itself then stops at the wait for a
             // visible menu.
             ASSERT_NE(actions, nullptr);
             actions->doAction(QAccessibleActionInterface::pressAction());
         },
         true},
    };
    // Not set up, the first item is the set-up entry; set up, it is "Local".
    for (const bool setUp : {false, true}) {
        if (setUp)
            useLocalModel();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (setUp ? ", set up" : ", not set up"));
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(control->hasFocus());
            c.open(*control);
            // Some ways of opening may need the event loop, so the wait is for the menu to be
            // visible and not just to exist.
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return control->menu() && control->menu()->isVisible(); }));
            QMenu* menu = control->menu();
            // One more round of events lets a queued selection arrive before the current item is
            // read. For the click it also gives an unwanted selection the chance to show.
            QCoreApplication::processEvents();
            QAction* current = menu->activeAction();
            if (c.startsOnFirst) {
                ASSERT_NE(current, nullptr);
                EXPECT_EQ(current->objectName(), setUp ? u"modeLocal"_s : u"setUpLocalAI"_s);
            } else {
                EXPECT_EQ(current, nullptr);
            }
            // Closed before the next case; otherwise the wait above would be satisfied by the menu
            // still open from this one.
            menu->close();
            QCoreApplication::processEvents();
        }
    }
}

// Down and Up go through every item of the menu, the disabled Private cloud and the line under it
// that says why included, each heard once as it is reached (a disabled one as grayed); Down is
// never silent. Return on the disabled item chooses nothing.
TEST_F(ChatModeMenuTest, TheArrowsReachAndReadTheDisabledPrivateCloudAndWhyItIsOff)
{
    // With a model set up there is no set-up entry, so the menu is Local, Private cloud, a divider
    // and the notice.
    useLocalModel();
    settings.setHostedRelayEncrypted(false);
    // Taken from the router, so the test checks that the menu speaks the router's own sentence
    // without repeating it here.
    const QString why = *router.privateCloudNotice(PrivateCloudStatus::relayNotSealed());
    const ButtonReturnKey returnKey;
    QApplication::setActiveWindow(control.get());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return control->isActiveWindow(); }));
    TestSupport::OrcaHeard heard;
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control.get(), Qt::Key_Return);
    // Waits for a current item and not just for a visible menu, since the steps below count from
    // it.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return control->menu() && control->menu()->activeAction(); }));
    QMenu* menu = control->menu();
    ASSERT_EQ(menu->activeAction()->objectName(), u"modeLocal"_s);

    // One key press and what must follow it: the object name of the item reached, the words heard,
    // and whether it is said to be grayed.
    struct Step {
        Qt::Key key;
        const char16_t* reached;
        QString words;
        bool grayed;
    };
    // Starting on Local, Down reaches Private cloud, passes over the divider to the notice and
    // wraps round to Local; Up then wraps back to the notice and goes on to Private cloud.
    const Step steps[] = {
        {Qt::Key_Down, u"modePrivateCloud", u"Private cloud"_s, true},
        {Qt::Key_Down, u"privateCloudNotice", why, true},
        {Qt::Key_Down, u"modeLocal", u"Local"_s, false},
        {Qt::Key_Up, u"privateCloudNotice", why, true},
        {Qt::Key_Up, u"modePrivateCloud", u"Private cloud"_s, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QString::fromUtf16(step.reached).toStdString());
        // Cleared before the key, so that the single utterance demanded below belongs to this
        // step. Silence and a repeated announcement both fail.
        heard.clear();
        QTest::keyClick(menu, step.key);
        ASSERT_NE(menu->activeAction(), nullptr);
        EXPECT_EQ(menu->activeAction()->objectName(), QString::fromUtf16(step.reached));
        ASSERT_EQ(heard.said.size(), 1) << heard.all().toStdString();
        EXPECT_EQ(heard.count(step.words), 1) << heard.all().toStdString();
        EXPECT_EQ(heard.count(u"grayed"_s), step.grayed ? 1 : 0) << heard.all().toStdString();
    }
    // The last step left the disabled Private cloud as the current item, so that is where Return
    // lands.
    QTest::keyClick(menu, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(router.usesPrivateCloud());
    EXPECT_FALSE(settings.hostedChatEnabled());
    menu->close();
}

// Goes through several destinations with one and the same control, so a menu or label that kept
// its first reading would fail from the second case on.
TEST_F(ChatModeMenuTest, EveryOpeningReadsTheRouterAfresh)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QList<Item> items;
        // In these cases the label shows either the dot or the badge: the dot for the server on
        // this computer, the badge for a server elsewhere.
        bool dot;
        bool badge;
    };
    const QString relayNotice = *router.privateCloudNotice(PrivateCloudStatus::relayNotSealed());
    const QString ownNotice = u"Private cloud is off while chat goes to the AI service you added in Settings \u2192 AI."_s;
    const Case cases[] = {
        {"the local model server", [&] { useLocalModel(); },
         {{u"Local"_s, true}, {u"Private cloud"_s}}, true, false},
        {"the relay not yet sealed",
         [&] { useLocalModel(); settings.setHostedRelayEncrypted(false); },
         {{u"Local"_s, true}, {u"Private cloud"_s, false, false}, {}, {relayNotice, false, false}}, true, false},
        {"an AI service of the user's own",
         [&] { settings.setBaseURLString(u"https://api.example-ai.com/v1"_s); settings.setModel(u"big-model"_s);
               // The private cloud's switch is on here and Local is still the checked row: with
               // the user's own service configured, the setting alone does not decide.
               settings.setHostedChatEnabled(true); },
         {{u"Local"_s, true}, {u"Private cloud"_s, false, false}, {}, {ownNotice, false, false}}, false, true},
        {"a model server on the local network over plain http",
         [&] { settings.setBaseURLString(u"http://192.168.1.20:11434/v1"_s); settings.setModel(u"llama3.2:3b"_s); },
         {{u"Local"_s, true}, {u"Private cloud"_s}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(itemsOf(open()), c.items);
        EXPECT_EQ(control->label().status(), router.chatSourceStatusLine());
        EXPECT_EQ(control->label().showsDot(), c.dot);
        EXPECT_EQ(control->label().badge() != nullptr, c.badge);
        if (c.badge) {
            // The notice's explanation is the tooltip's second part.
            const QString explanation = PrivacyNoticeBadge::privacyNoticeExplanation(*router.privacyNotice());
            // The text must run status, space, explanation, space; the closing space shows that
            // something more follows, so the explanation is neither cut short nor the last part.
            EXPECT_TRUE(control->toolTip().startsWith(router.chatSourceStatusLine() + u' ' + explanation + u' '))
                << control->toolTip().toStdString();
        }
        // Only these two switches go back. The address and model stay from the case before, so a
        // case that depends on them has to set them itself.
        settings.setHostedRelayEncrypted(true);
        settings.setHostedChatEnabled(false);
    }
}

// No local model is configured here, yet the menu has no set-up entry although its callback is
// set: with the private cloud in use there is nothing that must be set up.
TEST_F(ChatModeMenuTest, ThePrivateCloudInUseIsCheckedAndExplained)
{
    settings.setHostedChatEnabled(true);
    ASSERT_TRUE(router.usesPrivateCloud());
    // Only the start is fixed here; the rest of the status line is left to the router.
    EXPECT_TRUE(control->label().status().startsWith(u"Private cloud \u00B7 "_s)) << control->label().status().toStdString();
    EXPECT_TRUE(control->label().showsDot());
    EXPECT_NE(control->label().dotColour(), DesignTokens::warning());
    EXPECT_EQ(control->accessibleName(), u"Mode: Private cloud. "_s + router.chatSourceStatusLine());
    EXPECT_TRUE(control->toolTip().endsWith(u"Where the next reply runs. "_s + sealedHardwareSentence));
    EXPECT_EQ(control->accessibleDescription(), u"Where the next reply runs. "_s + sealedHardwareSentence);
    EXPECT_EQ(itemsOf(open()), (QList<Item>{{u"Local"_s}, {u"Private cloud"_s, true}}));
}

// Each choice goes through the menu's action; the spy shows whether the setting announced a
// change.
TEST_F(ChatModeMenuTest, ChoosingAModeWritesItOnlyWhenItChanges)
{
    useLocalModel();
    QSignalSpy hosted(&settings, &SettingsStore::hostedChatEnabledChanged);
    actionNamed(open(), u"modeLocal"_s)->trigger();
    EXPECT_EQ(hosted.count(), 0) << "Local was already checked";

    actionNamed(open(), u"modePrivateCloud"_s)->trigger();
    EXPECT_TRUE(settings.hostedChatEnabled());
    EXPECT_TRUE(router.usesPrivateCloud());
    EXPECT_EQ(control->reading().usesPrivateCloud, true);

    // Emptied so that the count below covers just the second choice of the same mode, not the
    // change made above.
    hosted.clear();
    actionNamed(open(), u"modePrivateCloud"_s)->trigger();
    EXPECT_EQ(hosted.count(), 0) << "Private cloud was already checked";

    actionNamed(open(), u"modeLocal"_s)->trigger();
    EXPECT_FALSE(settings.hostedChatEnabled());
    EXPECT_EQ(itemsOf(open()), (QList<Item>{{u"Local"_s, true}, {u"Private cloud"_s}}));
}

// The switch stays on while a refusal is recorded, but Local is the checked row. Retry clears the
// refusal, and the switch that was on all along takes effect again.
TEST_F(ChatModeMenuTest, ARefusedProofOffersARetryThatTurnsThePrivateCloudBackOn)
{
    useLocalModel();
    settings.setHostedChatEnabled(true);
    router.setLastEnclaveRefusal(u"The quote did not verify."_s);
    const QString notice = *router.privateCloudNotice(router.privateCloudStatus());
    EXPECT_TRUE(notice.startsWith(u"Private cloud is off: the last hardware proof did not verify on this computer."_s));

    QMenu& menu = open();
    EXPECT_EQ(itemsOf(menu), (QList<Item>{{u"Local"_s, true},
                                          {u"Private cloud"_s, false, false},
                                          {},
                                          {notice, false, false},
                                          {u"Retry Private cloud"_s}}));
    actionNamed(menu, u"retryPrivateCloud"_s)->trigger();
    EXPECT_FALSE(router.lastEnclaveRefusal());
    EXPECT_TRUE(settings.hostedChatEnabled());
    EXPECT_EQ(itemsOf(open()), (QList<Item>{{u"Local"_s}, {u"Private cloud"_s, true}}));
}

// The dot says whether the next reply can run where it goes. On this computer's runtime it turns
// orange once the runtime failed (it ended while starting, or its start failed), as the settings
// and the chat's banner say, and the tooltip and the accessible name carry the failure's sentence;
// it follows the runtime as it fails and comes back, without the menu being opened.
TEST_F(ChatModeMenuTest, TheDotShowsAFailedLocalRuntimeWhereTheChatGoesToIt)
{
    using Phase = LocalModelService::Phase;
    // Lives in this test's body, while the router belongs to the fixture and outlives it; hence
    // the router is given a null pointer at the end.
    LocalModelService runtime(settings, testSession(EgressFeature::aiSetup));
    router.setLocalModel(&runtime);
    const QString ended = u"The local AI runtime at /home/u/.local/share/Zaravel/runtime/bin/ollama ended right after it "
                          u"started. Its log is /home/u/.local/share/app.zaravel.Lumaret/local-ai-setup.log."_s;
    const QString green = u"green"_s;
    const QString orange = u"orange"_s;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Phase phase;
        QString dot;
        bool toldWhy;
    };
    // The last two cases use the same failure as the second but send the chat elsewhere, so the
    // dot must stay green and the failure untold.
    const Case cases[] = {
        {"the runtime is ready", [&] { useLocalModel(); }, Phase::ready(u"llama3.2:3b"_s), green, false},
        {"the runtime ended while starting", [&] { useLocalModel(); }, Phase::failed(ended), orange, true},
        {"its start failed", [&] { useLocalModel(); },
         Phase::failed(u"Local AI didn't start back up. Open Settings and try again."_s), orange, true},
        {"it is starting", [&] { useLocalModel(); }, Phase::of(Phase::Kind::startingRuntime), green, false},
        {"another model server on this computer", [&] {
             settings.setBaseURLString(u"http://localhost:1234/v1"_s);
             settings.setModel(u"qwen2.5"_s);
         }, Phase::failed(ended), green, false},
        {"the private cloud", [&] {
             useLocalModel();
             settings.setHostedChatEnabled(true);
         }, Phase::failed(ended), green, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setHostedChatEnabled(false);
        // Resets the phase so that the one set below is a real change in each case. The last two
        // cases, for instance, both end in the same failure.
        runtime.setPhase(Phase::of(Phase::Kind::unknown));
        c.arrange();
        // The runtime's phase changes while the menu is closed: the control follows it at once.
        runtime.setPhase(c.phase);
        ASSERT_TRUE(control->label().showsDot());
        // Reduces the colour to two words: whatever is not the warning colour counts as green.
        EXPECT_EQ(control->label().dotColour() == DesignTokens::warning() ? orange : green, c.dot);
        // QString::contains() is true for an empty string, so a phase without a message has to be
        // ruled out first.
        const auto tells = [&](const QString& text) { return !c.phase.message.isEmpty() && text.contains(c.phase.message); };
        EXPECT_EQ(tells(control->toolTip()), c.toldWhy) << control->toolTip().toStdString();
        EXPECT_EQ(tells(control->accessibleName()), c.toldWhy) << control->accessibleName().toStdString();
        EXPECT_EQ(control->label().status(), router.chatSourceStatusLine());
    }

    // Back up: green again, the failure no longer told.
    useLocalModel();
    settings.setHostedChatEnabled(false);
    runtime.setPhase(Phase::failed(ended));
    ASSERT_EQ(control->label().dotColour(), DesignTokens::warning());
    runtime.setPhase(Phase::ready(u"llama3.2:3b"_s));
    EXPECT_NE(control->label().dotColour(), DesignTokens::warning());
    EXPECT_FALSE(control->toolTip().contains(ended));
    // Must come before the runtime goes out of scope, or the router would keep a pointer to a
    // destroyed object.
    router.setLocalModel(nullptr);
}

// status() keeps the full line while shownStatus() is what fits, so the cut is made for display
// and loses nothing.
TEST_F(ChatModeMenuTest, ALongStatusLineStaysOnOneLineWithAnEllipsis)
{
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    settings.setModel(u"an-extraordinarily-long-model-name-that-does-not-fit:70b-instruct-q4"_s);
    // Narrower than the 232 of the fixture, so the long model name can't fit.
    control->resize(180, control->height());
    const QString shown = control->label().shownStatus();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), control->label().status().size());
}

}  // namespace
}  // namespace ChatTest
