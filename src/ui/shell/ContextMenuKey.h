#pragma once

#include <QtCore/QObject>

class QKeyEvent;

// The Menu key and Shift+F10 open the context menu of the focused widget in every window of the
// application, as a right click does: a list opens its current row's actions, the transcript its
// message's, a text field its editing menu. The widget gets a context-menu event from the keyboard
// at its text cursor (or its middle), and when it has no menu the event goes on to its parents, as
// a right click's does. Where the window system already turned the Menu key into a context-menu
// event, the menu that opened takes the key press and nothing opens twice. Main thread only.
class ContextMenuKey final : public QObject {
    Q_OBJECT

public:
    explicit ContextMenuKey(QObject* parent = nullptr);
    ~ContextMenuKey() override;

    // Whether `event` is the Menu key or Shift+F10.
    static bool isContextMenuKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
