#pragma once

#include <QtWidgets/QWidget>

class WindowDragHandle;

// A drag handle over the title-bar band of a full-window screen (the lock curtain, the start-up
// error): as tall as the band where the window has no title bar of the desktop's, and nothing
// where it has one. Follows its parent's width; the rest of the parent stays free for clicks.
class TitleBarDragStrip final : public QWidget {
    Q_OBJECT

public:
    explicit TitleBarDragStrip(QWidget& parent);

    // The height of the title-bar band of `window`: 0 when the desktop draws its title bar.
    static int topInset(const QWidget* window);

    WindowDragHandle* handle() const { return m_handle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    WindowDragHandle* m_handle;
};
