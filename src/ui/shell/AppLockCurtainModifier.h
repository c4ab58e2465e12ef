#pragma once

#include "ui/shell/AppLockCurtain.h"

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
class AppLockCurtainModifier final : public QWidget {
    Q_OBJECT

public:
    AppLockCurtainModifier(AppLockService& lock, std::function<QWidget*()> makeContent, QWidget* parent = nullptr);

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
};
