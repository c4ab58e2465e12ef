// The tray icon beside the application's windows on a real X server (the DISPLAY of its
// environment), for the shell tests: a stand-in for the desktop's panel owns the tray selection, so
// Qt docks the icon in a window of its own; then the application is hidden and shown again as the
// chat hot key does. Prints, one line each, whether the tray icon's window and the application's
// window are shown at each step: "shown <icon> <window>", "hidden <icon> <window>",
// "unhidden <icon> <window>" (1 or 0), or "no tray" when Qt found no tray to dock in.
// With the argument "clicks" it clicks the icon instead, as a user does, through the server's pointer
// (XTest), with the application's clicks wired to its window and menu: first a left click while the
// window is hidden, then a right click. Prints after each "left <menu> <window> <toggles>" and
// "right <menu> <window> <toggles>": whether the menu and the window are shown (1 or 0) and how many
// times the click asked to show or hide the window.
// Usage: tray_child [clicks]

#include "ui/shell/ShellWindowPort.h"
#include "ui/shell/TrayIconClicks.h"

#include <QtCore/QDeadlineTimer>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The widget Qt shows the tray icon in, when it docks one in the X11 tray.
QWidget* trayIconWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->inherits("QSystemTrayIconSys"))
            return window;
    }
    return nullptr;
}

void say(const char* step, const QWidget& icon, const QWidget& window)
{
    std::printf("%s %d %d\n", step, icon.isVisible() ? 1 : 0, window.isVisible() ? 1 : 0);
    std::fflush(stdout);
}

// Runs the event loop until `done` holds, for at most a minute: a guard against a hang that a busy
// machine never reaches.
bool processEventsUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The panel's part of docking, as a tray does it: the icon window that asks to dock is taken into the
// tray's window and shown there. False when no icon asked within a minute.
bool dockTheIcon(Display* panel, Window tray)
{
    const Atom opcode = XInternAtom(panel, "_NET_SYSTEM_TRAY_OPCODE", False);
    constexpr long requestDock = 0;
    XResizeWindow(panel, tray, 64, 32);
    XMapWindow(panel, tray);
    bool docked = false;
    processEventsUntil([&] {
        while (!docked && XPending(panel) > 0) {
            XEvent event;
            XNextEvent(panel, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode
                || event.xclient.data.l[1] != requestDock)
                continue;
            const Window icon = Window(event.xclient.data.l[2]);
            XReparentWindow(panel, icon, tray, 4, 4);
            XMapWindow(panel, icon);
            XSync(panel, False);
            docked = true;
        }
        return docked;
    });
    return docked;
}

// Presses and releases `button` (1 left, 3 right) of the server's pointer over the middle of `window`.
void click(Display* display, Window window, unsigned button)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

// The clicks on the icon, wired as the application wires them; the window's show-or-hide asks are
// counted, and shown: the window appears and is raised.
int clickTheIcon(Display* panel, Window tray, QSystemTrayIcon& icon, QWidget& iconWindow)
{
    int dummy = 0;
    if (!XTestQueryExtension(panel, &dummy, &dummy, &dummy, &dummy)) {
        std::printf("no pointer\n");
        return 0;
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    QWidget window;
    window.setGeometry(300, 200, 200, 100);
    int toggles = 0;
    TrayIconClicks::wire(icon, menu, [&] {
        ++toggles;
        if (window.isVisible() && window.isActiveWindow()) {
            window.hide();
        } else {
            window.show();
            window.raise();
            window.activateWindow();
        }
    });
    const auto report = [&](const char* step) {
        std::printf("%s %d %d %d\n", step, menu.isVisible() ? 1 : 0, window.isVisible() ? 1 : 0, toggles);
        std::fflush(stdout);
    };

    if (!dockTheIcon(panel, tray)) {
        std::printf("not docked\n");
        return 0;
    }
    const auto iconId = Window(iconWindow.winId());
    // Shown in the panel once Qt has seen it mapped.
    processEventsUntil([&] {
        XWindowAttributes attributes;
        XGetWindowAttributes(panel, iconId, &attributes);
        return attributes.map_state == IsViewable;
    });
    click(panel, iconId, 1);
    processEventsUntil([&] { return toggles > 0 || menu.isVisible(); });
    report("left");
    menu.hide();
    window.hide();
    QApplication::processEvents();

    const int before = toggles;
    click(panel, iconId, 3);
    processEventsUntil([&] { return menu.isVisible() || toggles > before; });
    report("right");
    menu.hide();
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The panel's stand-in: a connection of its own that owns the tray selection of screen 0.
    Display* panel = XOpenDisplay(nullptr);
    if (!panel)
        return 2;
    const Window tray = XCreateSimpleWindow(panel, DefaultRootWindow(panel), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(panel, XInternAtom(panel, "_NET_SYSTEM_TRAY_S0", False), tray, CurrentTime);
    XSync(panel, False);

    QApplication application(argc, argv);
    QPixmap picture(22, 22);
    picture.fill(Qt::darkGray);
    QSystemTrayIcon icon{QIcon(picture)};
    icon.show();
    QApplication::processEvents();
    QWidget* iconWindow = trayIconWindow();
    if (!iconWindow) {
        std::printf("no tray\n");
        return 0;
    }

    if (argc > 1 && std::strcmp(argv[1], "clicks") == 0) {
        const int status = clickTheIcon(panel, tray, icon, *iconWindow);
        icon.hide();
        XCloseDisplay(panel);
        return status;
    }

    QWidget window;
    window.resize(200, 100);
    window.show();
    QApplication::processEvents();
    say("shown", *iconWindow, window);

    ShellWindowPort port;
    port.hideApplication();
    QApplication::processEvents();
    say("hidden", *iconWindow, window);
    port.unhideApplication(false);
    QApplication::processEvents();
    say("unhidden", *iconWindow, window);

    icon.hide();
    XCloseDisplay(panel);
    return 0;
}
