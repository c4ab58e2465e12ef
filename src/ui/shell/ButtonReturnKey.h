#pragma once

#include <QtCore/QObject>

class QAbstractButton;

// Return and Enter press the focused button in every window of the application, as Space does: a
// sidebar row, a symbol button, a tool button. Push buttons keep Qt's own rule (a dialog's default
// button), and check boxes and radio buttons keep Space alone, so Return in a dialog still accepts
// it from them. Main thread only.
class ButtonReturnKey final : public QObject {
    Q_OBJECT

public:
    explicit ButtonReturnKey(QObject* parent = nullptr);
    ~ButtonReturnKey() override;

    // Whether Return and Enter press `button`.
    static bool pressesOnReturn(const QAbstractButton& button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
