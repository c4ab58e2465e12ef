#include "ui/style/KeyboardMenu.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProxyStyle>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Watches one button's input: set while the mouse pressed it last, cleared by a key and by the
// question of clickFromKeyboard.
class PressWatcher final : public QObject {
public:
    explicit PressWatcher(QAbstractButton& button) : QObject(&button) { button.installEventFilter(this); }

    bool takePressedByMouse() { return std::exchange(m_byMouse, false); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            m_byMouse = true;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::FocusOut:
            m_byMouse = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_byMouse = false;
};

PressWatcher* watcherOf(QAbstractButton& button)
{
    return button.findChild<PressWatcher*>(u"keyboardMenuPressWatcher"_s, Qt::FindDirectChildrenOnly);
}

// The application's style, but for menus whose current item may be a disabled one.
class DisabledItemsReachedStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// Gives each menu the style above as it is first polished.
class MenuStyler final : public QObject {
public:
    explicit MenuStyler(QObject* parent) : QObject(parent), m_style(new DisabledItemsReachedStyle)
    {
        m_style->setParent(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto* menu = qobject_cast<QMenu*>(watched); menu && menu->style() != m_style)
                menu->setStyle(m_style);
        }
        return false;
    }

private:
    DisabledItemsReachedStyle* m_style;
};

}  // namespace

namespace KeyboardMenu {

void reachDisabledItems()
{
    static bool installed = false;
    if (installed || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    installed = true;
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new MenuStyler(application));
}

void startOnFirstItem(QMenu& menu)
{
    QObject::connect(
        &menu, &QMenu::aboutToShow, &menu,
        [guarded = QPointer<QMenu>(&menu)] {
            // After the menu is on screen: an item made current before would be said as the item
            // of a menu that is not showing yet, which a screen reader passes over.
            QTimer::singleShot(0, guarded.data(), [guarded] {
                QMenu* const shown = guarded.data();
                if (!shown || !shown->isVisible() || shown->activeAction())
                    return;
                const QList<QAction*> actions = shown->actions();
                for (QAction* action : actions) {
                    if (!action->isSeparator() && action->isVisible() && action->isEnabled()) {
                        shown->setActiveAction(action);
                        return;
                    }
                }
            });
        },
        Qt::SingleShotConnection);
}

void followPresses(QAbstractButton& button)
{
    if (watcherOf(button))
        return;
    auto* watcher = new PressWatcher(button);
    watcher->setObjectName(u"keyboardMenuPressWatcher"_s);
}

bool clickFromKeyboard(QAbstractButton& button)
{
    PressWatcher* watcher = watcherOf(button);
    return !watcher || !watcher->takePressedByMouse();
}

}  // namespace KeyboardMenu
