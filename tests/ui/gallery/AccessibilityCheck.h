#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QWidget;

// What a keyboard and screen-reader user meets in a window, read from its accessible tree
// (QAccessible::queryAccessibleInterface) as an assistive technology reads it over AT-SPI.
namespace AccessibilityCheck {

// One element a screen reader announces: its role's name ("PushButton"), its name and description.
struct Element {
    QString role;
    QString name;
    QString description;
    // What a screen reader reads as its value (a slider's number, a disclosure's "Expanded").
    QString value;
};

// "<view>: <role> <class#objectName> <parent chain> at (x,y wxh): <what is wrong>", one for each
// control of `window` (focusable, or with actions, or of a control's class) that a user cannot
// identify: no name, a role that says nothing of what it does, a choice box named only by its
// current value, one of several exclusive choices announced as a check box, or a focus stop that
// shows nothing (zero-sized, or cut off whole by its parent). Into `notes`, in the same form, each
// element that is not a control but has a name to be read and is announced as a filler (a picture,
// a bubble, a named group): worth mending, not a control a user is stuck at.
QStringList offencesOf(QWidget& window, const QString& view, QStringList* notes = nullptr);

// Every shown element of `window`'s accessible tree, in tree order.
QList<Element> elementsOf(QWidget& window);

}  // namespace AccessibilityCheck
