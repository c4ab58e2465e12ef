#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class QWidget;

// The one way the views tell a screen reader about something that appeared by itself (a reply's end,
// an error, an approval request, a new page, setup progress). Qt 6.4 has no announcement event, so
// every announcement goes through here and the means of saying it is kept in one place. Polite: what
// is being spoken, and the echo of the user's typing, are never cut off. Main thread only.
class ScreenReaderAnnouncer final : public QObject {
    Q_OBJECT
public:
    static ScreenReaderAnnouncer& instance();

    // Says `text` once, in the name of `source` (a widget of the window it concerns). An empty text
    // says nothing.
    static void announce(QWidget* source, const QString& text);

Q_SIGNALS:
    // Each announcement as it is made; for tests and for whoever wants to see what was said.
    void announced(const QString& text);

private:
    ScreenReaderAnnouncer() = default;
};
