/*
 * Saves events through an ICalendarFileStore into a real file in a temporary folder and reads them
 * back with the static readEvents, sometimes checking the raw bytes as well. Other tests plant a
 * file first, as another program might have left it, and then read it or add an event to it. Where
 * a save has to fail, the test expects SaveError and compares the file with what stood there
 * before. The last tests cover the memory a read takes, measured in a child process, and a store
 * that has no path.
 */
#include "platform/calendar/ICalendarFileStore.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// googletest builds this fixture afresh for each test, so no calendar file carries over from one
// test to the next.
class CalendarFile : public ::testing::Test {
protected:
    // Asks the store anew at each call, so the title reflects the file as it stands then. The
    // optional is dereferenced unchecked: the store must have a default calendar.
    CalendarInfo calendar() { return *store.defaultCalendarForNewEvents(); }
    CalendarEvent event(const QString& title, int hoursFromStart = 0)
    {
        // Fixed in UTC, so results do not hang on the machine's zone. An offset of 2 gives 16:30
        // to 17:15. Equal arguments give equal events, which lets tests rebuild the expected event
        // instead of keeping it.
        const QDateTime start = QDateTime(QDate(2026, 5, 4), QTime(14, 30), Qt::UTC).addSecs(hoursFromStart * 3600);
        return CalendarEvent{title, start, start.addSecs(45 * 60)};
    }

    TestSupport::TemporaryFolder folder;
    // Tests that plant a file name it app/calendar.ics relative to the folder; that name and this
    // path must stay the same.
    QString path = folder.filePath(u"app/calendar.ics"_s);
    // Members are initialised in the order they are declared, so the store has to come after path,
    // and path after folder.
    ICalendarFileStore store{path};
};

TEST_F(CalendarFile, EventsAreWrittenAndReadBackWithTheirTitlesIntact)
{
    // Comma, semicolon, backslash and line break have a special form in iCalendar text and must be
    // undone on reading. The last title exceeds 75 octets on its own, so it has to be folded, and
    // it holds characters of two and four octets.
    const QString titles[] = {
        u"Dentist"_s,
        u"Dinner, drinks; a \\ and \"quotes\""_s,
        u"Two\nlines"_s,
        u"Überraschungsparty 🎉 für die ganze Abteilung im großen Saal, bitte pünktlich erscheinen!"_s,
    };
    ASSERT_TRUE(store.requestWriteOnlyAccess());
    int hour = 0;
    // Each title gets its own hour, equal to its index, so the loop below can also tell whether
    // times were swapped between events.
    for (const QString& title : titles)
        store.save(event(title, hour++), calendar());

    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    // Fatal on a mismatch, because the loop indexes the events by the number of titles.
    ASSERT_EQ(events->size(), std::size(titles));
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        EXPECT_EQ(events->at(i).title, titles[i]);
        EXPECT_EQ(events->at(i).start, event(titles[i], int(i)).start);
        EXPECT_EQ(events->at(i).end, event(titles[i], int(i)).end);
    }

    // Content lines end in CR LF and are folded at 75 octets.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.endsWith("END:VCALENDAR\r\n"));
    // Splitting at LF leaves the CR at the end of each piece and one empty piece after the final
    // line end. A bare LF would show up as a piece without its CR.
    for (const QByteArray& line : bytes.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line.endsWith('\r')) << line.toStdString();
        // 75 octets of content plus the CR that the split leaves on.
        EXPECT_LE(line.size(), 76) << line.toStdString();
    }
    // The mask keeps the owner, group and other bits and drops Qt's separate bits for the current
    // user. What remains must be read and write for the owner alone, mode 0600.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Whatever falls at a fold reads back as written: a byte-order mark (U+FEFF) at every place around
// the first and second fold of the title's line, also where it begins a continuation line.
TEST_F(CalendarFile, ATitleReadsBackExactlyWhateverFallsAtAFold)
{
    ASSERT_TRUE(store.requestWriteOnlyAccess());
    QStringList titles;
    // The mark takes three octets in UTF-8 and `SUMMARY:` takes eight. With lines filled to 75
    // octets, 64 letters let the mark end the first line exactly (8 + 64 + 3), while with 65 it no
    // longer fits. A continuation line spends one octet on its leading space, so the second fold
    // comes into play around 138 letters.
    for (const int letters : {55, 60, 64, 65, 66, 67, 68, 70, 75, 80, 135, 138, 139, 140, 141, 142, 145, 150})
        titles.append(QString(letters, u'A') + QChar(0xFEFF) + u"B"_s);
    // 8 + 66 leaves one octet free on the first line, so the two marks go together to the start of
    // the continuation, with a two-octet and a four-octet character behind them.
    titles.append(QString(66, u'A') + QChar(0xFEFF) + QChar(0xFEFF) + u"é🎉"_s);
    int hour = 0;
    for (const QString& title : titles)
        store.save(event(title, hour++), calendar());

    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), qsizetype(titles.size()));
    for (qsizetype i = 0; i < titles.size(); ++i)
        EXPECT_EQ(events->at(i).title, titles[i]) << "title " << i;
}

// Another program may fold inside a character's bytes; the unfolded line holds the character whole.
TEST_F(CalendarFile, ACharacterSplitOverAFoldByAnotherWriterReadsBackWhole)
{
    // The first fold parts C3 from A9 (é), the second parts E2 80 from AF (U+202F), once with a
    // space and once with a tab. Folds must therefore be removed from the bytes before they are
    // decoded; decoding line by line would spoil both characters.
    folder.write(u"app/calendar.ics"_s, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n"
                                        "DTSTART:20260101T090000Z\r\nDTEND:20260101T100000Z\r\n"
                                        "SUMMARY:Caf\xC3\r\n \xA9 at n\xE2\x80\r\n\t\xAFon\r\n"
                                        "END:VEVENT\r\nEND:VCALENDAR\r\n");
    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().title, u"Café at n\u202Fon"_s);
}

TEST_F(CalendarFile, ATitleCannotAddPropertiesOrEvents)
{
    // Written raw, these line breaks would end the SUMMARY line, add a property, close the event
    // and open another.
    store.save(event(u"Hi\r\nATTENDEE:mailto:someone@example.com\nEND:VEVENT\nBEGIN:VEVENT"_s), calendar());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The word itself may stand in the file as part of the title, but not at the start of a line.
    EXPECT_FALSE(bytes.contains("\r\nATTENDEE")) << bytes.toStdString();
    EXPECT_EQ(bytes.count("\nBEGIN:VEVENT"), 1);
    EXPECT_EQ(ICalendarFileStore::readEvents(path)->size(), 1u);
}

TEST_F(CalendarFile, AnExistingCalendarKeepsItsNameAndEvents)
{
    folder.write(u"app/calendar.ics"_s,
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Stand-up\r\n"
                 "DTSTART:20260504T090000Z\r\nDTEND:20260504T091500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // The title is taken from the file's X-WR-CALNAME line.
    EXPECT_EQ(calendar().title, u"Work"_s);

    store.save(event(u"Review"_s), calendar());

    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->at(0).title, u"Stand-up"_s);
    EXPECT_EQ(events->at(1).title, u"Review"_s);
}

// Start and end times as other calendar programs write them: in UTC, in a named zone (a zone of
// the time-zone database or a Windows zone name, quoted or not), or floating in local time.
TEST_F(CalendarFile, TimesAreReadInTheZoneTheyName)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    // Checked first, so that a missing zone database is not mistaken for a misread time.
    ASSERT_TRUE(berlin.isValid() && newYork.isValid()) << "the time-zone database is missing";
    struct Case {
        const char* line;
        QDateTime start;
    };
    // The offset must follow the date as well as the zone: 9:00 in Berlin is 7:00 UTC in May but
    // 8:00 in January, and New York in January gives 14:00. Parameter names match in any case and
    // may follow other parameters. An unknown zone falls back to local time, and a bare date means
    // local midnight.
    const Case cases[] = {
        {"DTSTART:20260504T090000Z", QDateTime(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC)},
        {"DTSTART;TZID=Europe/Berlin:20260504T090000", QDateTime(QDate(2026, 5, 4), QTime(7, 0), Qt::UTC)},
        {"DTSTART;TZID=America/New_York:20260115T090000", QDateTime(QDate(2026, 1, 15), QTime(14, 0), Qt::UTC)},
        {"DTSTART;TZID=\"America/New_York\":20260115T090000", QDateTime(QDate(2026, 1, 15), QTime(14, 0), Qt::UTC)},
        {"DTSTART;VALUE=DATE-TIME;tzid=Europe/Berlin:20260104T090000", QDateTime(QDate(2026, 1, 4), QTime(8, 0), Qt::UTC)},
        {"DTSTART;TZID=W. Europe Standard Time:20260504T090000", QDateTime(QDate(2026, 5, 4), QTime(7, 0), Qt::UTC)},
        {"DTSTART;TZID=Nowhere/Unknown:20260504T090000", QDateTime(QDate(2026, 5, 4), QTime(9, 0), Qt::LocalTime)},
        {"DTSTART:20260504T090000", QDateTime(QDate(2026, 5, 4), QTime(9, 0), Qt::LocalTime)},
        {"DTSTART;VALUE=DATE:20260504", QDateTime(QDate(2026, 5, 4), QTime(0, 0), Qt::LocalTime)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        folder.write(u"app/calendar.ics"_s, QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n") + c.line
                                                  + "\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        const auto events = ICalendarFileStore::readEvents(path);
        ASSERT_TRUE(events.has_value());
        ASSERT_EQ(events->size(), 1u);
        // QDateTime compares instants, so a start kept in a named zone equals the same moment in
        // UTC.
        EXPECT_EQ(events->at(0).start, c.start) << events->at(0).start.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(events->at(0).title, u"Stand-up"_s);
    }
}

// A byte-order mark before the first line, as some programs write UTF-8 files: the calendar is read,
// keeps its name, and takes new events.
TEST_F(CalendarFile, ACalendarThatStartsWithAByteOrderMarkIsReadAndWritten)
{
    // The literal is split after the mark because a hex escape takes in as many hex digits as
    // follow, and the B of BEGIN is one.
    folder.write(u"app/calendar.ics"_s,
                 "\xEF\xBB\xBF" "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\nSUMMARY:Stand-up\r\n"
                 "DTSTART:20260504T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    EXPECT_EQ(calendar().title, u"Work"_s);
    store.save(event(u"Review"_s), calendar());

    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->at(0).title, u"Stand-up"_s);
    EXPECT_EQ(events->at(1).title, u"Review"_s);
    EXPECT_TRUE(folder.read(u"app/calendar.ics"_s).startsWith("\xEF\xBB\xBF" "BEGIN:VCALENDAR\r\n"))
        << "the file is kept as it was written, mark and all";
}

TEST_F(CalendarFile, ANewEventGoesBeforeAFoldedLastLineNotInsideAnEarlierEvent)
{
    // The calendar's last line is folded, and its text also stands inside the earlier event.
    folder.write(u"app/calendar.ics"_s,
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Stand-up\r\n"
                 "DTSTART:20260504T090000Z\r\nDTEND:20260504T091500Z\r\nEND:VCALENDAR\r\nEND:VEVENT\r\n"
                 "END:VCAL\r\n ENDAR\r\n");
    // The stray line inside the event does not end the calendar for the reader. A save that
    // searched the raw bytes for `END:VCALENDAR` would find that line and miss the folded one.
    ASSERT_EQ(ICalendarFileStore::readEvents(path)->size(), 1u);

    store.save(event(u"Review"_s), calendar());

    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->at(0).title, u"Stand-up"_s);
    EXPECT_EQ(events->at(1).title, u"Review"_s);
}

TEST_F(CalendarFile, AFileThatIsNoCalendarIsNeverOverwritten)
{
    const QByteArray notes = "my own notes, not a calendar\n";
    folder.write(u"app/calendar.ics"_s, notes);

    EXPECT_THROW(store.save(event(u"Review"_s), calendar()), CalendarStore::SaveError);
    // Compared byte for byte, since a refused save must not touch the file.
    EXPECT_EQ(folder.read(u"app/calendar.ics"_s), notes);
    EXPECT_EQ(ICalendarFileStore::readEvents(path), std::nullopt);
}

TEST_F(CalendarFile, AnEventThatDoesNotFitOnTheDiskLeavesTheCalendarAsItWas)
{
    const QByteArray existing =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Stand-up\r\n"
        "DTSTART:20260504T090000Z\r\nDTEND:20260504T091500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    folder.write(u"app/calendar.ics"_s, existing);
    {
        // The limit equals the present size, so the old content would fit but nothing longer. The
        // block ends the limit's life before the checks below.
        const TestSupport::FileSizeLimit fullDisk(rlim_t(existing.size()));
        EXPECT_THROW(store.save(event(u"Review"_s), calendar()), CalendarStore::SaveError);
    }
    EXPECT_EQ(folder.read(u"app/calendar.ics"_s), existing);
    // Hidden files are listed too, so a partly written helper file left beside the calendar would
    // be noticed.
    EXPECT_EQ(QDir(folder.filePath(u"app"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"calendar.ics"_s});
}

TEST_F(CalendarFile, AnOversizedCalendarIsNeitherReadNorRewritten)
{
    // A valid calendar whose middle is a long run of zero bytes (sparse, so it costs no disk).
    const QString oversized = folder.write(u"app/calendar.ics"_s, "BEGIN:VCALENDAR\r\nX-WR-CALNAME:Big\r\nX-PAD:");
    QFile file(oversized);
    // Growing the file to the limit fills it with zero bytes; the 17 octets appended next take it
    // past the limit.
    ASSERT_TRUE(file.resize(ICalendarFileStore::largestFileSize));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\r\nEND:VCALENDAR\r\n");
    file.close();
    // Taken after close, when buffered bytes have reached the file.
    const qint64 size = QFileInfo(oversized).size();

    EXPECT_THROW(store.save(event(u"Review"_s), calendar()), CalendarStore::SaveError);
    EXPECT_EQ(QFileInfo(oversized).size(), size);
    EXPECT_EQ(ICalendarFileStore::readEvents(path), std::nullopt);
}

// Sets the address-space limit of this process to what it uses now plus `headroom` bytes.
bool capAddressSpace(qint64 headroom)
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return false;
    // The first field is the total size in pages. Text that is no number becomes 0, which the last
    // line turns into a failure.
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    // For example, 5000 pages of 4096 bytes plus 16 MiB make a cap of 37,257,216 bytes.
    const rlim_t cap = rlim_t(pages * sysconf(_SC_PAGESIZE) + headroom);
    // Lowering the hard limit too means an unprivileged process cannot raise it again, so this
    // belongs in a process that is about to end.
    const rlimit limit{cap, cap};
    // The page count is tested first, so a failed read never sets a cap of the bare headroom.
    return pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

TEST_F(CalendarFile, ReadingASmallCalendarTakesMemoryForItsSizeNotForTheLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizers reserve address space of their own; the address-space cap would stop them.";
#endif
    store.save(event(u"Review"_s), calendar());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process with 16 MiB of address space to spare, far less than the 64 MiB limit.
    // The child runs this test afresh, in a folder of its own that _Exit would leave behind.
    const auto readUnderTheCap = [this]() -> int {
        // The exit codes tell failures apart: 1 is a wrong result, 2 an exception such as a failed
        // allocation, 3 a cap that could not be set.
        if (!capAddressSpace(16 * 1024 * 1024))
            return 3;
        try {
            const auto events = ICalendarFileStore::readEvents(path);
            // Finding the default calendar counts as well, since its title comes from the file.
            const bool saved = store.defaultCalendarForNewEvents().has_value();
            return events && events->size() == 1 && saved ? 0 : 1;
        } catch (...) {
            return 2;
        }
    };
    // The code is worked out while the folder still exists, then the folder is removed by hand,
    // because _Exit runs no destructors.
    EXPECT_EXIT(
        {
            const int code = readUnderTheCap();
            QDir(folder.path()).removeRecursively();
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CalendarFile, WithoutALocationThereIsNoCalendar)
{
    // An empty path is accepted by the constructor; it shows in the answers, which are a refusal
    // and no calendar.
    ICalendarFileStore nowhere{QString()};
    EXPECT_FALSE(nowhere.requestWriteOnlyAccess());
    EXPECT_EQ(nowhere.defaultCalendarForNewEvents(), std::nullopt);
}

}  // namespace
