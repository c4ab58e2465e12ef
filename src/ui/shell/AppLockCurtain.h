#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class AppLockService;
class ProminentButton;
class QLabel;

// What the main window shows while the app lock is on: a lock symbol, "Lumaret is locked", why,
// the Unlock button (Return presses it; disabled while an unlock runs) and the last failed
// unlock's message, on the plain window colour whatever the appearance.
//
// A screen reader hears the lock fall (its title and sentence, once, in the window of this
// application the user is in, or once the curtain's window becomes active when none is), and the
// message of each unlock that ended still locked, after the focus went back to Unlock.
class AppLockCurtain final : public QWidget {
    Q_OBJECT

public:
    explicit AppLockCurtain(AppLockService& lock, QWidget* parent = nullptr);

    ProminentButton* unlockButton() const { return m_unlock; }
    // What a screen reader is told when the lock falls: the title and the sentence under it.
    static QString lockedWords();
    // Tells a screen reader that the app locked: at once in the active window of this application,
    // or, when none is active, once the curtain's window becomes active.
    void announceLocked();
    // Where an announcement about the lock is made: the active window of this application when it
    // is another one (the settings), else `fallback`.
    static QWidget* speakerIn(QWidget& fallback);
    // Asks the lock service to unlock; ignored while an unlock runs.
    void unlockAction();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    // Says the message of an unlock attempt that ended with the app still locked.
    void announceRefusal();
    // The symbol and the secondary texts take their colours from the palette in force.
    void restyle();

    QPointer<AppLockService> m_lock;
    ProminentButton* m_unlock;
    QLabel* m_symbol;
    QLabel* m_text;
    QLabel* m_message;
    // The lock fell while no window of this application was active; it is said on activation.
    bool m_lockUnheard = false;
};
