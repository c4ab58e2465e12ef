/*
 * Checks how the main window's frame is chosen, clamped, saved and restored, and in which order
 * its opening, visibility and dismissal are reported. The frame tests call the controller's static
 * functions on plain rectangles and need no window. The others use a fixture whose callbacks
 * append a word to one shared list, so comparing that list checks order as well as occurrence. The
 * settings sit on an in-memory repository that some tests also write directly, which shows whether
 * a save took place.
 */
#include "ui/shell/MainWindowController.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "support/EventLoop.h"

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

TEST(MainWindowFrameTest, ChoosesWhereANewWindowGoes)
{
    // The area starts 25 below the top, so centring has to add that origin: 25 + (875 - 680) / 2 =
    // 122.5, expected as 123.
    const QRectF laptop(0, 25, 1440, 875);
    const QRectF small(0, 0, 800, 600);
    const QRectF left(0, 0, 1000, 800);
    const QRectF right(1000, 0, 1000, 800);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<QRectF> saved;
        QList<QRectF> screens;
        QRectF expected;
    };
    // The first screen in a list counts as the main one. A frame from 700 to 1300 overlaps both
    // screens by 300, so the first wins and x becomes 1000 - 600 = 400. One from 900 to 1500 has
    // 500 on the right screen and is moved to x = 1000. The 20-point margin applies to default and
    // recentred frames, not to a saved frame that still touches a screen.
    const Case cases[] = {
        {"first run: the default size centred", std::nullopt, {laptop}, {230, 123, 980, 680}},
        {"first run on a small screen: inside a 20-point margin", std::nullopt, {small}, {20, 20, 760, 560}},
        {"narrower than the minimum: the default", QRectF(100, 100, 419, 500), {laptop}, {230, 123, 980, 680}},
        {"lower than the minimum: the default", QRectF(100, 100, 500, 459), {laptop}, {230, 123, 980, 680}},
        {"exactly the minimum stays", QRectF(100, 100, 420, 460), {laptop}, {100, 100, 420, 460}},
        {"not finite: the default", QRectF(inf, 100, 600, 500), {laptop}, {230, 123, 980, 680}},
        {"equal overlap: the main screen wins, no margin", QRectF(700, 100, 600, 500), {left, right},
         {400, 100, 600, 500}},
        {"more on the second screen: kept there", QRectF(900, 100, 600, 500), {left, right}, {1000, 100, 600, 500}},
        {"the main screen is not always the leftmost", QRectF(900, 100, 600, 500), {right, left},
         {1000, 100, 600, 500}},
        {"on no screen: its size centred on the main screen", QRectF(5000, 5000, 600, 500), {left, right},
         {200, 150, 600, 500}},
        {"on no screen and too large: shrunk inside the margin", QRectF(5000, 5000, 1200, 900), {left},
         {20, 20, 960, 760}},
        {"larger than its screen: reduced and pinned inside", QRectF(-50, -50, 2000, 1500), {left},
         {0, 0, 1000, 800}},
        {"fractions: sizes rounded down, origin to the nearest point", QRectF(10.5, 20.4, 600.9, 500.2), {left},
         {11, 20, 600, 500}},
        {"no screens at all", QRectF(100, 100, 600, 500), {}, {0, 0, 980, 680}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MainWindowController::chooseFrame(c.saved, c.screens, MainWindowController::minimumSize), c.expected)
            << c.name;
    }
}

TEST(MainWindowFrameTest, ClampingDropsAMarginTheAreaCannotHold)
{
    // A margin of 20 on both sides uses up a width of 40, so it is dropped, vertically as well: y
    // stays 0 although the height has room. At 41 one point of width remains and the margin holds
    // on both axes.
    EXPECT_EQ(MainWindowController::clampFrame({0, 0, 100, 100}, {0, 0, 40, 300}, 20), QRectF(0, 0, 40, 100));
    EXPECT_EQ(MainWindowController::clampFrame({0, 0, 100, 100}, {0, 0, 41, 300}, 20), QRectF(20, 20, 1, 100));
}

class MainWindowControllerTest : public ::testing::Test {
protected:
    // The callbacks are set before a window exists, so the list also catches anything reported
    // while it is made.
    MainWindowControllerTest()
    {
        controller.setOnOpenChange([this](bool open) { calls.append(open ? u"open"_s : u"closed"_s); });
        controller.setOnVisibilityChange([this](bool on) { calls.append(on ? u"on screen"_s : u"off screen"_s); });
        controller.setOnDismiss([this] { calls.append(u"dismissed"_s); });
    }

    QMainWindow& showWindow()
    {
        // An existing window is reused, so a test can call this again after a close to reopen it.
        QMainWindow* window = controller.window() ? controller.window() : controller.makeWindow(new QLabel(u"chat"_s));
        window->show();
        controller.refreshVisibility();
        return *window;
    }

    bool settle(const QStringList& expected)
    {
        // The whole list must match, including entries from before the call unless the test
        // cleared them.
        return TestSupport::processEventsUntil([&] { return calls == expected; });
    }

    // Members are initialised in the order declared: the store needs the repository and the
    // controller needs the store.
    std::shared_ptr<InMemorySettingsRepository> repository = std::make_shared<InMemorySettingsRepository>();
    SettingsStore settings{repository};
    MainWindowController controller{settings};
    QStringList calls;
};

TEST_F(MainWindowControllerTest, MakesTheWindowOnceAtItsSavedFrame)
{
    // The frame must be stored before makeWindow, which gives the new window its geometry.
    settings.setMainWindowFrame(QRectF(30, 40, 500, 480));
    QMainWindow* window = controller.makeWindow(new QLabel(u"chat"_s));
    ASSERT_EQ(controller.window(), window);
    EXPECT_EQ(window->windowTitle(), u"Lumaret"_s);
    EXPECT_EQ(window->geometry(), QRect(30, 40, 500, 480));
    EXPECT_EQ(window->minimumSize(), QSize(420, 460));
    EXPECT_FALSE(window->isVisible()) << "showing is the caller's";
    EXPECT_EQ(controller.makeWindow(new QLabel), window);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(MainWindowControllerTest, ReportsOpenThenOnScreenAndBothBackWhenMinimised)
{
    QMainWindow& window = showWindow();
    ASSERT_TRUE(settle({u"open"_s, u"on screen"_s}));

    window.showMinimized();
    // The list was not cleared, so the first two entries are those of the opening.
    const QStringList minimised{u"open"_s, u"on screen"_s, u"dismissed"_s, u"closed"_s, u"off screen"_s};
    EXPECT_TRUE(settle(minimised)) << calls.join(u", "_s).toStdString();
    EXPECT_FALSE(controller.isOpen());

    window.showNormal();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return controller.isOpen() && controller.isOnScreen(); }));
    // Only the last two entries are compared, so the order of the return is checked without
    // repeating the earlier history.
    EXPECT_EQ(calls.mid(calls.size() - 2), (QStringList{u"open"_s, u"on screen"_s}));
}

TEST_F(MainWindowControllerTest, HidingTheApplicationReportsNotOpenAndUnhidingBringsItBack)
{
    showWindow();
    ASSERT_TRUE(settle({u"open"_s, u"on screen"_s}));
    calls.clear();
    controller.setApplicationHidden(true);
    // Unlike minimising or closing, hiding the application must not report a dismissal; that extra
    // entry would break the match.
    EXPECT_TRUE(settle({u"closed"_s, u"off screen"_s}));
    calls.clear();
    controller.setApplicationHidden(false);
    EXPECT_TRUE(settle({u"open"_s, u"on screen"_s}));
}

TEST_F(MainWindowControllerTest, ClosingAsksFirstThenSavesDismissesAndKeepsTheWindow)
{
    QMainWindow& window = showWindow();
    ASSERT_TRUE(settle({u"open"_s, u"on screen"_s}));
    calls.clear();

    controller.setShouldClose([] { return false; });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(calls.isEmpty()) << "a refused close has no other effect";

    controller.setShouldClose([] { return true; });
    window.setGeometry(60, 70, 640, 520);
    // The setGeometry call has already saved this frame, so the stored copy is erased to tell the
    // save made by closing apart from it.
    repository->setString(std::nullopt, u"mainWindowFrame"_s);
    EXPECT_TRUE(window.close());
    // No events are processed in between, so the three reports must have been made by the time
    // close returns.
    EXPECT_EQ(calls, (QStringList{u"dismissed"_s, u"closed"_s, u"off screen"_s}));
    EXPECT_EQ(settings.mainWindowFrame(), QRectF(60, 70, 640, 520)) << "closing saves the frame";

    // Reopening shows the same window where it was.
    calls.clear();
    EXPECT_EQ(&showWindow(), &window);
    EXPECT_EQ(window.geometry(), QRect(60, 70, 640, 520));
    EXPECT_TRUE(settle({u"open"_s, u"on screen"_s}));
}

TEST_F(MainWindowControllerTest, SavesTheFrameOnEveryMoveAndResizeButNotMinimisedOrFullScreen)
{
    QMainWindow& window = showWindow();
    window.setGeometry(50, 60, 640, 520);
    // Read back without turning the event loop: the save must happen during the geometry change
    // itself.
    EXPECT_EQ(settings.mainWindowFrame(), QRectF(50, 60, 640, 520));
    window.resize(600, 500);
    EXPECT_EQ(settings.mainWindowFrame(), QRectF(50, 60, 600, 500));

    // The marker differs from every geometry set in this test, so a save at the wrong moment would
    // replace it.
    const QString marker = u"{{1, 2}, {700, 600}}"_s;
    repository->setString(marker, u"mainWindowFrame"_s);
    window.showMinimized();
    window.setGeometry(80, 90, 640, 520);
    EXPECT_EQ(repository->string(u"mainWindowFrame"_s), marker) << "not while minimised";

    // The event loop does not turn between these two calls, so events they post are handled once
    // full screen has been requested.
    window.showNormal();
    window.showFullScreen();
    QApplication::processEvents();
    EXPECT_EQ(repository->string(u"mainWindowFrame"_s), marker) << "not while in full screen";
}

}  // namespace
