#include "ui/style/KeyboardMenu.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

namespace KeyboardMenu {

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

}  // namespace KeyboardMenu
