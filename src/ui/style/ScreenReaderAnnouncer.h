#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>

class QWidget;

// The one way the views tell a screen reader about something that appeared by itself (a reply's end,
// an error, an approval request, a new page, setup progress). Qt 6.4 has no announcement event, so
// every announcement goes through here and the means of saying it is kept in one place. Polite: what
// is being spoken, and the echo of the user's typing, are never cut off. Main thread only.
//
// The means: each announcement is a small, fresh child of the source's window whose accessible role
// is Notification and whose name is the text; showing it makes the screen reader say it ("notification
// TEXT"), queued after what it is saying. A fresh object each time, because a screen reader reads the
// name when it gets to the event, and one object renamed in quick succession would say only its last
// text. The object takes no focus, paints nothing and is deleted once it has been read, or when its
// window hides: it is never shown again with the window, so nothing is heard twice.
class ScreenReaderAnnouncer final : public QObject {
    Q_OBJECT
public:
    // How long an announcement's object stays after it was shown; the screen reader reads it well
    // within that.
    static constexpr std::chrono::milliseconds noteLifetime{15000};
    // The object name of an announcement's object (to find them, e.g. in tests).
    static QString noteObjectName();

    static ScreenReaderAnnouncer& instance();

    // Says `text` once, in the name of `source` (a widget of the window it concerns). An empty text
    // says nothing. Without a source (or one not in a shown window) only `announced` is emitted.
    static void announce(QWidget* source, const QString& text);

Q_SIGNALS:
    // Each announcement as it is made; for tests and for whoever wants to see what was said.
    void announced(const QString& text);

private:
    ScreenReaderAnnouncer() = default;
};
