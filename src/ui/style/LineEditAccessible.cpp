/*
 * Joins Qt's widget interface to the shared line edit text code. Reads of the value go to
 * shownText() and writes to writeValue(), while the other texts stay with the base class.
 * textField() hands the shared code the widget it works on.
 */
#include "ui/style/LineEditAccessible.h"

#include <QtWidgets/QLineEdit>

LineEditAccessible::LineEditAccessible(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

QLineEdit* LineEditAccessible::field() const
{
    return static_cast<QLineEdit*>(widget());
}

void* LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The caller receives an untyped pointer, so each cast has to select the matching base
    // subobject; a plain this could point at the wrong one.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LineEditAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return shownText();
    return QAccessibleWidget::text(t);
}

void LineEditAccessible::setText(QAccessible::Text t, const QString& text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    writeValue(text);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    addFieldStates(state);
    return state;
}

QLineEdit* LineEditAccessible::textField() const
{
    return field();
}
