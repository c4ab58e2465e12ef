// Every window of the application on a laptop's screen (1366 by 768, 1280 by 720): its frame, title
// bar and borders included, lies inside the screen's available area, and a pane taller than the room
// scrolls inside it. The windows fit as in the application, with its window fitting installed.
#include "WindowsState.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "appstate/AppState.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "support/OffscreenScreens.h"
#include "system/BugReportService.h"
#include "ui/privacy/BugReportSheet.h"
#include "ui/privacy/CrashReportReviewView.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/PrivacyPolicyView.h"
#include "ui/privacy/ProofPanelView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindowController.h"
#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/WhatChangedSheet.h"
#include "ui/style/WindowFit.h"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Gives a rectangle as position and size for the failure messages: QRect(1000, 30, 1366, 738)
// becomes "1000,30 1366x738".
std::string describe(const QRect& rect)
{
    return QString(u"%1,%2 %3x%4"_s).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

// Runs several turns of the event loop, because handling one turn's events can post others, such
// as a layout after a resize, that a single turn may leave waiting.
void settle()
{
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

TEST(WindowFitTest, PlacesAFrameInsideTheArea)
{
    // The area does not start at 0,0, so a calculation that forgets its origin fails. It spans x
    // from 1000 up to 2366 and y from 30 up to 768, the end values excluded.
    const QRect area(1000, 30, 1366, 738);
    struct Case {
        const char* name;
        QRect frame;
        QRect expected;
    };
    // A frame that fits keeps its size and moves just far enough. At y 500 a height of 600 would
    // end at 1100, so the top becomes 768 - 600 = 168; at x 2200 a width of 480 would end at 2680,
    // so the left becomes 2366 - 480 = 1886. A larger frame is cut to the area's size first, which
    // leaves the area's own corner as its only place.
    const Case cases[] = {
        {"inside: as it is", QRect(1100, 100, 480, 600), QRect(1100, 100, 480, 600)},
        {"below the bottom: moved up", QRect(1100, 500, 480, 600), QRect(1100, 168, 480, 600)},
        {"past the right edge: moved left", QRect(2200, 100, 480, 600), QRect(1886, 100, 480, 600)},
        {"title bar above the top: moved down", QRect(1100, 0, 480, 600), QRect(1100, 30, 480, 600)},
        {"left of the area: moved right", QRect(-300, 100, 480, 600), QRect(1000, 100, 480, 600)},
        {"taller than the area: as tall, at its top", QRect(1100, 200, 480, 900), QRect(1100, 30, 480, 738)},
        {"saved on a larger screen: as large as the area", QRect(1000, 30, 2560, 1600), area},
        {"far away and larger", QRect(9000, 9000, 3000, 2000), area},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowFit::fitted(c.frame, area), c.expected) << c.name;
    // An empty area must not shrink the frame to nothing.
    EXPECT_EQ(WindowFit::fitted(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10)) << "no screen: left as it is";
}

// The screen a test opens its windows on, with the application's window fitting installed.
class SmallScreenTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override
    {
        // The test parameter is the name of a screen. A missing one ends SetUp here, before its
        // geometry is read.
        screen = TestSupport::screenNamed(GetParam());
        ASSERT_NE(screen, nullptr) << "the offscreen platform has no screen " << GetParam().toStdString();
        area = screen->availableGeometry();
        // The fixture owns the installed object, so the fitting ends with the test and the next
        // test installs its own. It has to be in place before a window is shown.
        fitting.reset(WindowFit::installForWindows(*qApp));
    }

    // Opens `window` on the screen, near its top-left corner, as the window manager would.
    void openOn(QWidget& window) const
    {
        // The offset counts from the area's own corner, so the window lands on the tested screen
        // wherever that lies on the desktop. A window nearly as tall as the area would run past
        // its bottom from here unless it is fitted.
        window.move(area.topLeft() + QPoint(60, 40));
        window.show();
        settle();
    }

    void expectInside(const QWidget& window, const std::string& what) const
    {
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << what << ": frame " << describe(frame) << " on " << describe(area);
        // Proves that the platform reports a title bar or borders at all. Without them the check
        // above would pass for the bare content and say nothing about the frame.
        EXPECT_GT(window.frameGeometry().height(), window.height()) << what << ": the frame counts";
    }

    QScreen* screen = nullptr;
    QRect area;
    std::unique_ptr<QObject> fitting;
};

// The main window comes back inside the screen it lands on, whatever its saved frame: saved on a
// larger screen or at another scale, partly off the screen, or on a screen no longer there.
class MainWindowRestoreTest : public SmallScreenTest {};

TEST_P(MainWindowRestoreTest, ASavedFrameComesBackInsideTheScreen)
{
    const QPoint origin = area.topLeft();
    struct Case {
        const char* name;
        QRectF saved;
        QRect screenArea;
    };
    // A saved frame that lies on no screen is expected back on the primary one, which need not be
    // the screen under test.
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    // Positions are relative to the tested screen, so each case misses by the same amount on both
    // sizes: the low one ends 640 - 300 = 340 pixels below the area, the right one 900 - 500 = 400
    // pixels beyond it.
    const Case cases[] = {
        {"saved at another scale: 2560 by 1600", QRectF(origin, QSizeF(2560, 1600)), area},
        {"exactly the screen, title bar and all", QRectF(area), area},
        {"its bottom below the screen", QRectF(origin + QPoint(100, area.height() - 300), QSizeF(900, 640)), area},
        {"its title bar above the screen", QRectF(origin + QPoint(100, -20), QSizeF(900, 640)), area},
        {"past the right edge", QRectF(origin + QPoint(area.width() - 500, 50), QSizeF(900, 640)), area},
        {"on a screen no longer there", QRectF(30000, 200, 900, 640), primary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto repository = std::make_shared<InMemorySettingsRepository>();
        SettingsStore settings(repository);
        // Stored before the controller makes the window, as when the program starts with a frame
        // left by an earlier run. The repository is new for each case, so no frame carries over
        // from the one before.
        settings.setMainWindowFrame(c.saved);
        MainWindowController controller(settings);
        QMainWindow* window = controller.makeWindow(new QLabel(u"chat"_s));
        window->show();
        settle();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(c.screenArea.contains(frame)) << "frame " << describe(frame) << " on " << describe(c.screenArea);
        // Fitting may shrink the window, but not below the smallest size the controller allows.
        EXPECT_GE(window->width(), MainWindowController::minimumSize.width());
        EXPECT_GE(window->height(), MainWindowController::minimumSize.height());
    }
}

// Runs the test once for each screen; the names must be those the offscreen platform gives its
// screens, or SetUp fails.
INSTANTIATE_TEST_SUITE_P(LaptopScreens, MainWindowRestoreTest,
                         ::testing::Values(u"laptop-1366x768"_s, u"laptop-1280x720"_s));

// Every other window, in its tallest state.
class WindowsOnASmallScreenTest : public SmallScreenTest {
protected:
    void SetUp() override
    {
        SmallScreenTest::SetUp();
        // A failed assertion in the base SetUp only returns from that function, so this one must
        // ask before it builds the application state.
        if (!HasFatalFailure())
            app = std::make_unique<TestSupport::WindowsState>();
    }
    // Drops the application state while the window fitting, which the base fixture still holds, is
    // installed.
    void TearDown() override { app.reset(); }

    std::unique_ptr<TestSupport::WindowsState> app;
};

TEST_P(WindowsOnASmallScreenTest, EveryWindowFitsAndItsPanesScroll)
{
    // The main window at its first size, last left on this screen.
    AppState& state = *app->state;
    ShellWindowPort& port = app->port;
    // The main window is shown by the state and not through openOn, so the saved frame is what
    // brings it to the tested screen.
    state.settings().setMainWindowFrame(
        QRectF(QPointF(area.topLeft() + QPoint(60, 40)), MainWindowController::defaultSize));
    state.showMainWindow();
    QMainWindow* main = port.mainWindow();
    ASSERT_NE(main, nullptr);
    settle();
    expectInside(*main, "main window");
    main->hide();

    // The welcome.
    port.makeOnboardingWindow(state);
    QWidget* welcome = port.onboardingWindow();
    ASSERT_NE(welcome, nullptr);
    openOn(*welcome);
    expectInside(*welcome, "welcome");
    welcome->hide();

    // Settings, on every tab: the window fits, and a pane taller than the window scrolls in it.
    {
        SettingsView settings(state);
        openOn(settings);
        // The window stays open while its tabs change, so each check also covers what switching
        // from the previous tab does to its size.
        for (int index = 0; index < settings.tabs().count(); ++index) {
            const std::string tab = "settings, " + settings.tabs().tabText(index).toStdString();
            settings.tabs().setCurrentIndex(index);
            settle();
            expectInside(settings, tab);
            auto* scroll = qobject_cast<QScrollArea*>(settings.tabs().currentWidget());
            ASSERT_NE(scroll, nullptr) << tab;
            ASSERT_NE(scroll->widget(), nullptr) << tab;
            // A pane may ask for its height through a fixed minimum or through its layout's hint;
            // the larger one decides whether it needs to scroll.
            const int wanted = std::max(scroll->widget()->minimumHeight(), scroll->widget()->sizeHint().height());
            if (wanted > scroll->viewport()->height()) {
                EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << tab << ": the pane scrolls";
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                // The pane's bottom row of pixels, in viewport coordinates, after scrolling to the
                // end. For a pane 900 high in a viewport of 600, the bar's maximum is 300 and row
                // 899 appears at 599, the last visible one.
                const QRect last(scroll->widget()->mapTo(scroll->viewport(), QPoint(0, scroll->widget()->height() - 1)),
                                 QSize(1, 1));
                EXPECT_TRUE(scroll->viewport()->rect().contains(last)) << tab << ": its end can be reached";
                scroll->verticalScrollBar()->setValue(0);
            }
        }
    }

    // The notice, the report sheet with its preview open, the ledgers with their help open, the
    // privacy policy and the crash report.
    {
        WhatChangedSheet notice([] {});
        openOn(notice);
        expectInside(notice, "what changed notice");
    }
    {
        BugReportService::Options options;
        options.supportAddress = u"help@example.org"_s;
        options.details = BugReportService::Details{u"1.4.0"_s, u"87"_s, u"Debian GNU/Linux 12 (bookworm)"_s,
                                                    u"en_GB"_s, u"/home/robin"_s};
        options.openURL = [](const QUrl&) { return true; };
        BugReportService service(nullptr, options);
        BugReportSheet sheet(service);
        // Opened before the sheet is shown, so the sheet is already at its taller size when it
        // first has to fit.
        if (auto* details = sheet.findChild<QPushButton*>(u"detailsToggle"_s))
            details->click();
        openOn(sheet);
        expectInside(sheet, "report sheet");
    }
    // Outlives both ledger views below, which are given this same clock. Each ledger is likewise
    // declared before its view, so it is destroyed after it.
    ManualClock clock;
    {
        NetworkLedger ledger;
        NetworkLedgerView view(ledger, clock);
        if (auto* help = view.findChild<DisclosureGroup*>())
            help->setExpanded(true);
        openOn(view);
        expectInside(view, "network ledger");
    }
    {
        ProofLedger ledger;
        ProofPanelView view(ledger, clock, true);
        if (auto* help = view.findChild<DisclosureGroup*>())
            help->setExpanded(true);
        openOn(view);
        expectInside(view, "proof panel");
    }
    {
        PrivacyPolicyView policy;
        openOn(policy);
        expectInside(policy, "privacy policy");
    }
    {
        CrashReportService::PendingReport report;
        report.id = u"Zaravel-2026-03-07-090531.crash"_s;
        report.date = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 31));
        // 200 lines cannot fit without scrolling: even 768 pixels would leave less than 4 for each
        // line. A sheet that grew with its text would fail the check.
        for (int frame = 0; frame < 200; ++frame)
            report.redactedText += u"%1   libQt6Widgets.so.6   QWidget::event(QEvent*)\n"_s.arg(frame);
        CrashReportReviewView review(report, [] {}, [] {});
        openOn(review);
        expectInside(review, "crash report");
    }
}

INSTANTIATE_TEST_SUITE_P(LaptopScreens, WindowsOnASmallScreenTest,
                         ::testing::Values(u"laptop-1366x768"_s, u"laptop-1280x720"_s));

}  // namespace
