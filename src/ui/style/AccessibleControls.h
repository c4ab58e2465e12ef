#pragma once

#include <QtCore/QString>
#include <QtGui/QAccessible>

class QAbstractButton;
class QWidget;

// Accessible interfaces for stock controls whose own do not say what a screen reader on this desktop
// needs: a combo box is named by its label (Qt names it by its current entry on Linux, so "Medium"
// is read where "Text size" is meant), and a ShownValueSlider reads the value the user sees (0.7,
// not the position 7); a window made of a plain widget is a window, not a filler.
namespace AccessibleControls {

// Gives a widget of our own that is no control (a group of radio buttons, a page indicator) the role
// of what it is, where Qt would announce it as a filler. Not for Qt's controls: they keep their own.
// Called first, before anything asks for the widget's accessible interface (a name set on it does).
void setRole(QWidget& widget, QAccessible::Role role);

// Makes a checkable button the header of a disclosure: read as a push button that is expandable,
// expanded while checked ("Expanded" or "Collapsed" as its value), and a toggle says which it now is.
// Called before anything asks for the button's accessible interface.
void makeDisclosure(QAbstractButton& header);

// Whether `event` reports a window's activation that the screen reader was already told of. Qt 6.4
// reports a window as activated each time its native window takes or gives up the input focus,
// reading whether the window is active at that moment: a menu opening over the window, or closing,
// reports it activated again while it never stopped being active. Orca 43 then says "Lumaret frame."
// over the open menu and moves its focus to the window, so the control the menu came from is not
// heard when the menu closes. Such a repeat is not passed on (see SecretField, whose filter stands
// in front of the bridge to the screen reader); a real change is, and is remembered.
bool repeatsWindowActivation(QAccessibleEvent& event);

// Installs the factory once; later calls do nothing. Needs the QApplication: Qt's own factory for
// the widgets is installed with it, and the one installed last is asked first. With it, every
// single-line field's first focus is reported to a screen reader as the focus it is, and a button
// the keyboard comes back to when its menu closes is reported focused again (see the .cpp).
void install();

}  // namespace AccessibleControls
