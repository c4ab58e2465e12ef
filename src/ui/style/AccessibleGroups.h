#pragma once

#include <QtCore/QString>

class QAccessibleInterface;
class QWidget;

// Groups of a form that a screen reader names as the keyboard enters them, and the texts shown in
// them. Orca says the name of a named panel (Qt's grouping) around a control when the focus comes
// to that control from outside the panel ("Chat panel"), and after it every text of three words or
// more in the panel that is tied to nothing (no relation). The texts of a settings group are all
// said already, each as the description of the control it explains or of the group's heading, so
// each is tied: to the control it explains, else to its group, and the group is heard by its name
// alone.
namespace AccessibleGroups {

// Makes `group` a group read by `name` (a panel to AT-SPI). Called before anything asks for the
// group's accessible interface.
void nameGroup(QWidget& group, const QString& name);

// Ties `text` (a label or a line of text of our own) to the control it explains, in place of its
// group. Called before anything asks for its accessible interface: a label's first text does while
// a screen reader listens.
void tieText(QWidget& text, QWidget* explains);

// The interface of a label, or of a widget of ours read as static text: read as Qt reads a label
// (its text, plain; a picture as a graphic), and tied (an AT-SPI "label for" relation) to the
// control it labels or explains, else to the named group it is shown in, if any.
QAccessibleInterface* textInterface(QWidget& text);

// The interface of a group (a named group, or a group of radio buttons named by its label). A group
// named as the named group around it (a row "Appearance" in the section "Appearance") reads with
// no name of its own: that group's name was heard as the keyboard came in.
QAccessibleInterface* groupInterface(QWidget& group);

}  // namespace AccessibleGroups
