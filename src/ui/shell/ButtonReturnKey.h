#pragma once

#include <QtCore/QObject>

class QAbstractButton;

// Return and Enter press the focused button in every window of the application, as Space does: a
// push button (in a dialog too, where Qt would press the default button for one that is not
// auto-default), a sidebar row, a symbol button, a tool button. Check boxes and radio buttons, and
// push buttons that are one choice of several, keep Space alone, so Return in a dialog still accepts
// it from them; a field keeps Return to itself or to its dialog's default button. Main thread only.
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
