/*
 * Keeps a drag handle along the top of its parent by filtering the parent's events. Showing or
 * reparenting can bring another window, so place() asks for the inset afresh each time.
 */
#include "ui/shell/TitleBarDragStrip.h"

#include "ui/shell/WindowDragHandle.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>

TitleBarDragStrip::TitleBarDragStrip(QWidget& parent) : QWidget(&parent), m_handle(new WindowDragHandle(this))
{
    setObjectName(QStringLiteral("titleBarDragStrip"));
    parent.installEventFilter(this);
    place();
}

int TitleBarDragStrip::topInset(const QWidget* window)
{
    return WindowDragHandle::movesWindow(window) ? DesignTokens::titleRowHeight : 0;
}

bool TitleBarDragStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                                event->type() == QEvent::ParentChange))
        place();
    // The event is only observed here, so the parent still handles it.
    return QWidget::eventFilter(watched, event);
}

// An inset of 0 hides the strip; raise() puts it back above siblings added since.
void TitleBarDragStrip::place()
{
    const int inset = topInset(window());
    setVisible(inset > 0);
    setGeometry(0, 0, parentWidget()->width(), inset);
    m_handle->setGeometry(rect());
    raise();
}
