// The application's windows under a real window manager with focus-stealing prevention (openbox on a
// virtual X server), checked from the X server: which window is stacked above which, which window the
// window manager made active, and where typed keys (XTest) go. Each test skips when Xvfb or openbox
// is not installed (scripts/setup installs both).

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include "BuildPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRect>

#include <gtest/gtest.h>

#include "OpenboxDesktop.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;
using DesktopTest::OpenboxDesktop;
using DesktopTest::describe;
using DesktopTest::startApplication;
using DesktopTest::stop;
using DesktopTest::waitMilliseconds;
using TestSupport::TemporaryFolder;

namespace {

// Settings of a person whose welcome is done; with `noticeDue`, on the first start after an update,
// when the notice of what changed is due.
void writeSettings(const QString& home, bool noticeDue)
{
    QDir().mkpath(home + u"/.config/Zaravel"_s);
    QFile file(home + u"/.config/Zaravel/Lumaret.conf"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nonboardingComplete=true\ndidDecideWhatChangedNotice.v1=true\n");
    file.write(noticeDue ? "showWhatChangedNotice.v1=true\n" : "showWhatChangedNotice.v1=false\n");
}

// The notice shown at start, and Settings opened from the main window, open above the main window
// with the keyboard: typed keys reach them, none is left under the main window.
TEST(WindowManagerTest, TheNoticeAtStartAndSettingsOpenInFrontOfTheMainWindowWithTheKeyboard)
{
    TemporaryFolder temp;
    OpenboxDesktop desktop(temp.filePath(u"wm"_s));
    if (!desktop.unavailableReason().empty())
        GTEST_SKIP() << desktop.unavailableReason();
    const QString home = temp.filePath(u"home"_s);
    writeSettings(home, true);
    const auto app = startApplication(home, desktop.display());

    Window main = 0;
    Window notice = 0;
    const bool noticeInFront = desktop.waitFor([&] {
        main = desktop.windowTitled(u"Lumaret"_s);
        notice = desktop.windowTitled(u"What changed in Lumaret"_s);
        return desktop.inFrontWithKeyboard(notice, main);
    });
    EXPECT_TRUE(noticeInFront) << "main " << main << ", notice " << notice << ", active " << desktop.activeWindow()
                               << ", stacking " << desktop.stacking().indexOf(notice) << " over "
                               << desktop.stacking().indexOf(main);
    ASSERT_NE(main, 0u);
    ASSERT_NE(notice, 0u);

    // Return reaches the notice's "Got it": the notice goes, and the main window has the keyboard.
    desktop.press(XK_Return);
    EXPECT_TRUE(desktop.waitFor([&] { return !desktop.stacking().contains(notice); })) << "the notice took no key";
    EXPECT_TRUE(desktop.waitFor([&] { return desktop.activeWindow() == main && desktop.hasKeyboard(main); }));

    // Settings from the main window opens above it, with the keyboard.
    desktop.press(XK_comma, XK_Control_L);
    Window settings = 0;
    EXPECT_TRUE(desktop.waitFor([&] {
        settings = desktop.windowTitled(u"Settings"_s);
        return desktop.inFrontWithKeyboard(settings, main);
    })) << "settings " << settings << ", active " << desktop.activeWindow();

    stop(*app);
}

// The windows that belong to the main window open over it, wherever it is, not where the window
// manager would put a window of their own (the screen's corner or its middle): Settings, the
// question about a Ghost chat, and the question a quit asks (the same alert as the quit
// question about changes that could not be saved).
TEST(WindowManagerTest, TheWindowsOfTheMainWindowOpenOverIt)
{
    TemporaryFolder temp;
    OpenboxDesktop desktop(temp.filePath(u"wm"_s));
    if (!desktop.unavailableReason().empty())
        GTEST_SKIP() << desktop.unavailableReason();
    const QString home = temp.filePath(u"home"_s);
    writeSettings(home, false);
    {
        // A main window smaller than the screen, away from its middle.
        QFile file(home + u"/.config/Zaravel/Lumaret.conf"_s);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("mainWindowFrame=\"{{30, 40}, {760, 600}}\"\n");
    }
    const auto app = startApplication(home, desktop.display());

    Window main = 0;
    ASSERT_TRUE(desktop.waitFor([&] {
        main = desktop.windowTitled(u"Lumaret"_s);
        return main && desktop.activeWindow() == main && desktop.hasKeyboard(main);
    })) << "the main window did not open";
    // Centred across the main window; a window taller than the room around it keeps inside the
    // screen, so only its middle need lie on the main window.
    const auto over = [&](Window window, bool centredDown) {
        if (!window)
            return false;
        const QRect frame = desktop.frameOf(window);
        const QRect under = desktop.frameOf(main);
        const QPoint offset = frame.center() - under.center();
        return under.contains(frame.center()) && std::abs(offset.x()) <= under.width() / 10 &&
               (!centredDown || std::abs(offset.y()) <= under.height() / 10);
    };

    desktop.press(XK_comma, XK_Control_L);
    Window settings = 0;
    ASSERT_TRUE(desktop.waitFor([&] {
        settings = desktop.windowTitled(u"Settings"_s);
        return desktop.inFrontWithKeyboard(settings, main);
    })) << "Settings did not open";
    EXPECT_TRUE(desktop.waitFor([&] { return over(settings, false); }))
        << "Settings at " << describe(desktop.frameOf(settings)) << ", the main window at "
        << describe(desktop.frameOf(main));
    // Alt+F4 is the window manager's Close.
    desktop.press(XK_F4, XK_Alt_L);
    ASSERT_TRUE(desktop.waitFor([&] { return !desktop.stacking().contains(settings); }));
    ASSERT_TRUE(desktop.waitFor([&] { return desktop.activeWindow() == main && desktop.hasKeyboard(main); }));

    // A Ghost chat with a message (no model answers it), left for a new chat.
    desktop.press(XK_n, {XK_Control_L, XK_Shift_L});
    for (const KeySym key : {XK_h, XK_i, XK_Return})
        desktop.press(key);
    desktop.press(XK_n, XK_Control_L);
    Window question = 0;
    EXPECT_TRUE(desktop.waitFor([&] {
        question = desktop.windowTitled(u"Drop this Ghost chat?"_s);
        return desktop.inFrontWithKeyboard(question, main) && over(question, true);
    })) << "the Ghost chat's question at " << describe(desktop.frameOf(question)) << ", the main window at "
        << describe(desktop.frameOf(main));
    // Escape is its Cancel: the Ghost chat stays.
    desktop.press(XK_Escape);
    ASSERT_TRUE(desktop.waitFor([&] { return question && !desktop.stacking().contains(question); }));
    // Keys typed before the window manager gives the main window the keyboard back go nowhere.
    ASSERT_TRUE(desktop.waitFor([&] { return desktop.activeWindow() == main && desktop.hasKeyboard(main); }));

    // A quit asks about the Ghost chat through the application's own alert.
    desktop.press(XK_q, XK_Control_L);
    Window alert = 0;
    EXPECT_TRUE(desktop.waitFor([&] {
        const QList<Window> windows = desktop.stacking();
        alert = 0;
        for (const Window window : windows) {
            if (window != main && desktop.title(window) == u"Lumaret"_s)
                alert = window;
        }
        return desktop.inFrontWithKeyboard(alert, main) && over(alert, true);
    })) << "the quit's question at " << describe(desktop.frameOf(alert)) << ", the main window at "
        << describe(desktop.frameOf(main));
    desktop.press(XK_Escape);
    ASSERT_TRUE(desktop.waitFor([&] { return alert && !desktop.stacking().contains(alert); }));
    EXPECT_EQ(app->state(), QProcess::Running) << "Escape is the quit's Cancel";

    stop(*app);
}

// On a small laptop screen (1024 by 600 points, at 1x and at 2x) under a window manager, the main
// window restored from a frame saved on a larger screen at 1x, and Settings, whose pane is taller than
// the screen, lie inside the screen with their title bars and borders.
TEST(WindowManagerTest, WindowsFitASmallScreenTitleBarsIncluded)
{
    const std::pair<QString, QString> screens[] = {{u"1024x600x24"_s, QString()}, {u"2048x1200x24"_s, u"2"_s}};
    for (const auto& [size, scale] : screens) {
        SCOPED_TRACE((size + u" at "_s + (scale.isEmpty() ? u"1"_s : scale) + u"x"_s).toStdString());
        TemporaryFolder temp;
        OpenboxDesktop desktop(temp.filePath(u"wm"_s), size);
        if (!desktop.unavailableReason().empty())
            GTEST_SKIP() << desktop.unavailableReason();
        const QString home = temp.filePath(u"home"_s);
        writeSettings(home, false);
        {
            QFile file(home + u"/.config/Zaravel/Lumaret.conf"_s);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("mainWindowFrame=\"{{0, 0}, {2560, 1600}}\"\n");
        }
        const auto app = startApplication(home, desktop.display(), scale);
        const QRect screen = desktop.screen();

        Window main = 0;
        ASSERT_TRUE(desktop.waitFor([&] {
            main = desktop.windowTitled(u"Lumaret"_s);
            return main && desktop.activeWindow() == main && desktop.hasKeyboard(main);
        })) << "the main window did not open";
        EXPECT_TRUE(desktop.waitFor([&] { return screen.contains(desktop.frameOf(main)); }))
            << "main window's frame " << describe(desktop.frameOf(main)) << " on " << describe(screen);

        desktop.press(XK_comma, XK_Control_L);
        Window settings = 0;
        ASSERT_TRUE(desktop.waitFor([&] {
            settings = desktop.windowTitled(u"Settings"_s);
            return settings && desktop.activeWindow() == settings;
        })) << "Settings did not open";
        EXPECT_TRUE(desktop.waitFor([&] { return screen.contains(desktop.frameOf(settings)); }))
            << "Settings' frame " << describe(desktop.frameOf(settings)) << " on " << describe(screen);

        stop(*app);
    }
}

// The first keys typed after the welcome's "Start Chatting", while the welcome closes and the main
// window opens, all reach the main window's message field, in order.
TEST(WindowManagerTest, TheFirstKeysAfterTheWelcomeReachTheMessageField)
{
    TemporaryFolder temp;
    OpenboxDesktop desktop(temp.filePath(u"wm"_s));
    if (!desktop.unavailableReason().empty())
        GTEST_SKIP() << desktop.unavailableReason();
    TestSupport::ChildProcess child;
    child.setProcessEnvironment(DesktopTest::programEnvironment(desktop.display().toLatin1()));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(WELCOME_CHILD_PATH), {temp.filePath(u"data"_s)});
    ASSERT_TRUE(child.waitForFinished(100000));
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(lines, (QStringList{u"welcome"_s, u"typed hello"_s}));
}

// A second start on another display (the same person and data folder) says there, where the person
// starting it is, that Lumaret is open on the first display, and ends; the first copy stays as it is.
TEST(WindowManagerTest, ASecondStartOnAnotherDisplayIsToldWhereLumaretIsOpen)
{
    TemporaryFolder temp;
    OpenboxDesktop first(temp.filePath(u"wm1"_s));
    if (!first.unavailableReason().empty())
        GTEST_SKIP() << first.unavailableReason();
    OpenboxDesktop second(temp.filePath(u"wm2"_s));
    if (!second.unavailableReason().empty())
        GTEST_SKIP() << second.unavailableReason();
    const QString home = temp.filePath(u"home"_s);
    writeSettings(home, false);
    const auto running = startApplication(home, first.display());
    Window main = 0;
    ASSERT_TRUE(first.waitFor([&] {
        main = first.windowTitled(u"Lumaret"_s);
        return main && first.activeWindow() == main;
    }));
    const QList<Window> before = first.stacking();

    const auto later = startApplication(home, second.display());
    Window told = 0;
    EXPECT_TRUE(second.waitFor([&] {
        told = second.windowTitled(u"Lumaret"_s);
        return told && second.activeWindow() == told && second.hasKeyboard(told);
    })) << "no word on the second display";
    // The message box names the first display; Return closes it and the launch ends.
    second.press(XK_Return);
    ASSERT_TRUE(later->waitForFinished(waitMilliseconds));
    EXPECT_EQ(later->exitCode(), 1);

    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(first.stacking(), before) << "the first copy's windows changed";
    stop(*running);
}

}  // namespace
