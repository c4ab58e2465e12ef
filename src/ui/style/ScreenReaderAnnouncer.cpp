#include "ui/style/ScreenReaderAnnouncer.h"

#include "ui/style/AccessibleControls.h"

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
    QWidget* note = makeNote(window, text);
    note->show();
    QTimer::singleShot(noteLifetime, note, &QObject::deleteLater);
}
