#include "ui/style/ScreenReaderAnnouncer.h"

#include "ui/style/DialogWords.h"

#include "ui/style/AccessibleControls.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// The object a screen reader reads: named by the text, role Notification, no focus, nothing painted.
QWidget* makeNote(QWidget* window, const QString& text)
{
    auto* note = new QWidget(window);
    AccessibleControls::setRole(*note, QAccessible::Notification);
    note->setObjectName(ScreenReaderAnnouncer::noteObjectName());
    note->setAccessibleName(text);
    note->setFocusPolicy(Qt::NoFocus);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->setGeometry(0, 0, 1, 1);
    return note;
}

// Ends an announcement for good: hidden first (a screen reader is told it went, and it is not shown
// again with its window), then deleted.
void endNote(QWidget* note)
{
    note->hide();
    note->deleteLater();
}

// Ends a window's announcements when the window hides. A child not hidden on its own is shown
// again with its window, and a screen reader then reads each again; an announcement belongs to the
// moment it was made. Each is hidden, not deleted: a screen reader that is behind (a busy computer)
// may come to one only after the window hid, and reads its words then; a deleted one it would read
// as an empty notification. It is deleted at the end of its time as before.
class NotesEndWithWindow final : public QObject {
public:
    explicit NotesEndWithWindow(QWidget& window) : QObject(&window), m_window(window)
    {
        setObjectName(objectNameOfKeeper());
        window.installEventFilter(this);
    }

    static QString objectNameOfKeeper() { return u"screenReaderAnnouncementKeeper"_s; }

    static void watch(QWidget& window)
    {
        if (!window.findChild<NotesEndWithWindow*>(objectNameOfKeeper(), Qt::FindDirectChildrenOnly))
            new NotesEndWithWindow(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Hide) {
            const QList<QWidget*> notes = m_window.findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName(),
                                                                          Qt::FindDirectChildrenOnly);
            for (QWidget* note : notes)
                note->hide();
        }
        return false;
    }

private:
    QWidget& m_window;
};

}  // namespace

QString ScreenReaderAnnouncer::noteObjectName() { return u"screenReaderAnnouncement"_s; }


ScreenReaderAnnouncer& ScreenReaderAnnouncer::instance()
{
    static ScreenReaderAnnouncer announcer;
    return announcer;
}

void ScreenReaderAnnouncer::announce(QWidget* source, const QString& text)
{
    if (text.isEmpty())
        return;
    ScreenReaderAnnouncer& self = instance();
    Q_EMIT self.announced(text);
    QWidget* window = source ? source->window() : nullptr;
    if (!window || !window->isVisible())
        return;
    NotesEndWithWindow::watch(*window);
    DialogWords::beforeAnnouncement(*window);
    QWidget* note = makeNote(window, text);
    note->show();
    QTimer::singleShot(noteLifetime, note, [note] { endNote(note); });
}
