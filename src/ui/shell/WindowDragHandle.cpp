#include "ui/shell/WindowDragHandle.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>

#include <cmath>

namespace {

// A press turns into a drag only after moving more than this many points.
constexpr double dragThreshold = 3.0;

}  // namespace

WindowDragHandle::WindowDragHandle(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("windowDragHandle"));
    setAttribute(Qt::WA_Hover);
    startWindowMove = [this] { defaultWindowMove(); };
    performDoubleClickAction = [this] { defaultDoubleClickAction(); };
}

bool WindowDragHandle::movesWindow(const QWidget* window)
{
    return window && window->isWindow() && window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

void WindowDragHandle::enterEvent(QEnterEvent*)
{
    if (onHoverChange)
        onHoverChange(true);
}

void WindowDragHandle::leaveEvent(QEvent*)
{
    if (onHoverChange)
        onHoverChange(false);
}

void WindowDragHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPosition = event->scenePosition();
    m_didStartDrag = false;
    if (onPressChange)
        onPressChange(true);
}

void WindowDragHandle::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The second press of a double-click runs the title-bar action and is no press of its own.
    m_pressed = false;
    m_didStartDrag = false;
    if (performDoubleClickAction)
        performDoubleClickAction();
}

void WindowDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (m_didStartDrag || !m_pressed)
        return;
    const QPointF moved = event->scenePosition() - m_pressPosition;
    if (std::hypot(moved.x(), moved.y()) <= dragThreshold)
        return;
    m_didStartDrag = true;
    if (onPressChange)
        onPressChange(false);
    if (startWindowMove)
        startWindowMove();
}

void WindowDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (onPressChange)
        onPressChange(false);
    const bool click = m_pressed && !m_didStartDrag;
    m_pressed = false;
    m_didStartDrag = false;
    if (click && onClick)
        onClick();
}

void WindowDragHandle::defaultWindowMove()
{
    QWidget* top = window();
    if (!movesWindow(top))
        return;
    if (QWindow* handle = top->windowHandle())
        handle->startSystemMove();
}

void WindowDragHandle::defaultDoubleClickAction()
{
    // The desktops this runs on have no shared setting for a title-bar double-click; maximising
    // and restoring is what their own title bars do.
    QWidget* top = window();
    if (!movesWindow(top))
        return;
    top->setWindowState(top->windowState() ^ Qt::WindowMaximized);
}
