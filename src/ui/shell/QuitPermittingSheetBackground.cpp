#include "ui/shell/QuitPermittingSheetBackground.h"

#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QDialog>

QuitPermittingSheetBackground::QuitPermittingSheetBackground(QDialog& sheet) : QObject(&sheet)
{
    setObjectName(QStringLiteral("quitPermittingSheetBackground"));
    sheet.installEventFilter(this);
}

bool QuitPermittingSheetBackground::eventFilter(QObject* watched, QEvent* event)
{
    // The sheet is compared by address, as the object this piece belongs to: while the sheet is
    // destroyed it is no longer a QDialog to read.
    if (event->type() == QEvent::Show && watched == parent())
        adoptQuitCommands();
    return QObject::eventFilter(watched, event);
}

void QuitPermittingSheetBackground::adoptQuitCommands()
{
    auto* sheet = qobject_cast<QDialog*>(parent());
    const QWidget* owner = sheet && sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    if (!owner)
        return;
    const QKeySequence quitKey(QKeySequence::Quit);
    const QKeySequence controlQ(Qt::CTRL | Qt::Key_Q);
    for (QAction* action : owner->findChildren<QAction*>()) {
        const bool quits = action->menuRole() == QAction::QuitRole ||
                           (!action->shortcut().isEmpty() && (action->shortcut() == quitKey || action->shortcut() == controlQ));
        if (quits && !sheet->actions().contains(action))
            sheet->addAction(action);
    }
}
