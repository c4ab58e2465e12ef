/*
 * Drives the setup widgets with simulated clicks, key presses and accessibility queries, and
 * checks what a user would see and a screen reader would be told. Pure decisions, such as the rank
 * of the search states, are checked with tables of cases. The search tests run a
 * NetworkComputerBrowser on a fake backend and a manual clock: a test reports a state to the
 * backend's records, posted events are delivered, and the status view is read back. Widgets of an
 * earlier state may linger until deferred deletions run, so these tests flush those before they
 * collect texts or look up buttons.
 */
#include "platform/zeroconf/FakeServiceBrowserBackend.h"
#include "providers/NetworkComputerBrowser.h"
#include "support/Clock.h"
#include "ui/setup/ExpandableRow.h"
#include "ui/setup/NetworkAccessHelpView.h"
#include "ui/setup/NetworkDiscoveryStatusView.h"
#include "ui/setup/SetupProgressSpeech.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtCore/QMimeData>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Collects label texts in the order findChildren returns them, which the help test relies on when
// it picks a text by its index. isVisibleTo asks whether a label would show if the widget itself
// were shown, so a view can be read without putting it on screen. Labels without text are skipped
// and do not shift the indexes.
QStringList visibleTexts(const QWidget& widget)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(&widget))
            texts.append(label->text());
    }
    return texts;
}

// Reads a view as visibleTexts does. The list keeps child order, so comparing it checks the order
// of the buttons too.
QStringList buttonTitles(const QWidget& widget)
{
    QStringList titles;
    for (const QPushButton* button : widget.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&widget))
            titles.append(button->text());
    }
    return titles;
}

// ---- The disclosure row ----

TEST(ExpandableRowTest, MakesItsContentOnlyWhenFirstOpenedAndTogglesFromAnywhereInTheBand)
{
    int made = 0;
    ExpandableRow row(u"Use a model on another computer"_s, u"Ollama or LM Studio on a spare computer, still free"_s,
                      u"desktopcomputer"_s, [&made] {
                          ++made;
                          return new QLabel(u"inside"_s);
                      });
    // Gives the row a real width and waits for its window to be exposed, since the band's width
    // and the click positions below need a finished layout.
    row.resize(420, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(made, 0);
    // Read as a disclosure: a push button named by the title, "Collapsed" or "Expanded" as its value.
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(row.header());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Button);
    EXPECT_EQ(header->text(QAccessible::Name), u"Use a model on another computer"_s);
    EXPECT_EQ(header->text(QAccessible::Value), u"Collapsed"_s);
    EXPECT_TRUE(header->state().expandable);
    EXPECT_FALSE(header->state().expanded);
    // The line under the title is its description; the state is not said again there.
    EXPECT_EQ(header->text(QAccessible::Description), u"Ollama or LM Studio on a spare computer, still free"_s);
    // The band spans the width offered, whatever the title's length.
    EXPECT_EQ(row.header()->width(), row.width());

    QSignalSpy changes(&row, &ExpandableRow::expandedChanged);
    // The empty space between the title and the chevron takes the click too.
    const QPoint emptySpace(row.header()->width() - 60, row.header()->height() / 2);
    QTest::mouseClick(row.header(), Qt::LeftButton, {}, emptySpace);
    EXPECT_TRUE(row.isExpanded());
    EXPECT_EQ(made, 1);
    ASSERT_NE(row.content(), nullptr);
    EXPECT_TRUE(row.content()->isVisibleTo(&row));
    EXPECT_EQ(header->text(QAccessible::Value), u"Expanded"_s);
    EXPECT_TRUE(header->state().expanded);

    QTest::mouseClick(row.header(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(row.isExpanded());
    // The keyboard and a screen reader's press action open it as a click does.
    row.header()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row.header(), Qt::Key_Space);
    EXPECT_TRUE(row.isExpanded());
    ASSERT_NE(header->actionInterface(), nullptr);
    header->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(row.isExpanded());
    EXPECT_EQ(header->text(QAccessible::Value), u"Collapsed"_s);
    QTest::mouseClick(row.header(), Qt::LeftButton, {}, emptySpace);
    EXPECT_EQ(made, 1) << "the content is made once and kept";
    // Five toggles were made: click, click, Space, press action, click, which gives true, false,
    // true, false, true. ASSERT ends the test on a wrong count, because at() below would otherwise
    // read past the end of the list.
    ASSERT_EQ(changes.size(), 5);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
}

TEST(ExpandableRowTest, TheCallersFlagOpensAndClosesItAndTheChevronFollows)
{
    ExpandableRow row(u"Not listed? Enter it manually"_s, std::nullopt, u"keyboard"_s,
                      [] { return new QLabel(u"manual"_s); });
    QSignalSpy changes(&row, &ExpandableRow::expandedChanged);
    // Before it is shown the row takes the caller's state without animating.
    row.setExpanded(true);
    // The angle is at its end value at once, 90 open and 0 closed; a running animation would give
    // something in between.
    EXPECT_DOUBLE_EQ(row.chevronAngle(), 90);
    // Opening through the setter runs the factory as a click would. Closing hides the content but
    // keeps it, which is why content() can still be used after setExpanded(false).
    EXPECT_TRUE(row.content()->isVisibleTo(&row));
    row.setExpanded(true);
    EXPECT_EQ(changes.size(), 1) << "setting the same state reports nothing";
    row.setExpanded(false);
    EXPECT_DOUBLE_EQ(row.chevronAngle(), 0);
    EXPECT_FALSE(row.content()->isVisibleTo(&row));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row.header())->text(QAccessible::Value), u"Collapsed"_s);
    row.setExpanded(true);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row.header())->state().expanded)
        << "the caller's flag is what a screen reader is told";
}

TEST(ExpandableRowTest, WithoutSymbolOrSubtitleTheTitleStartsTwelvePointsIn)
{
    ExpandableRow row(u"Title"_s, std::nullopt, std::nullopt, {});
    row.resize(300, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    const auto* title = row.findChild<QLabel*>(u"expandableRowTitle"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->geometry().left(), 12);
    EXPECT_EQ(row.findChild<QLabel*>(u"expandableRowSubtitle"_s), nullptr);
    // The chevron sits at the band's trailing edge.
    const auto* chevron = row.findChild<QLabel*>(u"expandableRowChevron"_s);
    // QRect::right() is the left edge plus the width minus one, hence the extra 1: with a header
    // 300 wide and a margin of 12, the last column of the chevron is 287.
    EXPECT_EQ(chevron->geometry().right(), row.header()->width() - 12 - 1);
    // Opening a row without content shows nothing below it and does not fail.
    row.setExpanded(true);
    EXPECT_EQ(row.content(), nullptr);
}

// ---- What a screen reader is told of a setup ----

// A failure is said once; pressed again (Retry), the same failure is news again, as is whatever
// the new attempt comes to first.
TEST(SetupProgressSpeechTest, AnAttemptMakesItsOutcomeNewsEvenWhenItIsTheFailureShown)
{
    using Step = SetupProgressSpeech::Step;
    // One object goes through the moves in order, because what it says depends on what it was
    // shown before. A move that is added or reordered changes what the following ones must expect.
    SetupProgressSpeech speech;
    struct Move {
        const char* name;
        bool attempt;
        Step step;
        QString shown;
        QString said;
    };
    // Rows one and two are silent: the first text is merely noted and the second repeats it. In
    // row three the same text is spoken, because attempt() came before it, and row four is silent
    // again. Row six needs no attempt, since its step and text differ from the download before it.
    const Move moves[] = {
        {"the first phase shown is only noted", false, Step::failed, u"It stopped."_s, {}},
        {"the same failure again, unasked", false, Step::failed, u"It stopped."_s, {}},
        {"Retry, failing as before", true, Step::failed, u"It stopped."_s, u"It stopped."_s},
        {"nothing new after it", false, Step::failed, u"It stopped."_s, {}},
        {"Retry, starting a download", true, Step::downloadingModel, u"Downloading model…"_s, u"Downloading model…"_s},
        {"then failing", false, Step::failed, u"The disk is full."_s, u"The disk is full."_s},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        if (move.attempt)
            speech.attempt();
        // An attempt stays unanswered from attempt() until the following call to next(); without a
        // new attempt the flag is already false here.
        EXPECT_EQ(speech.attemptUnanswered(), move.attempt);
        EXPECT_EQ(speech.next(move.step, std::nullopt, move.shown), move.said);
        EXPECT_FALSE(speech.attemptUnanswered());
    }
}

// ---- The network-access help ----

struct HelpCase {
    ModelServerApp app;
    const char16_t* instructionStart;
    bool hasCommand;
};

// The runtime's command is for a Linux computer running it as its installer's systemd service, and
// comes first; the Mac's line follows, marked as such. Every sentence starts with a capital.
TEST(NetworkAccessHelpViewTest, EachAppGetsItsInstructionAndOnlyOllamaACommandForLinuxFirst)
{
    const HelpCase cases[] = {
        {ModelServerApp::ollama, u"On that computer, open a terminal and run this once", true},
        {ModelServerApp::lmStudio, u"On that computer, open LM Studio \u2192 Developer/Server tab", false},
        {ModelServerApp::other, u"On that computer, set the model server to listen on all network interfaces", false},
    };
    for (const HelpCase& entry : cases) {
        SCOPED_TRACE(ModelServerApps::rawValue(entry.app).toStdString());
        NetworkAccessHelpView view(entry.app);
        const QStringList texts = visibleTexts(view);
        // With a command the five texts are the instruction, the Linux command, the line
        // introducing the Mac, the Mac command and the network advice. Without one the instruction
        // and the advice remain. ASSERT guards the fixed indexes used below.
        ASSERT_EQ(texts.size(), entry.hasCommand ? 5 : 2);
        EXPECT_TRUE(texts.first().startsWith(QString::fromUtf16(entry.instructionStart)));
        EXPECT_EQ(texts.last(), u"Also check that both computers are on the same Wi-Fi or network."_s);
        EXPECT_EQ(view.copyButton() != nullptr, entry.hasCommand);
        if (entry.hasCommand) {
            const QString linux = texts.at(1);
            EXPECT_EQ(linux, *NetworkAccessHelpView::command(entry.app));
            // After C++ unescaping, the command still holds a backslash and an n, which printf on
            // the other computer turns into a line break. The section header and the setting must
            // land on separate lines of the systemd file.
            EXPECT_TRUE(linux.contains(u"printf '[Service]\\nEnvironment=\"OLLAMA_HOST=0.0.0.0\"\\n'"_s)) << linux.toStdString();
            EXPECT_TRUE(linux.contains(u"/etc/systemd/system/ollama.service.d/"_s));
            EXPECT_TRUE(linux.endsWith(u"sudo systemctl daemon-reload && sudo systemctl restart ollama"_s));
            EXPECT_FALSE(linux.contains(u"launchctl"_s));
            EXPECT_EQ(texts.at(2), u"If that computer is a Mac, run this there instead:"_s);
            EXPECT_EQ(texts.at(3), u"launchctl setenv OLLAMA_HOST 0.0.0.0 && killall ollama; ollama serve &"_s);
            for (const QString& name : {u"networkAccessCommand"_s, u"networkAccessMacCommand"_s}) {
                const auto* label = view.findChild<QLabel*>(name);
                ASSERT_NE(label, nullptr) << name.toStdString();
                EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
                // Plain text keeps the label from reading characters such as & or < as markup, so
                // the command shows exactly as it has to be typed.
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
        // The sentences; the commands are written as a terminal takes them.
        for (qsizetype index = 0; index < texts.size(); ++index) {
            if (entry.hasCommand && (index == 1 || index == 3))
                continue;
            const QString& text = texts.at(index);
            EXPECT_TRUE(!text.at(0).isLetter() || text.at(0).isUpper()) << text.toStdString();
        }
    }
}

TEST(NetworkAccessHelpViewTest, CopyReplacesTheClipboardWithTheCommandAndStaysCopied)
{
    // The clipboard takes ownership of this object in setMimeData, so it is not deleted here. It
    // carries HTML and a custom format but no plain text, which shows whether copying replaces the
    // old content or merely adds text to it.
    auto* earlier = new QMimeData;
    earlier->setHtml(u"<b>earlier</b>"_s);
    earlier->setData(u"application/x-earlier"_s, "bytes");
    QGuiApplication::clipboard()->setMimeData(earlier);

    NetworkAccessHelpView view(ModelServerApp::ollama);
    ASSERT_NE(view.copyButton(), nullptr);
    EXPECT_EQ(view.copyButton()->text(), u"Copy"_s);
    view.copyButton()->click();
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), *NetworkAccessHelpView::command(ModelServerApp::ollama));
    EXPECT_FALSE(now->hasHtml());
    EXPECT_FALSE(now->hasFormat(u"application/x-earlier"_s));
    EXPECT_EQ(view.copyButton()->text(), u"Copied"_s);

    QGuiApplication::clipboard()->setText(u"something else"_s);
    view.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *NetworkAccessHelpView::command(ModelServerApp::ollama));
    EXPECT_EQ(view.copyButton()->text(), u"Copied"_s);
}

// ---- The computer search's status ----

TEST(NetworkDiscoveryStatusOrderTest, ARefusalWinsOverAFailureOverASearchOverTheEmptyMessage)
{
    using Shown = NetworkDiscoveryStatusView::Shown;
    struct Case {
        // The flags stand in the order of statusFor's parameters, which is also their rank: the
        // leftmost one that is true decides what is shown.
        bool denied, failure, browsing, emptyMessage;
        Shown shown;
    };
    // The first four rows turn off the strongest remaining flag one at a time, so the answer comes
    // from the next rank. The last row has a refusal on its own, which shows that it needs no
    // other flag beside it.
    const Case cases[] = {
        {true, true, true, true, Shown::blocked},   {false, true, true, true, Shown::failed},
        {false, false, true, true, Shown::searching}, {false, false, false, true, Shown::emptyMessage},
        {false, false, false, false, Shown::nothing}, {true, false, false, false, Shown::blocked},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(NetworkDiscoveryStatusView::statusFor(entry.denied, entry.failure, entry.browsing, entry.emptyMessage),
                  entry.shown);
}

// Builds a state for the fake backend to report. The error domain follows from the code:
// policyDeniedCode gets dnsService and any other code gets other, so a caller cannot pair a
// refusal's code with the wrong domain.
ServiceBrowserState browserState(ServiceBrowserState::Kind kind, int code, const QString& description = {})
{
    ServiceBrowserState state;
    state.kind = kind;
    state.errorDomain = code == ServiceBrowserState::policyDeniedCode ? ServiceBrowserState::ErrorDomain::dnsService
                                                                       : ServiceBrowserState::ErrorDomain::other;
    state.errorCode = code;
    state.errorDescription = description;
    return state;
}

// Holds a browser wired to a fake backend and a clock that the tests move by hand. Members are
// built from top to bottom, and browser takes the other two in its constructor, so it has to stay
// below them.
class NetworkDiscoveryStatusViewTest : public ::testing::Test {
protected:
    // Sends one state to the record that latest() gives for each service type and skips types that
    // have none. The posted events are flushed at the end, so callers can check the view straight
    // away.
    void reportToAll(const ServiceBrowserState& state)
    {
        for (const QString& type : NetworkComputerBrowser::serviceTypes()) {
            if (auto record = backend->latest(type))
                record->reportState(state);
        }
        QCoreApplication::sendPostedEvents();
    }

    std::shared_ptr<FakeServiceBrowserBackend> backend = std::make_shared<FakeServiceBrowserBackend>();
    ManualClock clock;
    NetworkComputerBrowser browser{backend, clock, [] { return QStringList{}; }};
};

TEST_F(NetworkDiscoveryStatusViewTest, FollowsTheSearchAndOffersARelaunchOnlyWhereAsked)
{
    for (const bool offersRelaunch : {false, true}) {
        SCOPED_TRACE(offersRelaunch);
        // A fresh search each time: a refusal stays on the browser until its next start.
        backend = std::make_shared<FakeServiceBrowserBackend>();
        // Built on the new backend, so reportToAll, which reads the fixture's backend member,
        // reaches this search. The fixture's own browser is not started in this test.
        NetworkComputerBrowser search{backend, clock, [] { return QStringList{}; }};
        NetworkDiscoveryStatusView view(search, offersRelaunch, std::nullopt);
        EXPECT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::nothing);
        search.start();
        EXPECT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::searching);
        // sendPostedEvents without a type leaves deferred deletions for the event loop, which does
        // not run here. Asking for DeferredDelete by name carries them out, so labels of a
        // replaced state cannot turn up among the texts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(visibleTexts(view).contains(u"Looking for computers on your network\u2026"_s));

        // A refusal arrives here as a waiting state, not a failed one, and the view must still
        // show it as blocked.
        reportToAll(browserState(ServiceBrowserState::Kind::waiting, ServiceBrowserState::policyDeniedCode));
        ASSERT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::blocked);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList texts = visibleTexts(view);
        EXPECT_TRUE(texts.contains(u"This computer is blocking Lumaret from seeing devices on your network."_s));
        EXPECT_TRUE(texts.contains(NetworkDiscoveryStatusView::blockedAdvice(offersRelaunch)));
        const QStringList expectedButtons =
            offersRelaunch ? QStringList{u"Try Again"_s, u"Quit and Reopen Lumaret"_s} : QStringList{u"Try Again"_s};
        EXPECT_EQ(buttonTitles(view), expectedButtons);

        if (offersRelaunch) {
            QSignalSpy relaunches(&view, &NetworkDiscoveryStatusView::relaunchRequested);
            view.findChild<QPushButton*>(u"discoveryRelaunch"_s)->click();
            EXPECT_EQ(relaunches.size(), 1);
        }
    }
    EXPECT_EQ(NetworkDiscoveryStatusView::blockedAdvice(true),
              u"Turn Lumaret on there, then try again. If the list is still empty, quit and reopen Lumaret."_s);
    EXPECT_EQ(NetworkDiscoveryStatusView::blockedAdvice(false),
              u"Turn Lumaret on there, then try again. If the list is still empty, quit and reopen Lumaret once you "
              u"have finished setting up."_s);
}

TEST_F(NetworkDiscoveryStatusViewTest, AFailureShowsItsTextAndTryAgainStartsAFreshSearch)
{
    NetworkDiscoveryStatusView view(browser, false, u"No computers found."_s);
    EXPECT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::emptyMessage);
    browser.start();
    reportToAll(browserState(ServiceBrowserState::Kind::failed, -1, u"Daemon not running"_s));
    ASSERT_TRUE(browser.browseFailure().has_value());
    ASSERT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::failed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleTexts(view).contains(*browser.browseFailure()));

    // The number of records grows when service browsers are opened, so it tells a new search from
    // a view that was merely redrawn.
    const std::size_t browsersBefore = backend->records().size();
    view.findChild<QPushButton*>(u"discoveryTryAgain"_s)->click();
    EXPECT_GT(backend->records().size(), browsersBefore) << "a new search was started";
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_EQ(view.shown(), NetworkDiscoveryStatusView::Shown::searching);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleTexts(view).contains(u"Looking for computers on your network\u2026"_s));
}

// Try Again keeps the keyboard while the search it started runs (the failure's content would go,
// and the keyboard fall to whatever comes next): it stays, busy, presses meanwhile start nothing,
// and what the search came to is said once, with the keyboard on the Try Again of a new failure
// (a search that settled has no Try Again left: its outcome is said after the next control's name).
TEST_F(NetworkDiscoveryStatusViewTest, TryAgainKeepsTheKeyboardWhileItSearchesAndSaysWhatCameOfIt)
{
    AccessibleControls::install();
    QWidget window;
    auto* view = new NetworkDiscoveryStatusView(browser, false, u"No computers found."_s, &window);
    auto* field = new QLineEdit(&window);  // a control after it
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    layout->addWidget(field);
    window.show();
    // A widget has keyboard focus only while its window is active, and the checks on focus below
    // rest on that.
    QApplication::setActiveWindow(&window);
    browser.start();
    reportToAll(browserState(ServiceBrowserState::Kind::failed, -1, u"Daemon not running"_s));
    ASSERT_EQ(view->shown(), NetworkDiscoveryStatusView::Shown::failed);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    struct Case {
        const char* name;
        bool failsAgain;
        QString outcome;
    };
    // The order counts: both rounds use the same view, and the first must end in a new failure so
    // that the second finds a Try Again to press.
    const Case cases[] = {
        {"the search fails again", true, u"This computer could not search this network."_s},
        {"the search settles empty", false, u"No computers found."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* tryAgain = view->findChild<QPushButton*>(u"discoveryTryAgain"_s);
        ASSERT_NE(tryAgain, nullptr);
        tryAgain->setFocus(Qt::TabFocusReason);
        // Created after the focus has moved and anew for each case, so it holds just what is
        // announced from the key press on.
        QSignalSpy said(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        const std::size_t browsersBefore = backend->records().size();
        QTest::keyClick(tryAgain, Qt::Key_Space);
        const std::size_t browsersStarted = backend->records().size();
        EXPECT_GT(browsersStarted, browsersBefore) << "a new search was started";
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Pending deletions have run by now, so a button discarded at the change to searching
        // would be gone and the focus with it.
        EXPECT_TRUE(tryAgain->hasFocus()) << "the keyboard stays while it searches";
        EXPECT_TRUE(tryAgain->isVisibleTo(&window));
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(tryAgain)->state().busy);
        QTest::keyClick(tryAgain, Qt::Key_Space);
        EXPECT_EQ(backend->records().size(), browsersStarted) << "a press while it searches starts nothing";

        // The search ends either by an error from the backend or by running out its active phase.
        // Moving the manual clock does the latter without a real wait, and with nothing found the
        // view falls back to the empty message.
        if (c.failsAgain)
            reportToAll(browserState(ServiceBrowserState::Kind::failed, -1, u"Daemon not running"_s));
        else
            clock.advance(NetworkComputerBrowser::activePhase);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QStringList heard;
        for (const QList<QVariant>& args : said)
            heard.append(args.at(0).toString());
        // Exactly two announcements in this order: the start of the search, once despite the
        // second press, then its outcome. Comparing the whole list also catches a repeated or
        // stray one.
        EXPECT_EQ(heard, (QStringList{u"Looking for computers on your network\u2026"_s, c.outcome}));
        if (c.failsAgain) {
            // Clears out the replaced button first, so that findChild cannot return it under the
            // same name in place of the new one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            auto* again = view->findChild<QPushButton*>(u"discoveryTryAgain"_s);
            ASSERT_NE(again, nullptr);
            EXPECT_NE(again, tryAgain);
            EXPECT_TRUE(QApplication::focusWidget() == again) << "the keyboard is on the new Try Again";
        }
    }
}

}  // namespace
