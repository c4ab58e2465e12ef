// The application's windows under a real window manager with focus-stealing prevention (openbox on a
// virtual X server), checked from the X server: which window is stacked above which, which window the
// window manager made active, and where typed keys (XTest) go. Each test skips when Xvfb or openbox
// is not installed (scripts/setup installs both).

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include "BuildPaths.h"

#include "VirtualXServer.h"
#include "XWindowTitle.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRect>
#include <QtCore/QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <poll.h>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

namespace {

// How long a step may take before it counts as hung: starting the application takes seconds on a busy
// machine; only a hang reaches it.
constexpr int waitMilliseconds = 60000;

// A desktop: a virtual X server with openbox managing its windows, and a connection of the test's own
// that watches the root window's properties (the window manager's lists and active window).
class OpenboxDesktop {
public:
    explicit OpenboxDesktop(const QString& home, const QString& screenSize = u"1280x800x24"_s) : m_server(screenSize)
    {
        if (!m_server.unavailableReason().empty()) {
            m_unavailable = m_server.unavailableReason();
            return;
        }
        const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
        if (openbox.isEmpty()) {
            m_unavailable = "openbox is not installed";
            return;
        }
        m_x = XOpenDisplay(m_server.display().constData());
        if (!m_x) {
            m_unavailable = "the virtual X server refused a connection";
            return;
        }
        XSelectInput(m_x, DefaultRootWindow(m_x), PropertyChangeMask | SubstructureNotifyMask);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, QString::fromLatin1(m_server.display()));
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        m_manager.setProcessEnvironment(environment);
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start(openbox, {u"--sm-disable"_s});
        // The window manager is ready once it names itself on the root window.
        if (!waitFor([this] { return property(DefaultRootWindow(m_x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != 0; }))
            m_unavailable = "openbox did not start";
    }

    ~OpenboxDesktop()
    {
        if (m_manager.state() != QProcess::NotRunning) {
            m_manager.terminate();
            if (!m_manager.waitForFinished(5000)) {
                m_manager.kill();
                m_manager.waitForFinished(5000);
            }
        }
        if (m_x)
            XCloseDisplay(m_x);
    }

    const std::string& unavailableReason() const { return m_unavailable; }
    QString display() const { return QString::fromLatin1(m_server.display()); }
    Display* x() const { return m_x; }

    // Waits until `condition` holds, re-checking it whenever the root window's properties or its
    // windows change; false when it still fails at the deadline.
    bool waitFor(const std::function<bool()>& condition, int milliseconds = waitMilliseconds) const
    {
        const QDeadlineTimer deadline(milliseconds);
        for (;;) {
            while (XPending(m_x) > 0) {
                XEvent event;
                XNextEvent(m_x, &event);
            }
            if (condition())
                return true;
            if (deadline.hasExpired())
                return false;
            // Properties of other windows (a title, the input focus) change without a root event: a
            // short bound on each wait re-checks them.
            pollfd connection{ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&connection, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
        }
    }

    // The first value of a 32-bit property of `type` on `window`; 0 when it has none.
    unsigned long property(Window window, const char* name, Atom type) const
    {
        const QList<unsigned long> values = properties(window, name, type);
        return values.isEmpty() ? 0 : values.first();
    }

    QList<unsigned long> properties(Window window, const char* name, Atom type) const
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        QList<unsigned long> values;
        if (XGetWindowProperty(m_x, window, XInternAtom(m_x, name, False), 0, 4096, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.append(items[i]);
        }
        if (data)
            XFree(data);
        return values;
    }

    // The managed windows, bottom to top.
    QList<Window> stacking() const
    {
        QList<Window> windows;
        for (unsigned long window : properties(DefaultRootWindow(m_x), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
            windows.append(Window(window));
        return windows;
    }

    QString title(Window window) const { return DesktopTest::windowTitle(m_x, window); }

    // The managed window titled `title`, the topmost of them; 0 when there is none.
    Window windowTitled(const QString& title) const
    {
        const QList<Window> windows = stacking();
        for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
            if (this->title(*it) == title)
                return *it;
        }
        return 0;
    }

    // Where the window manager's frame of `window` (the client window) lies on the screen, its title
    // bar and borders included.
    QRect frameOf(Window window) const
    {
        if (!window)
            return {};
        Window top = window;
        for (;;) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_x, top, &root, &parent, &children, &count))
                return {};
            if (children)
                XFree(children);
            if (parent == root || parent == None)
                break;
            top = parent;
        }
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_x, top, &attributes))
            return {};
        return {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                attributes.height + 2 * attributes.border_width};
    }

    // The screen's size.
    QRect screen() const
    {
        return {0, 0, DisplayWidth(m_x, DefaultScreen(m_x)), DisplayHeight(m_x, DefaultScreen(m_x))};
    }

    Window activeWindow() const
    {
        return Window(property(DefaultRootWindow(m_x), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    }

    // Whether the X input focus, where typed keys go, is `window` or inside it.
    bool hasKeyboard(Window window) const
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_x, &focus, &revert);
        while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(m_x)) {
            if (focus == window)
                return true;
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_x, focus, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            focus = parent;
        }
        return false;
    }

    // `window` is managed, stacked above `below`, active and has the keyboard.
    bool inFrontWithKeyboard(Window window, Window below) const
    {
        const QList<Window> windows = stacking();
        return window && below && windows.contains(window) && windows.indexOf(window) > windows.indexOf(below) &&
               activeWindow() == window && hasKeyboard(window);
    }

    // Presses and releases a key, with `modifier` held when given, as a person at the keyboard.
    void press(KeySym key, KeySym modifier = NoSymbol) const
    {
        press(key, modifier == NoSymbol ? QList<KeySym>{} : QList<KeySym>{modifier});
    }
    void press(KeySym key, const QList<KeySym>& modifiers) const
    {
        for (const KeySym modifier : modifiers)
            XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, modifier), True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(m_x, key);
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
        XTestFakeKeyEvent(m_x, code, False, CurrentTime);
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *it), False, CurrentTime);
        XFlush(m_x);
    }

private:
    DesktopTest::VirtualXServer m_server;
    TestSupport::ChildProcess m_manager;
    Display* m_x = nullptr;
    std::string m_unavailable;
};

// The application as a person starts it, on `display`, with the folders of `home` (settings, data,
// runtime files) and no session bus.
std::unique_ptr<TestSupport::ChildProcess> startApplication(const QString& home, const QString& display, const QString& scale = {})
{
    for (const QString& folder : {u"/.config"_s, u"/.local/share"_s, u"/.cache"_s, u"/run"_s, u"/tmp"_s})
        QDir().mkpath(home + folder);
    QFile::setPermissions(home + u"/run"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
    environment.insert(u"TMPDIR"_s, home + u"/tmp"_s);
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home + u"/run/no-bus"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_SCALE_FACTOR"_s);
    if (!scale.isEmpty())
        environment.insert(u"QT_SCALE_FACTOR"_s, scale);
    auto process = std::make_unique<TestSupport::ChildProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(LUMARET_APP_PATH), {});
    process->waitForStarted(waitMilliseconds);
    return process;
}

// Ends a copy of the application started by a test.
void stop(TestSupport::ChildProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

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
    const auto describe = [](const QRect& r) {
        return QString(u"%1,%2 %3x%4"_s).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };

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
        const auto describe = [](const QRect& r) {
            return QString(u"%1,%2 %3x%4"_s).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
        };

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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, desktop.display());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    child.setProcessEnvironment(environment);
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
