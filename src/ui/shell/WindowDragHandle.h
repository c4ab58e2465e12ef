#pragma once

#include <QtCore/QPointF>
#include <QtWidgets/QWidget>

#include <functional>

// A surface that behaves like a title bar where a window has none: a press that moves more than
// 3 points drags the window, a double-click maximises or restores it, and presses, clicks and
// hover are reported to the owner. Windows that keep the desktop's own title bar are moved by
// that title bar: there the handle reports presses, clicks and hover but moves nothing.
class WindowDragHandle final : public QWidget {
    Q_OBJECT

public:
    explicit WindowDragHandle(QWidget* parent = nullptr);

    // Called when a press ends without having become a drag.
    std::function<void()> onClick;
    // True when a press begins, false when it ends or turns into a drag.
    std::function<void(bool)> onPressChange;
    // True when the pointer enters the handle, false when it leaves.
    std::function<void(bool)> onHoverChange;

    // Whether `window` has no title bar of the desktop's, so that a handle moves it.
    static bool movesWindow(const QWidget* window);
    // A press has turned into a window drag.
    bool didStartDrag() const { return m_didStartDrag; }
    // Drags the window, or maximises it, through the window system; tests replace them.
    std::function<void()> startWindowMove;
    std::function<void()> performDoubleClickAction;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void defaultWindowMove();
    void defaultDoubleClickAction();

    bool m_pressed = false;
    QPointF m_pressPosition;
    bool m_didStartDrag = false;
};
