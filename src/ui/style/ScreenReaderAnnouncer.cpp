#include "ui/style/ScreenReaderAnnouncer.h"

#include <QtWidgets/QWidget>

ScreenReaderAnnouncer& ScreenReaderAnnouncer::instance()
{
    static ScreenReaderAnnouncer announcer;
    return announcer;
}

void ScreenReaderAnnouncer::announce(QWidget* source, const QString& text)
{
    Q_UNUSED(source);
    if (text.isEmpty())
        return;
    Q_EMIT instance().announced(text);
}
