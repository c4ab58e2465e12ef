#pragma once

#include <QtCore/QString>
#include <QtGui/QAccessible>

class QAbstractButton;
class QStackedWidget;
class QWidget;

// Accessible interfaces for stock controls whose own do not say or do what a screen reader or a
// voice-control program on this desktop needs: a button's toggle is a click, as with the mouse (Qt
// flips the check mark alone, so what listens for clicks never learns of it); a combo box is named by its label (Qt names it by its current entry on Linux, so "Medium"
// is read where "Text size" is meant), and a ShownValueSlider reads the value the user sees (0.7,
// not the position 7); a window made of a plain widget is a window, not a filler; a slider or a spin
// box takes a value set from outside only where the keyboard could reach it (see bringForward).
namespace AccessibleControls {

// Gives a widget of our own that is no control (a group of radio buttons, a page indicator) the role
// of what it is, where Qt would announce it as a filler. Not for Qt's controls: they keep their own.
// Called first, before anything asks for the widget's accessible interface (a name set on it does).
void setRole(QWidget& widget, QAccessible::Role role);

// Shows a screen reader, as the children of `stack` (read with `role`), only the page it shows, and
// tells it of each page that comes to be shown. Qt tells the desktop only that a widget comes to be
// showing, never that it is visible; a screen reader that read a page while it was hidden keeps
// that page as not visible, and its flat review skips the page after it is shown. A page that is
// not shown is no part of the window to a screen reader; a page (a widget of the stack given the
// PropertyPage role) reads as visible while the stack is, and is told hidden and shown as it goes
// and comes.
void showOnlyCurrentPage(QStackedWidget& stack, QAccessible::Role role);

// Makes a checkable button the header of a disclosure: read as a push button that is expandable,
// expanded while checked ("Expanded" or "Collapsed" as its value), and a toggle says which it now is.
// Called before anything asks for the button's accessible interface.
void makeDisclosure(QAbstractButton& header);

// Makes a checkable button read as one choice of several (a radio button, checked while it is the
// choice made) though it is in no exclusive group: a tile of a grid whose arrow keys move as Tab
// does and whose Return presses it, which an exclusive group would change. Called before anything
// asks for the button's accessible interface.
void makeOneOfSeveral(QAbstractButton& button);

// Brings forward the tab page that holds `control` (a settings pane behind another) when its window
// is shown and the control is not, and scrolls the control into view. True when the control shows
// then, or when its window is not shown (a view still being built); false when something other than
// a page hides it (a closed disclosure, a row its state hides, a tab turned off). Every accessible
// action of the controls, and every value set on a slider or a spin box, asks it first, and is
// refused on false (as it is on a disabled control); focus given to a control of a page
// not shown, whoever gives it, brings that page forward, and focus given to a control hidden
// otherwise goes back where it was.
bool bringForward(QWidget& control);

// Whether `event` is a report of a window's activation that is not to reach the screen reader. Qt
// 6.4 reports a window as activated or deactivated each time its native window takes or gives up the
// input focus, reading whether the window is active at that moment: before the application has made
// the change, and also when a menu opens or closes over a window that never stopped being active.
// Orca 43 then said "Lumaret frame." over the open menu and moved its focus to the window, so the
// control the menu came from was not heard when the menu closed. Once install() has run, a window's
// activation is reported as the application makes the change, once for each change, and Qt's own
// reports of it are not passed on (see SecretField, whose filter stands in front of the bridge to the
// screen reader); a menu's own report is passed on once for each change.
bool repeatsWindowActivation(QAccessibleEvent& event);

// Installs the factory once; later calls do nothing. Needs the QApplication: Qt's own factory for
// the widgets is installed with it, and the one installed last is asked first. With it, every
// single-line field's first focus is reported to a screen reader as the focus it is, a button the
// keyboard comes back to when its menu closes is reported focused again, and a window's activation
// is reported as the application makes it (see the .cpp).
void install();

}  // namespace AccessibleControls
