#pragma once

#include <QtCore/QMargins>
#include <QtCore/QRect>

class QApplication;
class QObject;
class QWidget;

// Keeps the application's windows inside the available area of the screen they are on (the screen
// less the desktop's panels): a window larger than that area is made smaller (its content scrolls or
// gives way), and one that stands out is moved in, title bar and borders included, so that every
// part of it, and its title bar above all, can be reached. A laptop's 768-pixel screen, a screen
// shared at another scale or a frame saved on a larger screen all come back inside.
// Main thread only.
namespace WindowFit {

// Room kept for the title bar and borders of a window manager that has not framed the window yet.
inline constexpr QMargins unframedAllowance{4, 36, 4, 4};

// The margins the window system's frame adds around `window`: the real ones once a window manager
// framed it; before that, the usual allowance on a desktop with a window manager, none without one
// (the offscreen platform reports its frame from the start).
QMargins frameMargins(const QWidget& window);

// The margins the window system's frame adds around `window` once a window manager framed it; none
// before that, or without one. Under X11, the window manager's own word for them.
QMargins knownFrameMargins(const QWidget& window);

// Where the application last put `window` (a top-level widget), by its own moves and resizes or Qt's
// placing of a dialog: while a window manager frames a window, its geometry passes through states
// that are not where the window goes. Its geometry when nothing was asked yet.
QRect requestedGeometry(const QWidget& window);

// The available area of the screen `window` is on, or would open on; empty when there is no screen.
QRect availableArea(const QWidget& window);

// The frame `frame` placed in `area`: no larger than the area, then moved the least that brings it
// inside. An empty area (no screen) leaves it as it is.
QRect fitted(const QRect& frame, const QRect& area);

// Puts `window` (a top-level widget) where its frame, title bar and borders included, is `frame`:
// its content goes inside the frame's margins (known, or allowed for). Its minimum size gives way to
// a smaller frame.
void place(QWidget& window, const QRect& frame);

// Makes `window` (a top-level widget) fit the available area of its screen: smaller where it is
// larger, its minimum and maximum size giving way, then moved inside. Nothing changes for a window
// that fits.
void fit(QWidget& window);

// From now on, every window of the application (main window, welcome, settings, notices, sheets and
// dialogs) fits its screen's available area each time it is shown, once the window manager has
// framed it, and whenever it moves to another screen. Menus, tooltips and popups are placed by Qt.
// The object returned does it; deleting it ends it.
QObject* installForWindows(QApplication& application);

}  // namespace WindowFit
