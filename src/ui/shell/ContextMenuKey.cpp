#include "ui/shell/ContextMenuKey.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

ContextMenuKey::ContextMenuKey(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

ContextMenuKey::~ContextMenuKey()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ContextMenuKey::isContextMenuKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

bool ContextMenuKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!isContextMenuKey(*key))
        return false;
    // The press is taken where it first arrives (the focused widget), so it never travels on to a
    // parent; an open menu (one the window system already opened for this press) gets its keys as
    // usual.
    auto* widget = static_cast<QWidget*>(watched);
    if (QApplication::activePopupWidget() || !widget->isEnabled())
        return false;
    // A held key opens one menu.
    if (key->isAutoRepeat())
        return true;
    const QPoint at = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at), key->modifiers());
    QCoreApplication::sendEvent(widget, &menu);
    return true;
}
