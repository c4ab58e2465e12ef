// The calendar file: any bytes are read as events or refused; an event added to a file that reads
// as a calendar leaves its events as they were and comes back after them with its title as the
// writer keeps it.

#include "FuzzSupport.h"

#include "platform/calendar/ICalendarFileStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool sameEvent(const CalendarEvent& a, const CalendarEvent& b)
{
    return a.title == b.title && a.start == b.start && a.end == b.end;
}

// A title as the file keeps it: a CR LF pair and every other line break as a line feed, other
// control characters left out.
QString keptTitle(const QString& title)
{
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title.at(i);
        const char16_t u = c.unicode();
        if (u == u'\r' && i + 1 < title.size() && title.at(i + 1) == u'\n')
            continue;
        if (u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029)
            out += u'\n';
        else if (u == u'\t' || c.category() != QChar::Other_Control)
            out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(u"calendar.ics"_s);

    Fuzz::Input input(data, size);
    const QString title = QString::fromUtf8(input.takeField());
    const QByteArray contents = input.rest();
    QFile::remove(path);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    const std::optional<std::vector<CalendarEvent>> before = ICalendarFileStore::readEvents(path);
    ICalendarFileStore store(path);
    const std::optional<CalendarInfo> calendar = store.defaultCalendarForNewEvents();
    FUZZ_CHECK(calendar.has_value() && !calendar->title.isEmpty());

    const QDateTime start(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
    const CalendarEvent event{title, start, start.addSecs(3600)};
    bool saved = true;
    try {
        store.save(event, *calendar);
    } catch (const CalendarStore::SaveError&) {
        saved = false;
    }
    const std::optional<std::vector<CalendarEvent>> after = ICalendarFileStore::readEvents(path);
    if (!saved) {
        // A refused save leaves the file as it was.
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly) && file.readAll() == contents);
        return 0;
    }
    FUZZ_CHECK(before.has_value() && after.has_value());
    FUZZ_CHECK(after->size() == before->size() + 1);
    FUZZ_CHECK(std::equal(before->begin(), before->end(), after->begin(), sameEvent));
    FUZZ_CHECK(sameEvent(after->back(), CalendarEvent{keptTitle(title), event.start, event.end}));
    return 0;
}
