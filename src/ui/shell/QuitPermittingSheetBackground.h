#pragma once

#include <QtCore/QObject>

class QDialog;

// Lets Quit work while a sheet is up. A window-modal sheet blocks its parent window, menu bar and
// key equivalents included, so the parent's Quit command (the action with the Quit role or key)
// would wait for the sheet. Each time the sheet is shown this adds that command to the sheet, so
// its key equivalent quits from the sheet too. Owned by the sheet.
class QuitPermittingSheetBackground final : public QObject {
    Q_OBJECT

public:
    explicit QuitPermittingSheetBackground(QDialog& sheet);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptQuitCommands();
};
