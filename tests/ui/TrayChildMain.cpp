// The tray icon beside the application's windows on a real X server (the DISPLAY of its
// environment), for the shell tests: a stand-in for the desktop's panel owns the tray selection, so
// Qt docks the icon in a window of its own; then the application is hidden and shown again as the
// chat hot key does. Prints, one line each, whether the tray icon's window and the application's
// window are shown at each step: "shown <icon> <window>", "hidden <icon> <window>",
// "unhidden <icon> <window>" (1 or 0), or "no tray" when Qt found no tray to dock in.
// Usage: tray_child

#include "ui/shell/ShellWindowPort.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include <X11/Xlib.h>

#include <cstdio>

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
