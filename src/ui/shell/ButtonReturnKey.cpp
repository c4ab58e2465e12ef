#include "ui/shell/ButtonReturnKey.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

ButtonReturnKey::ButtonReturnKey(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

ButtonReturnKey::~ButtonReturnKey()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ButtonReturnKey::pressesOnReturn(const QAbstractButton& button)
{
    if (qobject_cast<const QCheckBox*>(&button) || qobject_cast<const QRadioButton*>(&button))
        return false;
    // A segment of a choice is a radio button to the user, whatever it is made of.
    const bool oneChoiceOfSeveral =
        button.isCheckable() && (button.autoExclusive() || (button.group() && button.group()->exclusive()));
    return !oneChoiceOfSeveral;
}

bool ButtonReturnKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || !pressesOnReturn(*button))
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || modifiers != Qt::NoModifier)
        return false;
    // A held key presses once.
    if (key->isAutoRepeat())
        return true;
    // A push button is pressed at once, as Qt presses a dialog's default button, so that what it
    // opens takes the keyboard before the next key comes.
    if (qobject_cast<QPushButton*>(button))
        button->click();
    else
        button->animateClick();
    return true;
}
