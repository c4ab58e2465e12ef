#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppLockService;
class ProminentButton;
class QLabel;

// What the main window shows while the app lock is on: a lock symbol, "Lumaret is locked", why,
// the Unlock button (Return presses it; disabled while an unlock runs) and the last failed
// unlock's message, on the plain window colour whatever the appearance.
class AppLockCurtain final : public QWidget {
    Q_OBJECT

public:
    explicit AppLockCurtain(AppLockService& lock, QWidget* parent = nullptr);

    ProminentButton* unlockButton() const { return m_unlock; }
    // Asks the lock service to unlock; ignored while an unlock runs.
    void unlockAction();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // The symbol and the secondary texts take their colours from the palette in force.
    void restyle();

    QPointer<AppLockService> m_lock;
    ProminentButton* m_unlock;
    QLabel* m_symbol;
    QLabel* m_text;
    QLabel* m_message;
};
