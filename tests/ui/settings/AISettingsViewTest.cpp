/*
 * Drives the AI settings pane with simulated clicks and keystrokes and compares what it shows with
 * the settings, keychain, model browser and local runtime beneath it. A fixture builds the app
 * state over fakes and a view model over that state; a test then calls show() to make the pane and
 * finds widgets by object name. Data runs both ways: typing must reach the stores, and changes
 * made in the stores must reach an open pane. Network work ends asynchronously, so tests start it,
 * check the busy state at once, then run the event loop until a condition holds. Lookups need
 * show() first, and the pane must go before the view model and the state.
 */
#include "appstate/AppStateFixture.h"

#include "agent/SystemPromptStore.h"
#include "app/KeychainError.h"
#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/AIRequestRouter.h"
#include "providers/ChatSource.h"
#include "providers/ModelServerBrowser.h"
#include "providers/NetworkComputerBrowser.h"
#include "store/InMemoryKeychainService.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "support/FakeLocalRuntime.h"
#include "support/FakeModelServer.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHttpServer.h"
#include "ui/settings/AIInstructionsSection.h"
#include "ui/settings/AIOtherComputerGroup.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/LocalAIStatusView.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/settings/VisionSidecarRow.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/setup/NetworkAccessHelpView.h"
#include "ui/setup/NetworkDiscoveryStatusView.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>

#include <atomic>
#include <stdexcept>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;

namespace {

// The AI pane over a test-host state with its keychain in memory and computer discovery that
// reports only what the test says.
class AISettingsViewTest : public AppStateFixture {
protected:
    // Builds from the bottom up: fake runtime, app state, then the view model, which refers to the
    // state. Hosted chat, address and model are blanked at the end, so a test starts with no
    // source configured unless it sets one itself.
    void SetUp() override
    {
        AppStateFixture::SetUp();
        localRuntime.start();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.localModelEnvironment = localModelEnvironment(localRuntime);
        // The concrete type matters: keychain() below casts to InMemoryKeychainService by
        // reference, and a factory making another kind would turn that cast into std::bad_cast.
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        build(std::move(deps));
        settings().setHostedChatEnabled(false);
        settings().setBaseURLString({});
        settings().setModel({});
        viewModel = std::make_unique<SettingsViewModel>(*state);
        // Handed over before a pane exists, because the pane starts browsing as soon as it is on
        // screen and that browsing must already go to the fake.
        viewModel->setDiscoveryBackend(discovery);
    }
    void TearDown() override
    {
        // Reverse order of construction: the pane refers to the view model and the view model to
        // the state, so tearing down the state first would leave both with dangling references.
        pane.reset();
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // Makes a new pane from the settings as they stand and replaces an earlier one. Widget
    // references taken from the earlier pane dangle after this call. The new pane is constructed
    // before the old one is destroyed, so tests that need a clean change reset the pane first.
    AISettingsView& show()
    {
        pane = std::make_unique<AISettingsView>(*viewModel);
        pane->resize(640, 1400);
        pane->show();
        return *pane;
    }
    // Finds a descendant at any depth by object name and type. A missing name and a widget of
    // another type both throw, which ends the test with a message naming the child instead of a
    // null dereference further on.
    template <typename T>
    T& child(const QString& name) const
    {
        T* found = pane->findChild<T*>(name);
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    // Asks whether the widget would be visible if the pane were, so the answer depends on the
    // widget and its ancestors up to the pane, not on the window itself. An absent widget counts
    // as not shown, so false does not tell hidden from missing.
    bool shows(const QString& name) const
    {
        QWidget* found = pane->findChild<QWidget*>(name);
        return found && found->isVisibleTo(pane.get());
    }
    void openOwnService() { child<ExpandableRow>(u"ownServiceGroup"_s).setExpanded(true); }
    void openOtherComputer() { child<ExpandableRow>(u"otherComputerGroup"_s).setExpanded(true); }
    // Waits for the connection test to end and returns what it shows beside the button.
    QString testOutcome()
    {
        using Kind = SettingsViewModel::ConnectionTestState::Kind;
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void. After a timeout the function still goes on and returns what is shown.
        EXPECT_TRUE(processEventsUntil([&] { return viewModel->connectionTest().kind != Kind::testing; }));
        EXPECT_TRUE(child<QPushButton>(u"testConnection"_s).isEnabled());
        EXPECT_FALSE(shows(u"connectionTesting"_s));
        // An empty string stands for no outcome on screen, so a caller's comparison with the
        // expected sentence fails with readable text.
        return shows(u"connectionOutcome"_s) ? child<SymbolLabel>(u"connectionOutcome"_s).text() : QString();
    }


    // Gives tests the fake behind the state's keychain, so that they can read stored keys and make
    // saves fail with setFailure().
    InMemoryKeychainService& keychain() { return dynamic_cast<InMemoryKeychainService&>(state->keychain()); }
    SettingsStore& settings() { return state->settings(); }
    LocalModelService& runtime() { return state->localModel(); }

    TestSupport::FakeLocalRuntime localRuntime;
    // The test keeps its own handle after passing it to the view model, so it can script
    // resolutions and report results while the pane is browsing.
    std::shared_ptr<FakeServiceBrowserBackend> discovery = std::make_shared<FakeServiceBrowserBackend>();
    std::unique_ptr<SettingsViewModel> viewModel;
    // Declared after the view model it refers to, so plain member destruction would also take the
    // pane down first.
    std::unique_ptr<AISettingsView> pane;
};

// --- Your own AI service ---------------------------------------------------------------------------

TEST_F(AISettingsViewTest, TheConnectionTestShowsSuccessAWrongKeyAnUnreachableHostAndARefusedPlainAddress)
{
    // The two scripted replies are used up in the order of the cases: "success" takes the 200 and
    // "wrong key" the 401. The other three cases must not reach this server, and no reply is
    // scripted for them.
    FakeModelServer server;
    using Reply = FakeModelServer::Reply;
    server.script(FakeModelServer::Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("ok")));
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  Reply::whole(401, R"({"error":{"message":"Incorrect API key provided: sk-wrong"}})"));
    server.start();
    // Starting a server and stopping it again yields an address whose port was just in use and now
    // has no listener. That gives a refused connection without a hard-coded port number.
    FakeModelServer gone;
    gone.start();
    const QString unreachable = gone.baseURL();
    gone.stop();

    struct Case {
        const char* name;
        QString address;
        QString outcome;
        SymbolLabel::Tone tone;
        // Whether the refusal appears under the address field from typing alone, before the test
        // button is pressed.
        bool refusedUnderAddress;
        // How many requests the fake server must gain during the case; 0 where the address leads
        // elsewhere or is refused before anything is sent.
        int requestsReachingServer;
    };
    // The two refused addresses, one numeric and one a name, are plain http and neither loopback
    // nor private, so both must get the same sentence. The unreachable one is also plain http but
    // on this computer, so it passes the address rule and fails at the connection instead.
    const Case cases[] = {
        {"success", server.baseURL(), u"Connected"_s, SymbolLabel::Tone::success, false, 1},
        {"wrong key (401)", server.baseURL(), ProviderError::authenticationFailed().message(),
         SymbolLabel::Tone::warning, false, 1},
        {"unreachable host", unreachable, ProviderError::networkUnavailable().message(), SymbolLabel::Tone::warning,
         false, 0},
        {"plain http to a public host", u"http://203.0.113.7/v1"_s,
         u"Only HTTPS endpoints are allowed, except localhost and private-network servers."_s,
         SymbolLabel::Tone::warning, true, 0},
        {"plain http to a public name", u"http://api.example.com/v1"_s,
         u"Only HTTPS endpoints are allowed, except localhost and private-network servers."_s,
         SymbolLabel::Tone::warning, true, 0},
    };
    show();
    openOwnService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit& address = child<QLineEdit>(u"ownServiceAddress"_s);
        // One pane serves all the cases, so the fields still hold the previous case's text;
        // without clearing, the next address would be typed onto the end of the last one.
        address.clear();
        QTest::keyClicks(&address, c.address);
        EXPECT_EQ(settings().baseURLString(), c.address) << "every keystroke is the setting";
        EXPECT_EQ(shows(u"ownServiceAddressRefusal"_s), c.refusedUnderAddress);
        if (c.refusedUnderAddress) {
            EXPECT_TRUE(child<QLabel>(u"ownServiceAddressRefusal"_s).text().contains(u"never sends your API key"_s));
        }
        QLineEdit& model = child<QLineEdit>(u"ownServiceModel"_s);
        model.clear();
        QTest::keyClicks(&model, u"gpt-test"_s);
        QLineEdit& key = child<QLineEdit>(u"ownServiceKey"_s);
        key.clear();
        QTest::keyClicks(&key, u"sk-secret-1234"_s);
        EXPECT_FALSE(key.displayText().contains(u"secret"_s)) << "the key is never shown";

        // The server's request list grows across the cases, so each case counts from where the
        // previous one stopped.
        const std::size_t before = server.requests().size();
        QTest::mouseClick(&child<QPushButton>(u"testConnection"_s), Qt::LeftButton);
        // Checked before the event loop is run for the outcome. This holds for the refused
        // addresses too: their refusal must come after a visible testing phase, not inside the
        // click.
        EXPECT_TRUE(BusyButton::isBusy(child<QPushButton>(u"testConnection"_s))) << "one test at a time";
        EXPECT_TRUE(shows(u"connectionTesting"_s));
        EXPECT_EQ(keychain().read(u"ai-provider-api-key"_s), u"sk-secret-1234"_s) << "the typed key is saved first";

        EXPECT_EQ(testOutcome(), c.outcome);
        EXPECT_EQ(child<SymbolLabel>(u"connectionOutcome"_s).tone(), c.tone);
        // In the second case one request is already recorded, so before is 1, the list ends at 2
        // and reached is 1. In the later cases it stays at 2, giving 2 - 2 = 0.
        const std::size_t reached = server.requests().size() - before;
        EXPECT_EQ(int(reached), c.address == server.baseURL() ? c.requestsReachingServer : 0);
        if (reached > 0) {
            EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-secret-1234");
        }
    }
}

// Test Connection keeps the keyboard while it tests (disabled, it handed the keyboard to the slider
// after it, and the outcome was shown but never heard): presses meanwhile start no second test, a
// screen reader reads it busy and hears that the test runs, and then hears once what came of it.
TEST_F(AISettingsViewTest, TestConnectionKeepsTheKeyboardWhileItTestsAndSaysWhatCameOfIt)
{
    // One reply for each pass of the loop below: the 200 leads to "Connected", the 401 to the
    // authentication message. A second test started by the extra presses would use up the reply
    // meant for the next pass.
    FakeModelServer server;
    using Reply = FakeModelServer::Reply;
    server.script(FakeModelServer::Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("ok")));
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  Reply::whole(401, R"({"error":{"message":"Incorrect API key provided: sk-wrong"}})"));
    server.start();
    settings().setBaseURLString(server.baseURL());
    settings().setModel(u"gpt-test"_s);
    // Installed before the pane is made, because this test reads the button's busy state through
    // its accessible interface.
    AccessibleControls::install();
    show();
    openOwnService();
    // A widget has the keyboard focus only in the active window; without this the hasFocus()
    // assertions below could not hold.
    QApplication::setActiveWindow(pane.get());
    QPushButton& button = child<QPushButton>(u"testConnection"_s);
    for (const QString& outcome : {u"Connected"_s, ProviderError::authenticationFailed().message()}) {
        SCOPED_TRACE(outcome.toStdString());
        button.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button.hasFocus());
        // A new spy for each pass, made after the focus has moved, so it holds just the
        // announcements that this press causes.
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        const std::size_t before = server.requests("/v1/chat/completions").size();
        QTest::keyClick(&button, Qt::Key_Space);
        // Asserted straight after the key press: the checks that follow mean something only while
        // the test is still running.
        ASSERT_EQ(viewModel->connectionTest().kind, SettingsViewModel::ConnectionTestState::Kind::testing);
        EXPECT_TRUE(button.hasFocus()) << "the keyboard stays on the button while it tests";
        EXPECT_TRUE(button.isEnabled());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(&button)->state().busy);
        // The button stays enabled, so Qt still delivers these presses and the button itself has
        // to ignore them. The key and click() try two different ways in.
        QTest::keyClick(&button, Qt::Key_Space);
        button.click();

        EXPECT_EQ(testOutcome(), outcome);
        // One more pass over the event loop lets work posted by the state change run before
        // requests and announcements are counted; a late duplicate would otherwise be missed.
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests("/v1/chat/completions").size() - before, 1u)
            << "one test, whatever was pressed while it ran";
        EXPECT_TRUE(button.hasFocus());
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(&button)->state().busy);
        QStringList heard;
        for (const QList<QVariant>& args : said)
            heard.append(args.at(0).toString());
        // Comparing the whole list also catches repeats: exactly two announcements, the start and
        // then the outcome, in that order.
        EXPECT_EQ(heard, (QStringList{u"Testing the connection\u2026"_s, outcome}));
    }
}

// Follows one key through its life: typed, saved, emptied from the field, then cleared. The
// placeholder and the Clear button together show what the keychain holds at each step.
TEST_F(AISettingsViewTest, TheKeyFieldSaysWhetherAKeyIsStoredAndClearRemovesIt)
{
    show();
    openOwnService();
    QLineEdit& key = child<QLineEdit>(u"ownServiceKey"_s);
    QPushButton& clear = child<QPushButton>(u"clearAPIKey"_s);
    EXPECT_EQ(key.placeholderText(), u"Required"_s);
    EXPECT_FALSE(clear.isEnabled()) << "nothing stored, nothing typed";

    QTest::keyClicks(&key, u"  sk-typed  "_s);
    // Typed text alone enables Clear, before anything has been stored.
    EXPECT_TRUE(clear.isEnabled());
    QTest::mouseClick(&child<QPushButton>(u"saveAPIKey"_s), Qt::LeftButton);
    EXPECT_EQ(keychain().read(u"ai-provider-api-key"_s), u"sk-typed"_s) << "stored trimmed";
    EXPECT_EQ(key.text(), u"  sk-typed  "_s) << "the field keeps what was typed";

    // Emptying the field is an edit, not a removal. The stored key remains until Clear, a save or
    // a connection test acts on it, and the placeholder, visible once the field is empty, says
    // that it is still there.
    key.selectAll();
    QTest::keyClick(&key, Qt::Key_Backspace);
    EXPECT_EQ(key.placeholderText(), u"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 (stored in keyring)"_s);
    EXPECT_TRUE(clear.isEnabled()) << "a stored key can still be cleared";
    QTest::mouseClick(&clear, Qt::LeftButton);
    EXPECT_EQ(keychain().read(u"ai-provider-api-key"_s), std::nullopt);
    EXPECT_EQ(key.placeholderText(), u"Required"_s);
    EXPECT_FALSE(clear.isEnabled());
}

// A key the keyring does not take is said under the field, which keeps what was typed; a save
// that then works takes the words away.
TEST_F(AISettingsViewTest, AKeyTheKeyringRefusesIsSaidUntilASaveWorks)
{
    show();
    openOwnService();
    QLineEdit& key = child<QLineEdit>(u"ownServiceKey"_s);
    EXPECT_FALSE(child<QLabel>(u"apiKeyFailure"_s).isVisibleTo(pane.get()));

    // Made after the pane is up, so announcements from opening it are not counted.
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    // The fake goes on refusing until setFailure(std::nullopt) below, so the same typed key can be
    // tried once in vain and once with success.
    keychain().setFailure(KeychainError::saveFailed(-1));
    QTest::keyClicks(&key, u"sk-typed"_s);
    QTest::mouseClick(&child<QPushButton>(u"saveAPIKey"_s), Qt::LeftButton);
    EXPECT_EQ(key.text(), u"sk-typed"_s);
    ASSERT_TRUE(child<QLabel>(u"apiKeyFailure"_s).isVisibleTo(pane.get()));
    EXPECT_TRUE(child<QLabel>(u"apiKeyFailure"_s).text().startsWith(u"The API key could not be saved"_s));
    // Eight typed characters and one click lead to one announcement: typing causes none, and the
    // failure text is spoken when the save fails.
    ASSERT_EQ(announced.size(), 1) << "heard once, as it appears";
    EXPECT_EQ(announced.first().first().toString(), child<QLabel>(u"apiKeyFailure"_s).text());
    EXPECT_EQ(key.placeholderText(), u"Required"_s) << "nothing is said to be stored";

    keychain().setFailure(std::nullopt);
    // Pressed again without retyping, which works because the field kept the key after the failed
    // save.
    QTest::mouseClick(&child<QPushButton>(u"saveAPIKey"_s), Qt::LeftButton);
    EXPECT_EQ(keychain().read(u"ai-provider-api-key"_s), u"sk-typed"_s);
    EXPECT_FALSE(child<QLabel>(u"apiKeyFailure"_s).isVisibleTo(pane.get()));
}

// An emptied field counts as an instruction when Test Connection is pressed: the key saved earlier
// must be gone from the keychain and absent from the request.
TEST_F(AISettingsViewTest, AnEmptiedKeyFieldRemovesTheStoredKeyBeforeTheTestRuns)
{
    FakeModelServer server;
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::whole(200, FakeModelServer::openAIWhole("ok")));
    server.start();
    keychain().save(u"old-key"_s, u"ai-provider-api-key"_s);
    settings().setBaseURLString(server.baseURL());
    settings().setModel(u"gpt-test"_s);
    // The view model was made in SetUp, before this key was saved, so it has to read the keychain
    // again for the field to be filled when the pane opens.
    viewModel->loadAPIKeyState();
    show();
    openOwnService();
    QLineEdit& key = child<QLineEdit>(u"ownServiceKey"_s);
    ASSERT_EQ(key.text(), u"old-key"_s) << "the stored key fills the field, masked";
    key.selectAll();
    QTest::keyClick(&key, Qt::Key_Backspace);
    QTest::mouseClick(&child<QPushButton>(u"testConnection"_s), Qt::LeftButton);
    // Read right after the click, while the test is still running, which shows that the removal
    // comes before the reply and not as a result of it.
    EXPECT_EQ(keychain().read(u"ai-provider-api-key"_s), std::nullopt);
    EXPECT_EQ(testOutcome(), u"Connected"_s);
    const auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats.back().header("Authorization"), "") << "no key left to send";
}

// --- This Mac -------------------------------------------------------------------------------------

TEST_F(AISettingsViewTest, AReadyLocalModelCanBeChosenAndThenShowsInUse)
{
    show();
    EXPECT_FALSE(shows(u"useThisMac"_s)) << "no runtime, nothing to use";
    EXPECT_FALSE(shows(u"thisMacInUse"_s));

    // Pointed at a loopback address by hand while the runtime starts: the phase comes first.
    settings().setBaseURLString(u"http://127.0.0.1:11434/v1"_s);
    settings().setModel(u"llama3.2:3b"_s);
    // The phase is set by hand, so no model has to be loaded. The address and model above already
    // point at this computer, yet neither the button nor the in-use row may show before the
    // runtime is ready.
    runtime().setPhase(LocalModelService::Phase::of(LocalModelService::Phase::Kind::startingRuntime));
    EXPECT_FALSE(shows(u"thisMacInUse"_s));
    EXPECT_FALSE(shows(u"useThisMac"_s));
    EXPECT_EQ(child<LocalAIStatusView>(u"localAIStatusView"_s).statusText(), u"Starting local AI\u2026"_s);

    // Neither setting has changed since the last check, just the phase. Being in use therefore
    // takes both: stored settings that point here and a ready runtime.
    runtime().setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    EXPECT_TRUE(shows(u"thisMacInUse"_s)) << "the source is read from the stored settings";

    // Points chat elsewhere while the runtime stays ready, which swaps the in-use row for the
    // button. The two exclude each other.
    settings().setBaseURLString(u"https://api.example.com/v1"_s);
    ASSERT_TRUE(shows(u"useThisMac"_s));
    EXPECT_FALSE(shows(u"thisMacInUse"_s));
    QTest::mouseClick(&child<QPushButton>(u"useThisMac"_s), Qt::LeftButton);
    // The button must write all three values: the runtime's own address, the ready model's name
    // and the provider name.
    EXPECT_EQ(settings().baseURLString(), runtime().chatBaseURL());
    EXPECT_EQ(settings().model(), u"llama3.2:3b"_s);
    EXPECT_EQ(settings().providerName(), u"This computer"_s);
    EXPECT_TRUE(shows(u"thisMacInUse"_s));
    EXPECT_FALSE(shows(u"useThisMac"_s));
    EXPECT_EQ(child<QLabel>(u"sourcePrivacy"_s).text(), u"Running on this computer"_s);

    // The last member is the message that the status view shows for a failure. No setting is
    // touched here, so the in-use row has to go on account of the phase alone.
    runtime().setPhase(LocalModelService::Phase{LocalModelService::Phase::Kind::failed, 0, {}, u"It stopped."_s});
    EXPECT_FALSE(shows(u"thisMacInUse"_s)) << "the row goes when the runtime leaves ready";
    EXPECT_EQ(child<LocalAIStatusView>(u"localAIStatusView"_s).statusText(), u"It stopped."_s);
}

// The local model has one name: the chat's mode menu, the pane's header and the runtime's ready line
// give it alike, for a name the menu writes otherwise than the runtime does as well as for a known
// family's.
TEST_F(AISettingsViewTest, TheLocalModelHasOneNameInTheModeMenuAndThePane)
{
    show();
    // The first pass starts with the blank address from SetUp, so the button is on offer as soon
    // as the phase is ready.
    for (const QString& model : {u"test-model"_s, u"llama3.2:3b"_s}) {
        SCOPED_TRACE(model.toStdString());
        runtime().setPhase(LocalModelService::Phase::ready(model));
        QTest::mouseClick(&child<QPushButton>(u"useThisMac"_s), Qt::LeftButton);
        const QString menu = state->router().chatSourceStatusLine();
        // The name is whatever follows this prefix in the menu line. The other places are compared
        // with that text and not with a literal, so the test demands agreement without fixing how
        // a model's name is written.
        const QString local = u"Local \u00B7 "_s;
        ASSERT_TRUE(menu.startsWith(local)) << menu.toStdString();
        const QString name = menu.mid(local.size());
        EXPECT_EQ(child<QLabel>(u"sourceModel"_s).text(), name);
        EXPECT_EQ(child<LocalAIStatusView>(u"localAIStatusView"_s).statusText(),
                  u"Ready: "_s + name + u" on this computer"_s);
        // Takes chat off the local model again; while it is in use the button is hidden, and the
        // next pass could not press it.
        settings().setBaseURLString({});
    }
}

// --- The image-model row -------------------------------------------------------------------------

TEST_F(AISettingsViewTest, TheImageModelRowFollowsTheRuntimesDownload)
{
    using Kind = LocalModelService::VisionSidecarState::Kind;
    // 3,543,348,019 / 1,073,741,824 is just under 3.3, which one decimal shows as "3.3". Counted
    // in units of 10^9 bytes the same size would read 3.5.
    EXPECT_EQ(VisionSidecarRow::sizeText(3'543'348'019), u"3.3"_s) << "gigabytes of 2^30 bytes";

    // The callback below captures this variable by reference, so assigning to it later changes the
    // answer. 1 GiB is less than the 3.3 GB model and makes the first attempt fail; 100 GiB lets
    // the later ones go ahead.
    std::optional<qint64> freeBytes = 1LL << 30;
    runtime().setFreeSpace([&] { return freeBytes; });
    // Meant for the second press. The first press fails on disk space and never asks the server
    // for a pull.
    localRuntime.scriptPull("gemma3:4b", {{R"({"error":"pull model manifest: file does not exist"})"}, false, {}, 200});
    // Counts completed installs. It must end at 1 after three presses, since neither the space
    // failure nor the failed pull may call back.
    int installedCallbacks = 0;
    runtime().setOnVisionSidecarInstalled([&] { ++installedCallbacks; });
    show();
    EXPECT_FALSE(shows(u"visionSidecarRow"_s)) << "not offered: no space taken";

    // Being offered is a state of the runtime, set here by hand; the open pane has to make the row
    // appear in response.
    runtime().setVisionSidecar(LocalModelService::VisionSidecarState::of(Kind::available));
    ASSERT_TRUE(shows(u"visionSidecarDownload"_s));
    EXPECT_EQ(child<QLabel>(u"visionSidecarDescription"_s).text(),
              u"Adds gemma3:4b so the model on this computer can read images you attach. About 3.3 GB from Ollama's "
              u"library."_s);

    // Too little room: straight to the failure, no download.
    QTest::mouseClick(&child<QPushButton>(u"visionSidecarDownload"_s), Qt::LeftButton);
    // Checked without running the event loop, so the refusal for lack of space must be decided
    // within the click itself.
    EXPECT_EQ(runtime().visionSidecar().kind, Kind::failed);
    EXPECT_EQ(child<SymbolLabel>(u"visionSidecarFailure"_s).text(), u"Not enough free disk space for the image model."_s);
    EXPECT_EQ(child<QPushButton>(u"visionSidecarDownload"_s).text(), u"Try Again"_s);
    // Zero pulls received shows that the space check comes before any request.
    EXPECT_EQ(localRuntime.received("/api/pull"), 0);

    // Room, but the pull fails; then a retry that succeeds.
    freeBytes = 100LL << 30;
    // The same button, found by the same object name, serves for the first try and for the retry;
    // its text is what changes.
    QTest::mouseClick(&child<QPushButton>(u"visionSidecarDownload"_s), Qt::LeftButton);
    EXPECT_TRUE(shows(u"visionSidecarDownloading"_s)) << "the progress line shows at once";
    EXPECT_FALSE(shows(u"visionSidecarFailure"_s));
    ASSERT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind == Kind::failed; }));
    EXPECT_EQ(child<SymbolLabel>(u"visionSidecarFailure"_s).text(),
              u"The image model didn't download. Check your connection and try again."_s);
    // Replaces the error script with an empty one, with which the fake lets the pull succeed.
    localRuntime.scriptPull("gemma3:4b", {});
    QTest::mouseClick(&child<QPushButton>(u"visionSidecarDownload"_s), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind == Kind::installed; }));
    EXPECT_TRUE(shows(u"visionSidecarInstalled"_s));
    EXPECT_EQ(child<SymbolLabel>(u"visionSidecarInstalled"_s).text(), u"Images: gemma3:4b on this computer"_s);
    EXPECT_EQ(installedCallbacks, 1);
    // Two pulls for three presses: none for the space failure, one that failed and one that
    // succeeded.
    EXPECT_EQ(localRuntime.received("/api/pull"), 2);

    // An installed model is not downloaded again.
    runtime().installVisionSidecar();
    // A download shows its progress state at once, as seen above, so a kind that is still
    // "installed" straight after the call means that none was begun.
    EXPECT_EQ(runtime().visionSidecar().kind, Kind::installed);
}

// --- Another computer ----------------------------------------------------------------------------

// Another computer's model server: its model list, or an error status.
class ModelListServer {
public:
    // The route is registered before the server starts, so the first request already finds it.
    // Status and body are captured by copy because the handler runs long after this constructor's
    // parameters are gone.
    ModelListServer(int status, std::string body)
    {
        m_http.get("/v1/models", [status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        });
        m_http.start();
    }
    // The bare address, without "/v1", as a user would type it; the pane's own code has to add the
    // path.
    QString address() const { return m_http.baseUrl().toString(); }

private:
    TestSupport::LoopbackHttpServer m_http;
};

// Walks the manual route from typed address to chosen model, checking after the search that the
// settings now point at the found server with no further click.
TEST_F(AISettingsViewTest, AnotherComputersProbeFindsItsModelsAndSwitchesChatToTheFirst)
{
    ModelListServer server(200, R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"}]})");
    show();
    openOtherComputer();
    EXPECT_TRUE(shows(u"unencryptedNetworkWarning"_s));
    EXPECT_FALSE(shows(u"currentModelRow"_s)) << "no model, no model element";

    // The address field sits in a second expandable row inside the group, so opening the group is
    // not enough.
    child<ExpandableRow>(u"manualEntry"_s).setExpanded(true);
    QPushButton& find = child<QPushButton>(u"findModels"_s);
    QLineEdit& name = child<QLineEdit>(u"otherComputerName"_s);
    QTest::keyClicks(&name, u"   "_s);
    EXPECT_FALSE(find.isEnabled()) << "a blank name starts nothing";
    name.clear();
    QTest::keyClicks(&name, server.address());
    ASSERT_TRUE(find.isEnabled());
    QTest::mouseClick(&find, Qt::LeftButton);
    EXPECT_TRUE(shows(u"modelSearchProgress"_s));
    EXPECT_TRUE(BusyButton::isBusy(find)) << "one search at a time";

    // Waits for the widget rather than for the browser's state, since the picker is what the user
    // needs to see before choosing.
    ASSERT_TRUE(processEventsUntil([&] { return shows(u"otherComputerModel"_s); }));
    QComboBox& picker = child<QComboBox>(u"otherComputerModel"_s);
    // The expected list is the browser's own and the first entry is read from it, so the test does
    // not depend on the order in which the browser sorts the two ids.
    QStringList offered;
    for (int i = 0; i < picker.count(); ++i)
        offered.append(picker.itemText(i));
    EXPECT_EQ(offered, viewModel->browser().state().models) << "the server's list as the browser gives it";
    EXPECT_EQ(settings().model(), offered.first()) << "the first model is chosen at once";
    EXPECT_EQ(picker.currentText(), offered.first());
    EXPECT_FALSE(settings().hostedChatEnabled());
    // The server gives its address without a path; the stored setting must carry "/v1" at the end.
    EXPECT_EQ(settings().baseURLString(), server.address() + u"/v1"_s);
    EXPECT_FALSE(shows(u"modelSearchProgress"_s));

    // Choosing another model of the list uses it.
    picker.setCurrentIndex(1);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so the test has
    // to emit it to stand in for picking the entry.
    Q_EMIT picker.activated(1);
    EXPECT_EQ(settings().model(), offered.at(1));
    EXPECT_EQ(settings().providerName(), u"Ollama on "_s + server.address());
}

// Searches an address where the connection is refused, then checks that the pane repeats the
// browser's message and its verdict on help, and that no setting has moved.
TEST_F(AISettingsViewTest, AFailedProbeShowsTheBrowsersMessageAndTheHelpForTheChosenApp)
{
    // A port nobody listens on: the computer answers but refuses the connection.
    FakeModelServer gone;
    gone.start();
    // The port is read before stop(), while the server still holds it, and the address is written
    // without "/v1" as a computer's address would be typed.
    const QString address = u"http://127.0.0.1:"_s + QString::number(gone.port());
    gone.stop();
    show();
    openOtherComputer();
    child<ExpandableRow>(u"manualEntry"_s).setExpanded(true);
    QTest::keyClicks(&child<QLineEdit>(u"otherComputerName"_s), address);
    QTest::mouseClick(&child<QPushButton>(u"findModels"_s), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return shows(u"modelSearchFailure"_s); }));
    EXPECT_EQ(child<SymbolLabel>(u"modelSearchFailure"_s).text(), viewModel->browser().state().message);
    // Whether help applies is the browser's decision. The test requires the pane to follow that
    // answer either way, and checks the contents of the help when there is any.
    ASSERT_EQ(shows(u"networkAccessHelp"_s), viewModel->browser().needsNetworkAccessHelp());
    if (viewModel->browser().needsNetworkAccessHelp()) {
        EXPECT_EQ(child<NetworkAccessHelpView>(u"networkAccessHelp"_s).app(), ModelServerApp::ollama);
        QComboBox& app = child<QComboBox>(u"otherComputerApp"_s);
        // The help starts on Ollama; the second entry of the list, index 1, must switch it to LM
        // Studio. The signal is emitted by hand because setCurrentIndex() does not send it.
        app.setCurrentIndex(1);
        Q_EMIT app.activated(1);
        EXPECT_EQ(child<NetworkAccessHelpView>(u"networkAccessHelp"_s).app(), ModelServerApp::lmStudio);
    }
    // The model is still the empty one from SetUp.
    EXPECT_EQ(settings().model(), QString()) << "a failed search changes nothing";
}

// Find Models keeps the keyboard while it searches (busy, ignoring presses, as every button that
// starts work does) and says once what the search found, or why it found nothing.
TEST_F(AISettingsViewTest, FindModelsKeepsTheKeyboardAndSaysWhatTheSearchFound)
{
    // Two ids in the list, which is where the "Found 2 models." expected below comes from.
    ModelListServer listing(200, R"({"data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:3b"}]})");
    FakeModelServer gone;
    gone.start();
    const QString refusing = u"http://127.0.0.1:"_s + QString::number(gone.port());
    gone.stop();
    AccessibleControls::install();
    show();
    openOtherComputer();
    // Opening the pane can start a search of its own. It has to be over first, or its searching
    // state and its announcement could be taken for those of the button press.
    ASSERT_TRUE(processEventsUntil(
        [&] { return viewModel->browser().state().kind != ModelServerBrowser::State::Kind::searching; }));
    child<ExpandableRow>(u"manualEntry"_s).setExpanded(true);
    // Needed for the focus checks: setFocus() gives hasFocus() only within the active window.
    QApplication::setActiveWindow(pane.get());
    QPushButton& find = child<QPushButton>(u"findModels"_s);
    QLineEdit& name = child<QLineEdit>(u"otherComputerName"_s);
    struct Case {
        const char* what;
        QString address;
        bool found;
    };
    for (const Case& row : {Case{"models found", listing.address(), true}, Case{"a refused search", refusing, false}}) {
        SCOPED_TRACE(row.what);
        name.clear();
        QTest::keyClicks(&name, row.address);
        find.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(find.hasFocus());
        // Created after typing and focusing, so it records this search alone.
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        QTest::keyClick(&find, Qt::Key_Space);
        ASSERT_EQ(viewModel->browser().state().kind, ModelServerBrowser::State::Kind::searching);
        EXPECT_TRUE(find.hasFocus()) << "the keyboard stays on the button while it searches";
        EXPECT_TRUE(find.isEnabled());
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(&find)->state().busy);
        // Both presses arrive at an enabled button while the search runs; if one started another
        // search, the list of announcements below would no longer have just two entries.
        QTest::keyClick(&find, Qt::Key_Space);
        find.click();

        ASSERT_TRUE(processEventsUntil(
            [&] { return viewModel->browser().state().kind != ModelServerBrowser::State::Kind::searching; }));
        // Lets posted updates run after the state has changed, so that the accessible state and
        // the announcements are final when read.
        QCoreApplication::processEvents();
        const ModelServerBrowser::State& ended = viewModel->browser().state();
        ASSERT_EQ(ended.kind, row.found ? ModelServerBrowser::State::Kind::found : ModelServerBrowser::State::Kind::failed);
        EXPECT_TRUE(find.hasFocus());
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(&find)->state().busy);
        QStringList heard;
        for (const QList<QVariant>& args : said)
            heard.append(args.at(0).toString());
        // The second entry depends on the row: a count for the server with two models, or the
        // browser's own failure message, word for word, for the refused connection.
        EXPECT_EQ(heard, (QStringList{u"Finding models\u2026"_s, row.found ? u"Found 2 models."_s : ended.message}));
    }
}

// The header of "A model on another computer you own" says what the opened group shows, in each state
// of the search for a computer's models, as the state changes and without waiting for the keyboard to
// come to it: "Checking what it can run…" only while a check runs, the failure once one failed, and
// neither once models were found.
TEST_F(AISettingsViewTest, TheOtherComputersHeaderSaysWhatTheGroupShowsInEachState)
{
    using Kind = ModelServerBrowser::State::Kind;
    ModelListServer server(200, R"({"data":[{"id":"qwen2.5:7b"}]})");
    FakeModelServer gone;
    gone.start();
    const QString refusing = u"http://127.0.0.1:"_s + QString::number(gone.port());
    gone.stop();
    show();
    openOtherComputer();
    // The search that opening the pane may start must have ended before the header is first
    // checked for claiming that no check runs.
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->browser().state().kind != Kind::searching; }));
    QCoreApplication::processEvents();
    // The same header widget is read throughout and is never given the focus, so its description
    // has to be kept current by state changes alone.
    const QWidget& header = *child<ExpandableRow>(u"otherComputerGroup"_s).header();
    const QString checking = u"Checking what it can run\u2026"_s;
    const auto description = [&] { return header.accessibleDescription().toStdString(); };
    EXPECT_FALSE(header.accessibleDescription().contains(checking)) << "no check runs: " << description();

    // The order matters. The refusal comes first so that the failure label already has a text when
    // the second search succeeds; that round then checks that the header has dropped this very
    // text.
    const struct {
        const char* name;
        QString address;
        Kind outcome;
    } searches[] = {
        {"a computer that refuses", refusing, Kind::failed},
        {"a computer with models", server.address(), Kind::found},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.name);
        // Name and search are driven through the view model, since this test is about the header
        // and not about the entry field.
        viewModel->setOtherComputerName(search.address);
        viewModel->findModels();
        ASSERT_EQ(viewModel->browser().state().kind, Kind::searching);
        EXPECT_TRUE(header.accessibleDescription().contains(checking)) << "a check runs: " << description();

        ASSERT_TRUE(processEventsUntil([&] { return viewModel->browser().state().kind != Kind::searching; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(viewModel->browser().state().kind, search.outcome);
        EXPECT_FALSE(header.accessibleDescription().contains(checking)) << "the check ended: " << description();
        // Read even after a successful search, when the label still holds the previous round's
        // text; child() finds it whether it is visible or not. simplified() folds runs of white
        // space, so line breaks in the label do not spoil the search in the header.
        const QString failure = child<SymbolLabel>(u"modelSearchFailure"_s).text().simplified();
        ASSERT_FALSE(failure.isEmpty());
        // One comparison covers both directions: after a failure the header must contain the text,
        // after a find it must not.
        EXPECT_EQ(header.accessibleDescription().contains(failure), search.outcome == Kind::failed) << description();
    }
}

// Opening the pane asks the address in use for its models. With no other computer chosen (the
// default address on this computer), a refusal there is not another computer's: no setup help, and
// no words about other computers.
TEST_F(AISettingsViewTest, WithNoComputerChosenARefusingAddressInUseGetsNoSetupHelp)
{
    FakeModelServer gone;
    gone.start();
    const QString address = u"http://127.0.0.1:"_s + QString::number(gone.port()) + u"/v1"_s;
    gone.stop();
    // Set before show(), because it is the opening of the pane that asks this address for its
    // models.
    settings().setBaseURLString(address);
    // A precondition, not the point of the test: if this address counted as another computer,
    // setup help would be proper and the checks below would say nothing.
    ASSERT_NE(state->router().chatSource().kind, ChatSource::Kind::network);
    show();
    openOtherComputer();
    // Waits for the failure itself rather than for the end of searching, which would also be true
    // before the search has begun.
    ASSERT_TRUE(processEventsUntil([&] {
        return viewModel->browser().state().kind == ModelServerBrowser::State::Kind::failed;
    }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewModel->browser().needsNetworkAccessHelp());
    EXPECT_FALSE(shows(u"networkAccessHelp"_s));
    EXPECT_FALSE(viewModel->browser().state().message.contains(u"other computers"_s))
        << viewModel->browser().state().message.toStdString();
}

// Chat is set to a computer before the pane opens; the fake then reports that computer and a
// second one, and the rows must tell which is in use and which can be chosen.
TEST_F(AISettingsViewTest, ListedComputersReplaceTheDiscoveryStatusAndTheOneInUseIsMarked)
{
    // Written in capitals on purpose: the row for this computer will carry the host
    // "studio.local", and the two must still be recognised as one.
    settings().setBaseURLString(u"http://STUDIO.local:11434/v1"_s);
    settings().setModel(u"qwen2.5:7b"_s);
    show();
    openOtherComputer();
    EXPECT_TRUE(viewModel->networkBrowser().isBrowsing()) << "the pane browses while on screen";
    EXPECT_TRUE(shows(u"networkDiscoveryStatus"_s));
    EXPECT_TRUE(shows(u"currentModelRow"_s));
    EXPECT_EQ(child<QLabel>(u"currentModel"_s).text(), u"qwen2.5:7b"_s);

    // "attic" runs on a host named otherwise; "studio" cannot be resolved and keeps its name's label.
    discovery->resolutions[u"attic"_s] = ServiceResolution{u"attic-nas.local"_s, {u"10.0.0.5"_s}, 22};
    // The record of the latest browse for this service type. It exists because the visible pane
    // has started browsing; the assertion guards the dereference below.
    auto record = discovery->latest(NetworkComputerBrowser::serviceTypes().first());
    ASSERT_TRUE(record);
    record->reportResults({{true, u"studio"_s, NetworkComputerBrowser::serviceTypes().first(), u"local."_s, u"eth0"_s},
                           {true, u"attic"_s, NetworkComputerBrowser::serviceTypes().first(), u"local."_s, u"eth0"_s}});
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->networkBrowser().computers().size() == 2; }));
    EXPECT_FALSE(shows(u"networkDiscoveryStatus"_s));
    // Rows are named after the resolved host, not the announced name, so "attic" is found under
    // "attic-nas.local".
    QPushButton& studio = child<QPushButton>(u"computer:studio.local"_s);
    QPushButton& attic = child<QPushButton>(u"computer:attic-nas.local"_s);
    EXPECT_TRUE(studio.findChild<QLabel*>(u"computerInUse"_s)) << "the host matches in another letter case";
    EXPECT_TRUE(studio.findChild<QLabel*>(u"computerCheckmark"_s));
    EXPECT_FALSE(attic.findChild<QLabel*>(u"computerInUse"_s));
    EXPECT_TRUE(attic.findChild<QLabel*>(u"computerUse"_s));

    // A click copies the host the service runs on, not the name shown, and starts a search.
    QTest::mouseClick(&attic, Qt::LeftButton);
    // Checked without running the event loop: the click must fill in the name and start the search
    // itself.
    EXPECT_EQ(viewModel->otherComputerName(), u"attic-nas.local"_s);
    EXPECT_EQ(viewModel->browser().state().kind, ModelServerBrowser::State::Kind::searching);
    EXPECT_FALSE(child<QPushButton>(u"showChoices"_s).isEnabled()) << "no second search while one runs";

    pane->hide();
    EXPECT_FALSE(viewModel->networkBrowser().isBrowsing()) << "leaving the pane stops the browser";
}

// Two computers announcing one name (under different service types) get rows that read apart, to
// the eye and to a screen reader: each names its host.
TEST_F(AISettingsViewTest, TwoComputersOfOneNameGetRowsThatNameTheirHosts)
{
    show();
    openOtherComputer();
    // Scripted resolutions are looked up by service name, and both services here have the same
    // one. Holding the unscripted lookups lets the test answer each by hand with a different host.
    discovery->holdUnnamed = true;
    const QStringList types = NetworkComputerBrowser::serviceTypes();
    // One report for each service type, so the two equal names come from different announcements
    // and must not be merged into one computer.
    discovery->latest(types.at(0))->reportResults({{true, u"Living Room"_s, types.at(0), u"local."_s, u"eth0"_s}});
    discovery->latest(types.at(1))->reportResults({{true, u"Living Room"_s, types.at(1), u"local."_s, u"eth0"_s}});
    // Both lookups must be waiting before they are answered by index. Which one gets which host
    // makes no difference, since the names are equal.
    ASSERT_TRUE(processEventsUntil([&] { return discovery->resolverRecords().size() == 2; }));
    discovery->resolverRecords().at(0)->answer(ServiceResolution{u"den-pc.local"_s, {u"10.0.0.3"_s}, 22});
    discovery->resolverRecords().at(1)->answer(ServiceResolution{u"loft-pc.local"_s, {u"10.0.0.4"_s}, 445});
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->networkBrowser().computers().size() == 2; }));
    // The browser's list and the pane's rows are two steps; after the browser knows both
    // computers, this waits until the pane has built the row for the second.
    ASSERT_TRUE(processEventsUntil([&] { return pane->findChild<QPushButton*>(u"computer:loft-pc.local"_s); }));
    // Rows of an earlier list go with a deferred delete; only the current rows are looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QPushButton& den = child<QPushButton>(u"computer:den-pc.local"_s);
    const QPushButton& loft = child<QPushButton>(u"computer:loft-pc.local"_s);
    EXPECT_EQ(den.accessibleName(), u"Living Room (den-pc.local)"_s);
    EXPECT_EQ(loft.accessibleName(), u"Living Room (loft-pc.local)"_s);
    // Collects the texts of the labels inside a row. The button's accessible name is what a screen
    // reader gets; these labels are what the eye sees, so they are checked separately.
    const auto shownText = [](const QPushButton& row) {
        QStringList texts;
        for (const QLabel* label : row.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts.append(label->text());
        return texts;
    };
    EXPECT_TRUE(shownText(den).contains(u"Living Room (den-pc.local)"_s)) << shownText(den).join(u'|').toStdString();
    EXPECT_TRUE(shownText(loft).contains(u"Living Room (loft-pc.local)"_s)) << shownText(loft).join(u'|').toStdString();
}

// A computer named in other letters than ASCII is listed, chosen and shown in those letters, and
// its row is marked in use however the user chose it: from the list, or typed in another letter
// case, without ".local", or in the IDNA form an address writes it in.
TEST_F(AISettingsViewTest, AComputerNamedInOtherLettersIsShownInThemAndMarkedInUseHoweverItWasChosen)
{
    show();
    openOtherComputer();
    const QString type = NetworkComputerBrowser::serviceTypes().first();
    discovery->resolutions[u"B\u00fcr\u00f6 PC"_s] = ServiceResolution{u"b\u00fcr\u00f6-pc.local"_s, {u"10.0.0.6"_s}, 22};
    discovery->resolutions[u"Studio"_s] = ServiceResolution{u"studio.local"_s, {u"10.0.0.7"_s}, 22};
    discovery->latest(type)->reportResults(
        {{true, u"B\u00fcr\u00f6 PC"_s, type, u"local."_s, u"eth0"_s}, {true, u"Studio"_s, type, u"local."_s, u"eth0"_s}});
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->networkBrowser().computers().size() == 2; }));

    // Six spellings of one host. In the IDNA form the plain letters "br-pc" stand first and the
    // ending encodes the two marked letters with their places; it must lead to the same row as the
    // others.
    const struct {
        const char* name;
        QString chosen;
    } cases[] = {
        {"its row", u"b\u00fcr\u00f6-pc.local"_s},
        {"typed without .local", u"b\u00fcr\u00f6-pc"_s},
        {"typed in another letter case", u"B\u00fcr\u00f6-PC.local"_s},
        {"typed in capitals", u"B\u00dcR\u00d6-PC.local"_s},
        {"typed in IDNA form", u"xn--br-pc-kua4b.local"_s},
        {"typed in IDNA form, in capitals", u"XN--BR-PC-KUA4B.LOCAL"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name goes in first, because useChosenServer() takes the computer from the view model
        // and is given just the model.
        viewModel->setOtherComputerName(c.chosen);
        viewModel->useChosenServer(u"qwen2.5:7b"_s);
        // Rows of an earlier list go with a deferred delete; only the current rows are looked at.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Looked up afresh in each case, since choosing a computer rebuilds the rows and a
        // reference from the previous case would point at a deleted one.
        const QPushButton& chosen = child<QPushButton>(u"computer:b\u00fcr\u00f6-pc.local"_s);
        const QPushButton& other = child<QPushButton>(u"computer:studio.local"_s);
        EXPECT_TRUE(chosen.findChild<QLabel*>(u"computerInUse"_s));
        EXPECT_FALSE(chosen.findChild<QLabel*>(u"computerUse"_s));
        EXPECT_EQ(chosen.accessibleName(), u"B\u00fcr\u00f6 PC, in use"_s);
        EXPECT_FALSE(other.findChild<QLabel*>(u"computerInUse"_s));
        EXPECT_EQ(child<QLabel>(u"sourcePrivacy"_s).text(), u"Running on b\u00fcr\u00f6-pc, unencrypted on your network"_s);
    }
    // A name that differs only by its marks is another computer's.
    viewModel->setOtherComputerName(u"buro-pc.local"_s);
    viewModel->useChosenServer(u"qwen2.5:7b"_s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // "buro" without the marks matches none of the listed hosts, so the row marked in the last
    // case must have lost its mark.
    EXPECT_FALSE(child<QPushButton>(u"computer:b\u00fcr\u00f6-pc.local"_s).findChild<QLabel*>(u"computerInUse"_s));
}

// --- Header, opening groups, response style ------------------------------------------------------

TEST_F(AISettingsViewTest, OpeningThePaneOpensTheGroupOfTheCurrentSource)
{
    struct Case {
        const char* name;
        QString address;
        // The expected showOtherComputer() and showOwnKey() of a newly opened pane; not more than
        // one of them is true in any case.
        bool otherComputer;
        bool ownService;
        QString symbolLine;
    };
    // The address alone decides: a public name over https is the user's own service, a ".local"
    // host is another computer, and an empty address opens neither group.
    const Case cases[] = {
        {"own service", u"https://ai.example.invalid/v1"_s, false, true,
         u"Your own AI service at ai.example.invalid. Not private: whoever runs it can read what you send."_s},
        {"another computer", u"http://studio.local:11434/v1"_s, true, false,
         u"Running on studio, unencrypted on your network"_s},
        {"nothing configured", QString(), false, false, u"Set up a model below to get started."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings come before show(), because the test is about which group a pane opens by
        // itself when it is made.
        settings().setBaseURLString(c.address);
        settings().setModel(c.address.isEmpty() ? QString() : u"qwen2.5:7b"_s);
        show();
        EXPECT_EQ(pane->showOtherComputer(), c.otherComputer);
        EXPECT_EQ(pane->showOwnKey(), c.ownService);
        EXPECT_EQ(child<QLabel>(u"sourcePrivacy"_s).text(), c.symbolLine);
        // Closes the pane so that the next case's settings are not applied to one that is still
        // open; each case must begin with a fresh opening.
        pane.reset();
    }
}

// The value beside the slider and the default its help names are written alike, in the locale's
// own numbers: "0,7" beside "0,7 is a good default" in French, "0.7" beside "0.7" in English.
TEST_F(AISettingsViewTest, TheCreativityValueAndItsDefaultFollowTheLocale)
{
    // A default-constructed QLocale is a copy of the current default. It is put back at the end,
    // because the default belongs to the whole process and would leak into later tests.
    const QLocale before;
    settings().setTemperature(0.7);
    for (const auto& [language, value] : {std::pair{QLocale::French, u"0,7"_s}, std::pair{QLocale::English, u"0.7"_s}}) {
        SCOPED_TRACE(value.toStdString());
        // Set before the pane is made, so a new pane is built under each locale; a change of
        // locale under an open pane is not tested here.
        QLocale::setDefault(QLocale(language));
        show();
        EXPECT_EQ(child<QLabel>(u"creativityValue"_s).text(), value);
        // Just the number follows the locale, so the French pass expects the English sentence with
        // "0,7" in it.
        EXPECT_TRUE(child<QLabel>(u"creativityHelp"_s).text().endsWith(value + u" is a good default."_s))
            << child<QLabel>(u"creativityHelp"_s).text().toStdString();
    }
    QLocale::setDefault(before);
}

// Moves both controls past their limits and checks the stored setting after each move, then
// changes a setting directly to see the control follow.
TEST_F(AISettingsViewTest, CreativityAndReplyLengthWriteTheirSettingsWithinTheirRanges)
{
    settings().setTemperature(0.74);
    settings().setMaxOutputTokens(1024);
    show();
    QSlider& creativity = child<QSlider>(u"creativity"_s);
    EXPECT_EQ(child<QLabel>(u"creativityValue"_s).text(), QLocale().toString(0.7, 'f', 1));
    EXPECT_EQ(settings().temperature(), 0.74) << "shown rounded, stored as it was";
    EXPECT_EQ(creativity.accessibleName(), u"Creativity (temperature)"_s);

    creativity.setFocus();
    // The slider moves in tenths from the value shown: 0.74 sits at 0.7, so one step right stores
    // 0.8 and not 0.84. The stored 0.74 is replaced only now, when the user moves the slider.
    QTest::keyClick(&creativity, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(settings().temperature(), 0.8);
    QTest::keyClick(&creativity, Qt::Key_End);
    EXPECT_DOUBLE_EQ(settings().temperature(), 2.0);
    QTest::keyClick(&creativity, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(settings().temperature(), 2.0) << "no higher than 2";

    QSpinBox& length = child<QSpinBox>(u"replyLength"_s);
    EXPECT_EQ(length.text(), u"1024 tokens"_s);
    length.stepUp();
    // One step is 64 tokens: 1024 + 64 = 1088.
    EXPECT_EQ(settings().maxOutputTokens(), 1088);
    // A value outside the range is pulled to the nearest limit rather than refused: 10 becomes 64,
    // and 100000 below becomes 8192.
    length.setValue(10);
    EXPECT_EQ(settings().maxOutputTokens(), 64) << "no lower than 64";
    length.setValue(100000);
    EXPECT_EQ(settings().maxOutputTokens(), 8192);
    settings().setMaxOutputTokens(4096);
    EXPECT_EQ(length.text(), u"4096 tokens"_s) << "a change elsewhere is shown";
}

// A build without a private cloud says so in one sentence, the one the chat's mode menu shows; the
// card's title promises no sealing to come, and the footer says only where chat goes.
TEST_F(AISettingsViewTest, ABuildWithoutAPrivateCloudSaysSoInTheMenusSentence)
{
    // Both switches are set before the pane is made: no pins for a private cloud and no sealed
    // relay.
    state->router().setPrivateCloudPinsConfigured(false);
    settings().setHostedRelayEncrypted(false);
    show();
    // The notice is optional, so the assertion comes before it is dereferenced. The text is taken
    // from the router as the menu would get it, and the card is then compared with that same text.
    const std::optional<QString> menu = state->router().privateCloudNotice(state->router().privateCloudStatus());
    ASSERT_TRUE(menu);
    EXPECT_EQ(*menu, u"This build has no private cloud service configured. Replies run on this computer."_s);
    EXPECT_EQ(child<QLabel>(u"privateCloudTitle"_s).text(), u"Not available"_s);
    EXPECT_TRUE(shows(u"privateCloudNotice"_s));
    EXPECT_EQ(child<QLabel>(u"privateCloudNotice"_s).text(), *menu);
    // No relay will ever report in such a build: the footer says where chat goes instead.
    const QString footer = child<QLabel>(u"privateCloudFooter"_s).text();
    EXPECT_FALSE(footer.contains(u"relay"_s)) << footer.toStdString();
    EXPECT_FALSE(footer.contains(u"private cloud"_s, Qt::CaseInsensitive)) << "said once, by the card";
    EXPECT_TRUE(footer.startsWith(u"Chat runs on the model on this computer"_s)) << footer.toStdString();
}

// Changes the settings under one open pane, from an unsealed relay to a sealed one with the user's
// own service in the way, and checks that the card follows without being reopened.
TEST_F(AISettingsViewTest, ThePrivateCloudCardShowsItsStateAndThePrecedenceNote)
{
    settings().setHostedRelayEncrypted(false);
    show();
    // With the default pins the title reads "Not sealed yet", a state that may still change, where
    // a build without them reads "Not available".
    EXPECT_EQ(child<QLabel>(u"privateCloudTitle"_s).text(), u"Not sealed yet"_s);
    EXPECT_TRUE(shows(u"privateCloudNotice"_s));
    EXPECT_FALSE(shows(u"usePrivateCloud"_s));
    EXPECT_FALSE(shows(u"thinkLonger"_s));
    EXPECT_FALSE(shows(u"privateCloudPrecedence"_s));
    EXPECT_EQ(child<QLabel>(u"privateCloudFooter"_s).text(), AISettingsView::privateCloudFooter(false));

    // Sealed, but chat goes to the user's own service: the button and the note.
    settings().setHostedRelayEncrypted(true);
    settings().setHostedChatEnabled(true);
    settings().setBaseURLString(u"https://api.example.com/v1"_s);
    settings().setModel(u"gpt-test"_s);
    EXPECT_TRUE(child<QLabel>(u"privateCloudTitle"_s).text().startsWith(u"Private cloud \u00B7 "_s));
    EXPECT_TRUE(shows(u"usePrivateCloud"_s));
    EXPECT_TRUE(shows(u"privateCloudPrecedence"_s));
    EXPECT_TRUE(shows(u"thinkLonger"_s));
    EXPECT_EQ(child<QLabel>(u"privateCloudFooter"_s).text(), AISettingsView::privateCloudFooter(true));
    QTest::mouseClick(&child<QPushButton>(u"usePrivateCloud"_s), Qt::LeftButton);
    EXPECT_TRUE(shows(u"usePrivateCloud"_s)) << "the own service still comes first";

    // The box starts unchecked, so one click turns the setting on.
    child<QCheckBox>(u"thinkLonger"_s).click();
    EXPECT_TRUE(settings().privateCloudThinksLonger());
}

// --- Instructions --------------------------------------------------------------------------------

TEST_F(AISettingsViewTest, InstructionsAreSavedOnEveryEditAndResetGoesBackToTheBuiltInOnes)
{
    show();
    SystemPromptStore& store = state->systemPrompts();
    QPlainTextEdit& editor = child<QPlainTextEdit>(u"instructionsEditor"_s);
    QPushButton& reset = child<QPushButton>(u"instructionsReset"_s);
    EXPECT_TRUE(shows(u"instructionsPlaceholder"_s));
    EXPECT_FALSE(reset.isEnabled());

    QTest::keyClicks(&editor, u"  "_s);
    QTest::keyClick(&editor, Qt::Key_Return);
    // Two spaces and Return give "  \n". The store must take this text untrimmed, while the
    // placeholder and the reset button judge by whether anything but white space is there.
    EXPECT_EQ(store.prompt(), u"  \n"_s) << "saved exactly as typed";
    EXPECT_TRUE(shows(u"instructionsPlaceholder"_s)) << "white space is not instructions";
    EXPECT_FALSE(reset.isEnabled());

    QTest::keyClicks(&editor, u"Be brief."_s);
    EXPECT_FALSE(shows(u"instructionsPlaceholder"_s));
    ASSERT_TRUE(reset.isEnabled());
    ASSERT_TRUE(store.fileURL());
    // A second store over the same directory has to read the file, so it shows what reached the
    // disk and not what the first store holds in memory.
    SystemPromptStore reread(settings(), QFileInfo(*store.fileURL()).absolutePath());
    EXPECT_EQ(reread.prompt(), u"  \nBe brief."_s) << "the sealed file holds every edit";

    QTest::mouseClick(&reset, Qt::LeftButton);
    EXPECT_EQ(editor.toPlainText(), QString());
    EXPECT_TRUE(shows(u"instructionsPlaceholder"_s));
    EXPECT_FALSE(reset.isEnabled());
    // Read back from the disk again: the reset must have removed the text there as well as in the
    // editor.
    SystemPromptStore afterReset(settings(), QFileInfo(*store.fileURL()).absolutePath());
    EXPECT_EQ(afterReset.prompt(), QString());
}

// Instructions typed while the disk is full stay in the editor, and the section says they were not
// saved; the next edit that reaches the disk saves them and the words go.
TEST_F(AISettingsViewTest, InstructionsTheDiskHasNoRoomForAreSaidUntilAnEditIsSaved)
{
    show();
    SystemPromptStore& store = state->systemPrompts();
    QPlainTextEdit& editor = child<QPlainTextEdit>(u"instructionsEditor"_s);
    QTest::keyClicks(&editor, u"Be brief."_s);
    EXPECT_FALSE(shows(u"instructionsUnsaved"_s));
    // Made after the first text was saved without trouble, so it counts the announcements of the
    // failing edits.
    QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
    {
        // While this object lives no file can be written beyond 0 bytes. The inner block keeps it
        // to the typing alone, so the reads and the later save run without the limit.
        const TestSupport::FileSizeLimit fullDisk(0);
        QTest::keyClicks(&editor, u" Use metric."_s);
    }
    EXPECT_EQ(editor.toPlainText(), u"Be brief. Use metric."_s);
    ASSERT_TRUE(shows(u"instructionsUnsaved"_s));
    EXPECT_TRUE(child<QLabel>(u"instructionsUnsaved"_s).text().startsWith(u"Lumaret couldn't save your instructions ("_s));
    // Twelve characters are typed under the limit and each edit tries to save, yet just the first
    // failure may be spoken.
    ASSERT_EQ(announced.size(), 1) << "heard once, as it appears, not at every key typed";
    EXPECT_EQ(announced.first().first().toString(), child<QLabel>(u"instructionsUnsaved"_s).text());
    ASSERT_TRUE(store.fileURL());
    // The file still holds the last text that was saved in full: a failed save must not cut short
    // or empty what was there.
    EXPECT_EQ(SystemPromptStore(settings(), QFileInfo(*store.fileURL()).absolutePath()).prompt(), u"Be brief."_s);

    // One more character saves the whole text in the editor, including what was typed while
    // nothing could be written.
    QTest::keyClicks(&editor, u"!"_s);
    EXPECT_FALSE(shows(u"instructionsUnsaved"_s));
    EXPECT_EQ(SystemPromptStore(settings(), QFileInfo(*store.fileURL()).absolutePath()).prompt(),
              u"Be brief. Use metric.!"_s);
}

// While locked the instructions are not read: the editor and the reset are disabled with a sentence,
// the built-in instructions are not shown as if they applied, and nothing typed is taken. The
// unlock brings the saved instructions back into the editor.
TEST_F(AISettingsViewTest, WhileLockedTheInstructionsCannotBeEditedAndComeBackWithTheUnlock)
{
    show();
    SystemPromptStore& store = state->systemPrompts();
    QPlainTextEdit& editor = child<QPlainTextEdit>(u"instructionsEditor"_s);
    QPushButton& reset = child<QPushButton>(u"instructionsReset"_s);
    QTest::keyClicks(&editor, u"Be brief."_s);
    EXPECT_FALSE(shows(u"instructionsLocked"_s));

    lock();
    EXPECT_FALSE(editor.isEnabled());
    EXPECT_FALSE(reset.isEnabled());
    EXPECT_FALSE(shows(u"instructionsPlaceholder"_s));
    EXPECT_TRUE(shows(u"instructionsLocked"_s));
    EXPECT_EQ(child<QLabel>(u"instructionsLocked"_s).text(),
              u"Your instructions are hidden while Lumaret is locked. Unlock Lumaret to change your instructions."_s);
    QTest::keyClicks(&editor, u" Use metric units."_s);
    // Setting the text from code gets past the disabled editor and signals a change, so this
    // checks that the change is not saved while locked, beyond the widget refusing keys.
    editor.setPlainText(u"Set while locked"_s);
    EXPECT_EQ(store.prompt(), QString()) << "nothing typed is taken while locked";

    unlock();
    EXPECT_TRUE(editor.isEnabled());
    // The text put in while locked must be gone: the unlock loads the stored instructions over
    // whatever the editor held.
    EXPECT_EQ(editor.toPlainText(), u"Be brief."_s);
    EXPECT_TRUE(reset.isEnabled());
    EXPECT_FALSE(shows(u"instructionsLocked"_s));
    ASSERT_TRUE(store.fileURL());
    SystemPromptStore reread(settings(), QFileInfo(*store.fileURL()).absolutePath());
    EXPECT_EQ(reread.prompt(), u"Be brief."_s);
}

// Puts a file that cannot be opened where the instructions belong, then types. The new text may
// apply in memory, but the bytes on disk must stay until the user resets.
TEST_F(AISettingsViewTest, AnUnreadableInstructionsFileIsNeverOverwrittenByTyping)
{
    SystemPromptStore& store = state->systemPrompts();
    ASSERT_TRUE(store.fileURL());
    const QString path = *store.fileURL();
    // A sealed file whose box cannot be opened with this Mac's key.
    const QByteArray unreadable = QByteArray(LocalDataVault::fileMagic) + QByteArray(80, 'x');
    {
        // The inner block destroys the QFile, which closes and flushes it before the store reads
        // the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(unreadable);
    }
    // The store already existed when the file was written, so it has to be told to read it; show()
    // comes afterwards and opens the pane on the failed load.
    store.load();
    ASSERT_TRUE(store.loadFailed());
    show();
    EXPECT_TRUE(shows(u"instructionsLoadFailed"_s));
    QTest::keyClicks(&child<QPlainTextEdit>(u"instructionsEditor"_s), u"New rules"_s);
    // The typed text is held as the current prompt even though it is not written, so memory and
    // disk differ on purpose here.
    EXPECT_EQ(store.prompt(), u"New rules"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), unreadable) << "typing never replaces the file";
    file.close();

    // Only the user's reset starts over, as the notice asks.
    QTest::mouseClick(&child<QPushButton>(u"instructionsReset"_s), Qt::LeftButton);
    EXPECT_FALSE(store.loadFailed());
    EXPECT_FALSE(shows(u"instructionsLoadFailed"_s));
    // The reset deletes the file instead of writing an empty one.
    EXPECT_FALSE(QFile::exists(path));
    // With the failure cleared, typing is saved again, in a new file at the same path, which the
    // second store then reads.
    QTest::keyClicks(&child<QPlainTextEdit>(u"instructionsEditor"_s), u"Fresh"_s);
    SystemPromptStore reread(settings(), QFileInfo(path).absolutePath());
    EXPECT_EQ(reread.prompt(), u"Fresh"_s);
}

}  // namespace
