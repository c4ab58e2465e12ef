/*
 * Drives the image-model row of the AI settings pane with key presses and accessible actions, and
 * checks where the keyboard is, what the button reports and what is announced. The fixture builds
 * the app state against a loopback runtime, and a helper puts the service in a starting state and
 * opens a pane on it. A download is then held and scripted before it is started, looked at while
 * it hangs, released, and waited for until the state leaves downloading. Holding first matters:
 * otherwise the pull could end before the busy state is checked.
 */
#include "../HeardAnnouncements.h"

#include "appstate/AppStateFixture.h"

#include "appstate/SettingsViewModel.h"
#include "localai/LocalModelService.h"
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "store/InMemoryKeychainService.h"
#include "support/EventLoop.h"
#include "support/FakeLocalRuntime.h"
#include "ui/settings/AISettingsView.h"
#include "ui/settings/SymbolLabel.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/BusyButton.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <stdexcept>

using namespace Qt::StringLiterals;
using TestSupport::AppStateFixture;
using TestSupport::FakeLocalRuntime;
using TestSupport::processEventsUntil;

namespace {

using Sidecar = LocalModelService::VisionSidecarState;
using Kind = Sidecar::Kind;

// These are compared word for word with what is announced or shown, so a change of wording in the
// app has to be made here too.
const QString downloadingWords = u"Downloading the image model\u2026"_s;
const QString installedWords = u"Images: gemma3:4b on this computer"_s;
const QString noRoom = u"Not enough free disk space for the image model."_s;
const QString pullFailed = u"The image model didn't download. Check your connection and try again."_s;
// The runtime answers the pull with an error and does not list the model.
const FakeLocalRuntime::PullScript failingPull{
    {R"({"error":"pull model manifest: file does not exist"})"}, false, {}, 200};

// Every widget the keyboard went to while it lives.
class KeyboardTrail {
public:
    KeyboardTrail()
    {
        // m_context is the receiver, so the connection ends with this object and the lambda is not
        // called on a trail that is gone. A null `now`, meaning that no widget has the keyboard,
        // is recorded like the rest.
        QObject::connect(qApp, &QApplication::focusChanged, &m_context,
                         [this](QWidget*, QWidget* now) { m_went.append(now); });
    }
    const QList<QWidget*>& went() const { return m_went; }

private:
    QObject m_context;
    QList<QWidget*> m_went;
};

// The AI pane over a test-host state whose runtime manager talks to a loopback stand-in for the
// runtime, with room on the disk for the image model unless a test says otherwise; the pane offers
// the image model.
class VisionSidecarRowTest : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        localRuntime.start();
        AppState::Dependencies deps = dependencies();
        deps.isTestHost = true;
        deps.localModelEnvironment = localModelEnvironment(localRuntime);
        deps.makeKeychain = [] { return std::make_unique<InMemoryKeychainService>(); };
        build(std::move(deps));
        // The lambda reads the field at each call, so a test changes the room on the disk by
        // assigning freeBytes, even with the pane already open.
        runtime().setFreeSpace([this] { return freeBytes; });
        viewModel = std::make_unique<SettingsViewModel>(*state);
        viewModel->setDiscoveryBackend(std::make_shared<FakeServiceBrowserBackend>());
        AccessibleControls::install();
    }
    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave a pull held. It is let go and waited
        // for here, so that no download is still running when the state is taken down.
        localRuntime.releasePulls();
        EXPECT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind != Kind::downloading; }));
        // The pane refers to the view model and the view model to the state, so they go in that
        // order.
        pane.reset();
        viewModel.reset();
        AppStateFixture::TearDown();
    }

    // A fresh pane showing `from`, in the active window, with the keyboard on the row's button.
    QPushButton& showWithKeyboardOnTheButton(const Sidecar& from)
    {
        // The old pane goes first, so it does not react to the state set next, and the new one is
        // built with that state already in place. References into the old pane end here.
        pane.reset();
        runtime().setVisionSidecar(from);
        pane = std::make_unique<AISettingsView>(*viewModel);
        pane->resize(640, 1400);
        pane->show();
        // Keyboard focus belongs to the active window, so the pane is activated before the button
        // is given the focus.
        QApplication::setActiveWindow(pane.get());
        QPushButton& button = child<QPushButton>(u"visionSidecarDownload"_s);
        button.setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(button.hasFocus());
        return button;
    }
    template <typename T = QWidget>
    T& child(const QString& name) const
    {
        T* found = pane->findChild<T*>(name);
        // A reference cannot be null, so a wrong object name ends the test with the name in the
        // message instead of a crash.
        if (!found)
            throw std::logic_error("no child named " + name.toStdString());
        return *found;
    }
    // Asks for visibility relative to the pane, so the answer does not hang on whether the window
    // itself is on screen.
    bool shows(const QString& name) const { return child(name).isVisibleTo(pane.get()); }
    static bool readsBusy(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->state().busy; }

    LocalModelService& runtime() { return state->localModel(); }

    // 100 shifted left by 30 is 100 GiB, room enough for the model; a test sets 1 GiB to have too
    // little.
    std::optional<qint64> freeBytes = 100LL << 30;
    TestSupport::FakeLocalRuntime localRuntime;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<AISettingsView> pane;
};

enum class Press { returnKey, space, accessibleAction };

const char* nameOf(Press press)
{
    switch (press) {
    case Press::returnKey:
        return "Return";
    case Press::space:
        return "Space";
    case Press::accessibleAction:
        return "the accessible press action";
    }
    return "";
}

// Presses `button` as a user would by `press`; an accessible action clicks once the call returned.
void pressBy(Press press, QPushButton& button)
{
    switch (press) {
    case Press::returnKey:
        QTest::keyClick(&button, Qt::Key_Return);
        break;
    case Press::space:
        QTest::keyClick(&button, Qt::Key_Space);
        break;
    case Press::accessibleAction: {
        // The spy is there before the action, so the click is counted whether it comes during the
        // call or later from the event loop.
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QAccessible::queryAccessibleInterface(&button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(processEventsUntil([&] { return !clicked.isEmpty(); }, std::chrono::seconds(10)))
            << "no click came";
        break;
    }
    }
}

TEST_F(VisionSidecarRowTest, TheButtonKeepsTheKeyboardThroughTheDownloadAndWhatCameOfItIsSaidOnce)
{
    const ButtonReturnKey returnKey;
    struct Case {
        Press press;
        Sidecar from;
        bool installs;
    };
    // Each way of pressing meets both labels and both outcomes: Space, for example, fails from
    // Download and installs from Try Again.
    const Case cases[] = {
        {Press::returnKey, Sidecar::of(Kind::available), true},
        {Press::space, Sidecar::of(Kind::available), false},
        {Press::accessibleAction, Sidecar::of(Kind::available), true},
        {Press::returnKey, Sidecar::failed(pullFailed), false},
        {Press::space, Sidecar::failed(noRoom), true},
        {Press::accessibleAction, Sidecar::failed(pullFailed), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(nameOf(row.press)) + (row.from.kind == Kind::failed ? " on Try Again" : " on Download")
                     + (row.installs ? ", installed" : ", failed"));
        // The stand-in holds the download until the test lets it end.
        localRuntime.holdPullsAfter(0);
        // A default PullScript is the download that succeeds.
        localRuntime.scriptPull("gemma3:4b", row.installs ? FakeLocalRuntime::PullScript{} : failingPull);
        const int pullsBefore = localRuntime.received("/api/pull");
        QPushButton& button = showWithKeyboardOnTheButton(row.from);
        ASSERT_TRUE(button.hasFocus());
        EXPECT_EQ(button.text(), row.from.kind == Kind::failed ? u"Try Again"_s : u"Download"_s);
        QWidget& sidecarRow = child(u"visionSidecarRow"_s);
        // The trail and the listener are made after the pane has been shown, so the focus and
        // speech of opening it are not counted.
        const KeyboardTrail trail;
        TestSupport::Heard heard;
        // Counts the presses the button took up, not its clicks: a press while it is busy may
        // still click but must not start anything.
        QSignalSpy presses(&BusyButton::of(button), &BusyButton::started);

        pressBy(row.press, button);
        ASSERT_EQ(runtime().visionSidecar().kind, Kind::downloading);
        EXPECT_TRUE(shows(u"visionSidecarDownloading"_s));
        EXPECT_TRUE(button.hasFocus()) << "the keyboard stays on the button while the image model downloads";
        EXPECT_TRUE(button.isVisible());
        EXPECT_TRUE(button.isEnabled());
        EXPECT_TRUE(readsBusy(button));
        EXPECT_EQ(heard.take(), QStringList{downloadingWords});
        // With the accessible action pressBy still waits for a click, so clicked has to arrive
        // even though the busy button ignores it; only started must stay at one.
        pressBy(row.press, button);
        QTest::keyClick(&button, Qt::Key_Space);
        button.click();
        EXPECT_EQ(presses.size(), 1) << "presses while it downloads are ignored";

        localRuntime.releasePulls();
        ASSERT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind != Kind::downloading; }));
        // One more round of events lets work queued by the change of state finish before the row
        // is looked at.
        QCoreApplication::processEvents();
        EXPECT_EQ(localRuntime.received("/api/pull") - pullsBefore, 1) << "one download, whatever was pressed";
        EXPECT_FALSE(readsBusy(button));
        // Checks the whole way and not just the end, so a short detour through another widget, or
        // through none, fails too.
        for (QWidget* went : trail.went()) {
            EXPECT_TRUE(went && sidecarRow.isAncestorOf(went))
                << "the keyboard fell to " << (went ? went->objectName().toStdString() : "nothing")
                << ", outside the row";
        }
        if (row.installs) {
            ASSERT_EQ(runtime().visionSidecar().kind, Kind::installed);
            EXPECT_FALSE(shows(u"visionSidecarDownload"_s)) << "nothing left to download";
            SymbolLabel& installed = child<SymbolLabel>(u"visionSidecarInstalled"_s);
            EXPECT_EQ(QApplication::focusWidget(), &installed) << "the keyboard goes to the installed line";
            // The line says it as it takes the keyboard, and it is not announced a second time.
            EXPECT_EQ(QAccessible::queryAccessibleInterface(&installed)->text(QAccessible::Name), installedWords);
            EXPECT_EQ(heard.take(), QStringList());
            // Once the keyboard leaves it, the line is text again, no stop of Tab.
            QTest::keyClick(&installed, Qt::Key_Tab);
            EXPECT_FALSE(installed.hasFocus());
            EXPECT_EQ(installed.focusPolicy(), Qt::NoFocus);
        } else {
            ASSERT_EQ(runtime().visionSidecar().kind, Kind::failed);
            EXPECT_TRUE(button.hasFocus()) << "the keyboard stays on the button, to try again";
            EXPECT_EQ(button.text(), u"Try Again"_s);
            EXPECT_EQ(child<SymbolLabel>(u"visionSidecarFailure"_s).text(), pullFailed);
            EXPECT_EQ(heard.take(), QStringList{pullFailed});
        }
    }
}

// One pane goes through three rounds, each starting from the state the last one left: no room, a
// download the button did not start, and a press after which the keyboard moves on.
TEST_F(VisionSidecarRowTest, ADownloadStartedElsewhereMakesTheButtonBusyAndAFailureAtOnceIsSaid)
{
    QPushButton& button = showWithKeyboardOnTheButton(Sidecar::of(Kind::available));
    ASSERT_TRUE(button.hasFocus());
    TestSupport::Heard heard;

    // Too little room: the download ends before it starts; the failure is said each time it is met.
    freeBytes = 1LL << 30;
    // The second press leads from a failure to the same failure, so the state reads no differently
    // afterwards, yet the words must be heard again. No events are processed in between: the
    // refusal is there when the key press returns.
    for (int press = 0; press < 2; ++press) {
        QTest::keyClick(&button, Qt::Key_Space);
        EXPECT_EQ(runtime().visionSidecar(), Sidecar::failed(noRoom));
        EXPECT_TRUE(button.hasFocus());
        EXPECT_EQ(button.text(), u"Try Again"_s);
        EXPECT_FALSE(readsBusy(button));
        EXPECT_EQ(heard.take(), QStringList{noRoom});
    }
    EXPECT_EQ(localRuntime.received("/api/pull"), 0);

    // A download started by something else while the keyboard is on the button.
    freeBytes = 100LL << 30;
    localRuntime.holdPullsAfter(0);
    localRuntime.scriptPull("gemma3:4b", failingPull);
    // Goes straight to the service, so the button learns of the download only from the change of
    // state.
    runtime().installVisionSidecar();
    ASSERT_EQ(runtime().visionSidecar().kind, Kind::downloading);
    EXPECT_TRUE(button.hasFocus());
    EXPECT_TRUE(readsBusy(button));
    QSignalSpy presses(&BusyButton::of(button), &BusyButton::started);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(presses.size(), 0) << "a press during it is ignored";
    localRuntime.releasePulls();
    ASSERT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind != Kind::downloading; }));
    EXPECT_TRUE(button.hasFocus());
    EXPECT_FALSE(readsBusy(button));
    // Nothing was taken since the loop above, so the list holds both the start and the failure of
    // this download, in that order.
    EXPECT_EQ(heard.take(), (QStringList{downloadingWords, pullFailed}));

    // Pressed, and then the keyboard moved on: the model installed is said, and the keyboard stays
    // where the user took it.
    localRuntime.holdPullsAfter(0);
    localRuntime.scriptPull("gemma3:4b", FakeLocalRuntime::PullScript{});
    QTest::keyClick(&button, Qt::Key_Space);
    ASSERT_EQ(runtime().visionSidecar().kind, Kind::downloading);
    QWidget& elsewhere = child(u"creativity"_s);
    elsewhere.setFocus(Qt::TabFocusReason);
    localRuntime.releasePulls();
    ASSERT_TRUE(processEventsUntil([&] { return runtime().visionSidecar().kind != Kind::downloading; }));
    ASSERT_EQ(runtime().visionSidecar().kind, Kind::installed);
    EXPECT_TRUE(elsewhere.hasFocus());
    // Here the installed line does not take the keyboard and so is not read out by itself, which
    // is why the words must be announced, unlike in the test above.
    EXPECT_EQ(heard.take(), (QStringList{downloadingWords, installedWords}));
}

}  // namespace
