#include "ui/style/ScreenReaderAnnouncer.h"

#include "support/Clock.h"
#include "ui/style/AccessibleControls.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The holder of a window's announcements: a child of the window, outside its layouts, that reads
// as a window of its own. Made the first time the window announces something.
QWidget* holderIn(QWidget& window)
{
    if (auto* holder = window.findChild<QWidget*>(ScreenReaderAnnouncer::holderObjectName(), Qt::FindDirectChildrenOnly))
        return holder;
    auto* holder = new QWidget(&window);
    holder->setObjectName(ScreenReaderAnnouncer::holderObjectName());
    AccessibleControls::setRole(*holder, QAccessible::Window);
    holder->setFocusPolicy(Qt::NoFocus);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    holder->setGeometry(0, 0, 1, 1);
    holder->show();
    return holder;
}

// The object a screen reader reads: named by the text, role Notification, no focus, nothing painted.
QWidget* makeNote(QWidget& holder, const QString& text)
{
    auto* note = new QWidget(&holder);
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
            const QList<QWidget*> notes = m_window.findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName());
            for (QWidget* note : notes)
                note->hide();
        }
        return false;
    }

private:
    QWidget& m_window;
};

void showNow(QWidget& window, const QString& text)
{
    NotesEndWithWindow::watch(window);
    QWidget* note = makeNote(*holderIn(window), text);
    note->show();
    QTimer::singleShot(ScreenReaderAnnouncer::noteLifetime, note, [note] { endNote(note); });
}

// What waits for the focus and the windows to come to rest.
struct Pending {
    QPointer<QWidget> source;
    QString text;
};

struct Settling {
    Clock* clock = nullptr;
    std::vector<Pending> pending;
    std::unique_ptr<Clock::Timer> timer;
    Clock::Instant lastChange{};
    // When a window of ours last hid or showed, while none of ours was active after it.
    std::optional<Clock::Instant> windowChange;
};

Settling& settling()
{
    static Settling state;
    return state;
}

// The window the words are shown in: the source's while it shows, else the window of ours the user
// is in now (the source's window closed, as a question closes once answered).
QWidget* windowFor(const Pending& item)
{
    if (QWidget* source = item.source.data()) {
        if (QWidget* window = source->window(); window && window->isVisible())
            return window;
    }
    if (!item.source)
        return nullptr;
    QWidget* active = QApplication::activeWindow();
    return active && active->isVisible() ? active : nullptr;
}

void showPending()
{
    Settling& state = settling();
    state.timer.reset();
    state.windowChange.reset();
    std::vector<Pending> due;
    due.swap(state.pending);
    for (const Pending& item : due) {
        if (QWidget* window = windowFor(item))
            showNow(*window, item.text);
    }
}

void arm(Clock::Duration after);

void onDue()
{
    Settling& state = settling();
    if (!state.clock)
        return;
    const Clock::Instant now = state.clock->monotonicNow();
    const auto quiet = std::chrono::duration_cast<Clock::Duration>(now - state.lastChange);
    if (quiet < ScreenReaderAnnouncer::settleTime) {
        arm(ScreenReaderAnnouncer::settleTime - quiet);
        return;
    }
    // A window of ours hid or showed and none is active yet: the desktop is about to activate one,
    // and its screen reader would cut off what is shown before that.
    if (state.windowChange && !QApplication::activeWindow()) {
        const auto waited = std::chrono::duration_cast<Clock::Duration>(now - *state.windowChange);
        if (waited < ScreenReaderAnnouncer::activationWait) {
            arm(ScreenReaderAnnouncer::activationWait - waited);
            return;
        }
    }
    showPending();
}

void arm(Clock::Duration after)
{
    Settling& state = settling();
    // Decided on the next turn of the event loop, not inside the timer's own call (which the
    // decision may replace), and after whatever the loop already holds for the focus and windows.
    state.timer = state.clock->startTimer(after, [] {
        QMetaObject::invokeMethod(qApp, [] { onDue(); }, Qt::QueuedConnection);
    });
}

void noteChange(bool windowShownOrHidden)
{
    Settling& state = settling();
    if (!state.clock)
        return;
    state.lastChange = state.clock->monotonicNow();
    if (windowShownOrHidden)
        state.windowChange = state.lastChange;
    else if (QApplication::activeWindow())
        state.windowChange.reset();
}

}  // namespace

QString ScreenReaderAnnouncer::noteObjectName() { return u"screenReaderAnnouncement"_s; }
QString ScreenReaderAnnouncer::holderObjectName() { return u"screenReaderAnnouncements"_s; }

ScreenReaderAnnouncer& ScreenReaderAnnouncer::instance()
{
    static ScreenReaderAnnouncer announcer;
    return announcer;
}

void ScreenReaderAnnouncer::settleWith(Clock* clock)
{
    Settling& state = settling();
    if (!clock) {
        state.clock = nullptr;
        showPending();
        return;
    }
    const bool first = !state.clock;
    state.clock = clock;
    state.timer.reset();
    state.windowChange.reset();
    if (!state.pending.empty()) {
        state.lastChange = clock->monotonicNow();
        arm(settleTime);
    }
    if (first && qApp) {
        // Watched for as long as the application runs; they cost a comparison when nothing waits.
        static bool watching = false;
        if (!watching) {
            watching = true;
            qApp->installEventFilter(&instance());
            QObject::connect(qApp, &QApplication::focusChanged, &instance(), [] { noteChange(false); });
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &instance(), [] { noteChange(false); });
        }
    }
}

bool ScreenReaderAnnouncer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) {
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            noteChange(true);
    }
    return false;
}

void ScreenReaderAnnouncer::announce(QWidget* source, const QString& text)
{
    if (text.isEmpty())
        return;
    ScreenReaderAnnouncer& self = instance();
    Q_EMIT self.announced(text);
    Settling& state = settling();
    if (!state.clock) {
        QWidget* window = source ? source->window() : nullptr;
        if (window && window->isVisible())
            showNow(*window, text);
        return;
    }
    if (!source)
        return;
    // The first of a batch starts the quiet time; those after it join the batch, in their order.
    const bool waiting = !state.pending.empty();
    state.pending.push_back({source, text});
    if (!waiting) {
        state.lastChange = state.clock->monotonicNow();
        arm(settleTime);
    }
}

QWidget* ScreenReaderAnnouncer::holderOf(const QWidget& window)
{
    return window.findChild<QWidget*>(holderObjectName(), Qt::FindDirectChildrenOnly);
}
