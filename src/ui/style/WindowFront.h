#pragma once

class QApplication;
class QWidget;

// Opens the application's windows in front of the window they belong to, with the keyboard.
//
// A window manager with focus-stealing prevention (openbox, for one) decides when it maps a window
// whether the window may take the keyboard, and stacks a window it refuses below the focused one; it
// ignores a raise asked for before it has mapped the window. What such a window manager honours is
// the window's transient parent (WM_TRANSIENT_FOR: a window of the focused window's own family may
// take the keyboard), a current user time and an activation asked for once the window is mapped. So a
// presented window:
// - is transient for the window it belongs to (a dialog), and is shown only once that window is on
//   screen, so the window manager knows the family when it maps it;
// - is raised and activated when shown, and again once the window manager has mapped it (and the
//   window it belongs to), with the time of the latest event as its user time (Qt's activation sends
//   it).
// Main thread only.
namespace WindowFront {

// Shows `window` (a top-level widget) as a window of `owner`'s window; with no owner, of the window
// the user is in, else of the application's visible main window. A window with a parent widget keeps
// the transient parent Qt gives it; a normal window (not a dialog) gets none.
void present(QWidget& window, QWidget* owner = nullptr);

// Raises `window` and gives it the keyboard; while a modal window of the application blocks it (a
// notice over it, a question of the whole application), that modal window is raised above it and
// takes the keyboard instead, so that typed keys reach the window that can take them.
void activate(QWidget& window);

// The modal window of the application that keeps input from `window` (the one in front, when
// several do); null when none does.
QWidget* blockingModal(const QWidget& window);

// From now on, every dialog the application shows (message boxes, prompts, sheets, panels, dialogs
// run with exec()) is brought in front of its window as present() does, once the window manager has
// mapped it. Dialogs shown without activation are left as they are.
void installForDialogs(QApplication& application);

}  // namespace WindowFront
