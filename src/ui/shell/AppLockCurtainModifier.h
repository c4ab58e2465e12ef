#pragma once

#include "ui/shell/AppLockCurtain.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>

class AppLockService;
class QStackedLayout;

// Shows its content while the app is unlocked and the lock curtain in its place while it is
// locked. Locking takes the content out of the window at once (it is destroyed: nothing of it is
// drawn, laid out, reachable by the keyboard or by accessibility) and remembers where the focus
// was; unlocking makes the content again and puts the focus back there. Main thread only.
//
// The lock may come while a menu or dialog of the content runs its own event loop (a context menu's
// exec(), from the idle lock or the lock hot key). Destroying the content there would destroy that
// menu under its own exec(). So locking closes the content's open menus, popups and dialogs first,
// and when it closed any, the content (already out of the window and hidden) is destroyed only
// once an event loop is about to wait again: the closed loops have returned by then.
class AppLockCurtainModifier final : public QWidget {
    Q_OBJECT

public:
    AppLockCurtainModifier(AppLockService& lock, std::function<QWidget*()> makeContent, QWidget* parent = nullptr);
    ~AppLockCurtainModifier() override;

    // The content; null while locked.
    QWidget* content() const { return m_content; }
    // The curtain; null while unlocked.
    AppLockCurtain* curtain() const { return m_curtain; }
    // Makes the content again (its inputs changed); nothing while locked, where the next unlock
    // makes it anyway.
    void rebuildContent();

private:
    void apply();
    void showContent();
    void removeContent();
    // Closes the windows of `content` that are open (menus, popups, dialogs); true when it closed any.
    static bool closeOpenWindows(QWidget& content);
    // Destroys the contents taken out while a nested event loop ran.
    void destroyRetired();
    // The way from the content down to the focused widget, one step per level; empty when the
    // focus is not inside the content.
    QStringList focusPath() const;
    void restoreFocus(const QStringList& path);

    QPointer<AppLockService> m_lock;
    std::function<QWidget*()> m_makeContent;
    QStackedLayout* m_layout;
    QPointer<QWidget> m_content;
    QPointer<AppLockCurtain> m_curtain;
    QStringList m_savedFocus;
    // Contents taken out of the window whose destruction waits for the event loop to wait again.
    QList<QPointer<QWidget>> m_retired;
    QMetaObject::Connection m_retiredWatch;
};
