#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QAbstractButton;
class QWidget;

// What every button that starts work does while the work runs and when it ends. A disabled button
// hands the keyboard to whatever control comes next (a screen reader then reads that control, and
// a Space changes it), so while the work runs the button stays enabled and keeps the keyboard: its
// presses are ignored (by the mouse, Space, Return, a shortcut or an accessible action), it reads
// as busy to a screen reader, and the words given for the work are said once. When the work ends,
// what came of it is said once, and where the button can no longer take the keyboard (it went, or
// has nothing left to do), the keyboard goes to the neighbour the view names, before the outcome
// is said. Main thread only.
//
// A view connects its work to started() in place of the button's clicked(), calls start() when the
// work begins (started() does not) and finish() when it ends; work done at once calls both in turn.
class BusyButton final : public QObject {
    Q_OBJECT

public:
    // The button's piece, made at the first call; it lives as long as the button.
    static BusyButton& of(QAbstractButton& button);
    // Whether `button` has a piece that is busy now.
    static bool isBusy(const QAbstractButton& button);

    QAbstractButton& button() const { return m_button; }
    bool isBusy() const { return m_busy; }

    // The work starts: presses are ignored until finish(), the button reads as busy, and
    // `busyWords` (what the work is doing, e.g. "Testing the connection…"), when given, are said.
    // Work nobody pressed the button for (run again by itself, as a search does when its pane
    // shows again) says its busy words and its outcome only where they differ from what this
    // button last said: nothing is heard again when nothing changed.
    void start(const QString& busyWords = {});
    // The work ended. When the button held the keyboard as the work started and cannot hold it now
    // (it is hidden, disabled or gone from its window), or the keyboard fell elsewhere as it went,
    // the keyboard goes to `keyboardTo` first; the keyboard the user moved away is left where it
    // is. Then `outcome` is said once (in the name of `keyboardTo` when given: the button may be
    // gone from its window), nothing when it is empty.
    void finish(const QString& outcome, QWidget* keyboardTo = nullptr);

Q_SIGNALS:
    // A press while the button is not busy: the work is to start.
    void started();

private:
    explicit BusyButton(QAbstractButton& button);
    void setBusy(bool busy);

    QAbstractButton& m_button;
    bool m_busy = false;
    // The button held its window's keyboard when the work started, and the user has not moved it.
    bool m_heldKeyboard = false;
    // The work was asked for by a press of the button.
    bool m_asked = false;
    // What the button said last as work started and as it ended.
    QString m_lastBusyWords;
    QString m_lastOutcome;
};
