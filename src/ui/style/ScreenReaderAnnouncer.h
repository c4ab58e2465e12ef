#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>

class Clock;
class QWidget;

// The one way the views tell a screen reader about something that appeared by itself (a reply's end,
// an error, an approval request, a new page, setup progress). Qt 6.4 has no announcement event, so
// every announcement goes through here and the means of saying it is kept in one place. Polite: what
// is being spoken, and the echo of the user's typing, are never cut off. Main thread only.
//
// The means: each announcement is a small, fresh object in the source's window whose accessible role
// is Notification and whose name is the text; showing it makes the screen reader say it ("notification
// TEXT"), queued after what it is saying. A fresh object each time, because a screen reader reads the
// name when it gets to the event, and one object renamed in quick succession would say only its last
// text. The object takes no focus, paints nothing and is deleted once it has been read, or when its
// window hides: it is never shown again with the window, so nothing is heard twice.
//
// The objects of a window sit in a holder of their own that reads as a window: a screen reader says
// the dialog around a notification with it, and in a dialog the user had just come back to, its name
// would be heard a second time before the words.
//
// A screen reader cancels what it has queued when the keyboard or the active window moves. So that
// nothing the same action does next (the focus it moves, the window it closes, the window the desktop
// then activates) cuts an announcement off, an application that settles (settleWith) shows each one
// only once these changes have come to rest: a short quiet time after the last of them, and, while a
// window of ours has just hidden or shown and none is active yet, until the desktop activated the
// next one (or gave up). Without a clock to settle with, an announcement is shown at once.
class ScreenReaderAnnouncer final : public QObject {
    Q_OBJECT
public:
    // How long an announcement's object stays after it was shown; the screen reader reads it well
    // within that.
    static constexpr std::chrono::milliseconds noteLifetime{15000};
    // The quiet time after the last change of focus or of windows before what is pending is shown.
    static constexpr std::chrono::milliseconds settleTime{250};
    // How long, after a window of ours hid or showed with none of ours active, the desktop is given
    // to activate one before what is pending is shown anyway.
    static constexpr std::chrono::milliseconds activationWait{1000};
    // The object name of an announcement's object (to find them, e.g. in tests), and of the holder
    // they sit in.
    static QString noteObjectName();
    static QString holderObjectName();

    static ScreenReaderAnnouncer& instance();

    // Announcements settle with `clock` from now on (the application: the system clock); nullptr
    // shows each at once, and shows what is pending now.
    static void settleWith(Clock* clock);

    // Says `text` once, in the name of `source` (a widget of the window it concerns). An empty text
    // says nothing. Without a source (or one not in a shown window when it is shown) only `announced`
    // is emitted; a source whose window closed before the words could be shown has them shown in the
    // window of ours that is active then.
    static void announce(QWidget* source, const QString& text);

    // The window whose holder shows the announcements of `source` (for tests); nullptr when none.
    static QWidget* holderOf(const QWidget& window);

Q_SIGNALS:
    // Each announcement as it is made; for tests and for whoever wants to see what was said.
    void announced(const QString& text);

private:
    ScreenReaderAnnouncer() = default;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
