#include "platform/calendar/ICalendarFileStore.h"

#include "support/Constants.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"
#include "support/SavedFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>

#include <algorithm>
#include <array>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

const QString defaultCalendarName = u"Calendar"_s;

// A TEXT value: backslash, semicolon and comma escaped, every line break as "\n", other control
// characters dropped, so a title can never start a property of its own.
QByteArray escapedText(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u';' || u == u',') {
            out += u'\\';
            out += c;
        } else if (u == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            continue;  // the LF that follows writes the break
        } else if (u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029) {
            out += u"\\n"_s;
        } else if (u == u'\t' || c.category() != QChar::Other_Control) {
            out += c;
        }
    }
    return out.toUtf8();
}

QString unescapedText(QStringView value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\' && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            out += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
        } else {
            out += value.at(i);
        }
    }
    return out;
}

// One content line, folded into pieces of at most 75 octets without splitting a UTF-8 sequence.
QByteArray folded(const QByteArray& line)
{
    QByteArray out;
    qsizetype start = 0;
    qsizetype room = 75;
    while (line.size() - start > room) {
        qsizetype cut = start + room;
        while (cut > start && (static_cast<unsigned char>(line.at(cut)) & 0xC0) == 0x80)
            --cut;
        out += line.mid(start, cut - start) + "\r\n ";
        start = cut;
        room = 74;  // the leading space of a continuation counts
    }
    out += line.mid(start) + "\r\n";
    return out;
}

QByteArray utcStamp(const QDateTime& time)
{
    return time.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s).toLatin1();
}

// The text of one content line's bytes. Every character is kept, a byte-order mark at its start
// too (a title may begin with one); malformed sequences become U+FFFD.
QString decodedLine(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The file's content lines with folded lines joined. The bytes of a folded line are joined first
// and decoded once, so a character whose bytes a writer split over two lines, or one that begins a
// continuation line, reads back whole. A UTF-8 byte-order mark that some programs write before the
// first line is not part of it.
QStringList unfoldedLines(const QByteArray& bytes)
{
    QList<QByteArray> joined;
    const QByteArrayView text = QByteArrayView(bytes).startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3)
                                                                                 : QByteArrayView(bytes);
    for (QByteArray raw : text.toByteArray().split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        if ((raw.startsWith(' ') || raw.startsWith('\t')) && !joined.isEmpty())
            joined.last() += QByteArrayView(raw).sliced(1);
        else if (!raw.isEmpty())
            joined.append(raw);
    }
    QStringList lines;
    lines.reserve(joined.size());
    for (const QByteArray& line : joined)
        lines.append(decodedLine(line));
    return lines;
}

struct Property {
    QString name;
    QString value;
    // The TZID parameter: the name of the zone a local date-time is in; empty when there is none.
    QString timeZone;
};

// The positions of `separator` in `text` outside double-quoted parameter values (which may hold
// ":" and ";"), up to `limit` of them.
QList<qsizetype> unquotedPositions(QStringView text, QChar separator, qsizetype limit)
{
    QList<qsizetype> positions;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size() && positions.size() < limit; ++i) {
        if (text.at(i) == u'"')
            quoted = !quoted;
        else if (!quoted && text.at(i) == separator)
            positions.append(i);
    }
    return positions;
}

// A content line: name *(";" parameter) ":" value.
Property propertyOf(const QString& line)
{
    const QList<qsizetype> colon = unquotedPositions(line, u':', 1);
    if (colon.isEmpty())
        return {line.toUpper(), QString(), QString()};
    const QStringView head = QStringView(line).left(colon.first());
    QList<qsizetype> cuts = unquotedPositions(head, u';', head.size());
    cuts.append(head.size());
    Property property{head.left(cuts.first()).toString().toUpper(), line.mid(colon.first() + 1), QString()};
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const QStringView parameter = head.sliced(cuts[i] + 1, cuts[i + 1] - cuts[i] - 1);
        const qsizetype equals = parameter.indexOf(u'=');
        if (equals < 0 || parameter.left(equals).compare(u"TZID", Qt::CaseInsensitive) != 0)
            continue;
        QStringView zone = parameter.sliced(equals + 1);
        if (zone.size() >= 2 && zone.startsWith(u'"') && zone.endsWith(u'"'))
            zone = zone.sliced(1, zone.size() - 2);
        property.timeZone = zone.toString();
    }
    return property;
}

// The zone a TZID names: a zone of the time-zone database ("Europe/Berlin"), or a Windows zone
// name ("W. Europe Standard Time") as some calendar programs write; nothing for any other name.
std::optional<QTimeZone> zoneNamed(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray id = name.toUtf8();
    if (QTimeZone::isTimeZoneIdAvailable(id))
        return QTimeZone(id);
    const QByteArray fromWindows = QTimeZone::windowsIdToDefaultIanaId(id);
    if (!fromWindows.isEmpty() && QTimeZone::isTimeZoneIdAvailable(fromWindows))
        return QTimeZone(fromWindows);
    return std::nullopt;
}

// A DATE or DATE-TIME value: in UTC when it ends in "Z", in the zone `timeZone` names when that is
// a known zone, and otherwise in this computer's local time (as a floating time is).
QDateTime timeOf(const QString& value, const QString& timeZone)
{
    const bool utc = value.endsWith(u'Z');
    const QString text = utc ? value.chopped(1) : value;
    const QDate date = QDate::fromString(text.left(8), u"yyyyMMdd"_s);
    if (text.size() == 8)
        return QDateTime(date, QTime(0, 0));
    if (text.size() != 15 || text.at(8) != u'T')
        return QDateTime();
    const QTime time = QTime::fromString(text.mid(9), u"HHmmss"_s);
    if (utc)
        return QDateTime(date, time, Qt::UTC);
    if (const std::optional<QTimeZone> zone = zoneNamed(timeZone))
        return QDateTime(date, time, *zone);
    return QDateTime(date, time, Qt::LocalTime);
}

enum class ReadFailure { tooLarge, unreadable };

// The whole of an open file, read into a buffer of the file's own size; a failure when it holds
// more than the largest calendar file or cannot be read. A file that grows while it is read, or a
// device that tells no size, is read on in pieces up to one byte past the limit.
std::variant<QByteArray, ReadFailure> readWhole(QFile& file)
{
    constexpr qint64 limit = ICalendarFileStore::largestFileSize;
    const qint64 size = file.size();
    if (size > limit)
        return ReadFailure::tooLarge;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < size) {
        const qint64 n = file.read(bytes.data() + filled, size - filled);
        if (n < 0)
            return ReadFailure::unreadable;
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(qsizetype(filled));
    std::array<char, 64 * 1024> piece;
    for (;;) {
        const qint64 n = file.read(piece.data(), std::min<qint64>(qint64(piece.size()), limit + 1 - bytes.size()));
        if (n < 0)
            return ReadFailure::unreadable;
        if (n == 0)
            return bytes;
        bytes.append(piece.data(), qsizetype(n));
        if (bytes.size() > limit)
            return ReadFailure::tooLarge;
    }
}

// The contents of an open file, or nothing when readWhole failed.
std::optional<QByteArray> contentsOf(QFile& file)
{
    auto result = readWhole(file);
    if (auto* bytes = std::get_if<QByteArray>(&result))
        return std::move(*bytes);
    return std::nullopt;
}

// The byte offset where the last unfolded line begins (its first physical line), read as
// unfoldedLines reads lines; -1 when there is none.
qsizetype startOfLastUnfoldedLine(const QByteArray& bytes)
{
    qsizetype start = -1;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const qsizetype next = bytes.indexOf('\n', offset);
        const qsizetype lineEnd = next < 0 ? bytes.size() : next;
        QByteArrayView raw(bytes.constData() + offset, lineEnd - offset);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const bool continuation = (raw.startsWith(' ') || raw.startsWith('\t')) && start >= 0;
        if (!continuation && !raw.isEmpty())
            start = offset;
        offset = next < 0 ? bytes.size() : next + 1;
    }
    return start;
}

bool isCalendar(const QStringList& lines)
{
    return !lines.isEmpty() && lines.first().compare(u"BEGIN:VCALENDAR"_s, Qt::CaseInsensitive) == 0 &&
           lines.last().compare(u"END:VCALENDAR"_s, Qt::CaseInsensitive) == 0;
}

}  // namespace

ICalendarFileStore::ICalendarFileStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString ICalendarFileStore::defaultFilePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return QDir(data).filePath(QString::fromUtf16(Constants::bundleIdentifier) + u"/calendar.ics"_s);
}

bool ICalendarFileStore::requestWriteOnlyAccess()
{
    return !m_filePath.isEmpty() && OwnerOnlyFolder::make(QFileInfo(m_filePath).absolutePath()) == 0;
}

std::optional<CalendarInfo> ICalendarFileStore::defaultCalendarForNewEvents()
{
    if (m_filePath.isEmpty())
        return std::nullopt;
    QString title = defaultCalendarName;
    QFile file(m_filePath);
    const std::optional<QByteArray> bytes =
        file.open(QIODevice::ReadOnly) ? contentsOf(file) : std::optional<QByteArray>();
    if (bytes) {
        for (const QString& line : unfoldedLines(*bytes)) {
            const Property property = propertyOf(line);
            if (property.name == u"BEGIN" && property.value.compare(u"VEVENT"_s, Qt::CaseInsensitive) == 0)
                break;  // the calendar's own properties come before its events
            if (property.name == u"X-WR-CALNAME" && !unescapedText(property.value).trimmed().isEmpty()) {
                title = unescapedText(property.value).trimmed();
                break;
            }
        }
    }
    return CalendarInfo{m_filePath, title};
}

void ICalendarFileStore::save(const CalendarEvent& event, const CalendarInfo& calendar)
{
    if (calendar.identifier != m_filePath || m_filePath.isEmpty())
        throw SaveError(u"The calendar is not this calendar file."_s);
    if (event.title.trimmed().isEmpty() || !event.start.isValid() || !event.end.isValid() || event.end < event.start)
        throw SaveError(u"The event has no title or no valid time."_s);

    const QFileInfo info(m_filePath);
    if (const int error = OwnerOnlyFolder::make(info.absolutePath()); error != 0)
        throw SaveError(u"The calendar's folder cannot be made: "_s + SystemError::text(error) + u'.');
    QLockFile lock(m_filePath + u".lock"_s);
    if (!lock.tryLock(5000))
        throw SaveError(u"The calendar file is in use."_s);

    QByteArray contents;
    if (info.exists()) {
        QFile existing(m_filePath);
        if (!existing.open(QIODevice::ReadOnly))
            throw SaveError(u"The calendar file cannot be read: "_s + existing.errorString());
        auto bytes = readWhole(existing);
        if (std::holds_alternative<ReadFailure>(bytes)) {
            if (std::get<ReadFailure>(bytes) == ReadFailure::tooLarge)
                throw SaveError(u"The calendar file is too large."_s);
            throw SaveError(u"The calendar file cannot be read: "_s + existing.errorString());
        }
        contents = std::move(std::get<QByteArray>(bytes));
        if (!isCalendar(unfoldedLines(contents)))
            throw SaveError(u"The calendar file is not an iCalendar file."_s);
    } else {
        contents = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zaravel//Lumaret//EN\r\n" +
                   folded("X-WR-CALNAME:" + escapedText(defaultCalendarName)) + "END:VCALENDAR\r\n";
    }

    QByteArray vevent = "BEGIN:VEVENT\r\n";
    vevent += folded("UID:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() + '@' +
                     QByteArray(Constants::bundleIdentifierUtf8));
    vevent += folded("DTSTAMP:" + utcStamp(QDateTime::currentDateTimeUtc()));
    vevent += folded("DTSTART:" + utcStamp(event.start));
    vevent += folded("DTEND:" + utcStamp(event.end));
    vevent += folded("SUMMARY:" + escapedText(event.title));
    vevent += "END:VEVENT\r\n";

    // The event goes in before the calendar's last line, which may be folded over several physical
    // lines: its text can also appear inside an earlier line, so it is found as a line, not as text.
    const qsizetype end = startOfLastUnfoldedLine(contents);
    if (end < 0)
        throw SaveError(u"The calendar file is not an iCalendar file."_s);
    if (end > 0 && contents.at(end - 1) != '\n')
        vevent.prepend("\r\n");
    contents.insert(end, vevent);

    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw SaveError(u"The calendar file cannot be written: "_s + file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::optional<QString> failure = SavedFile::write(file, contents);
    if (!failure)
        failure = SavedFile::commit(file);
    if (failure)
        throw SaveError(u"The calendar file cannot be written: "_s + *failure);
}

std::optional<std::vector<CalendarEvent>> ICalendarFileStore::readEvents(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> bytes = contentsOf(file);
    if (!bytes)
        return std::nullopt;
    const QStringList lines = unfoldedLines(*bytes);
    if (!isCalendar(lines))
        return std::nullopt;
    std::vector<CalendarEvent> events;
    std::optional<CalendarEvent> current;
    for (const QString& line : lines) {
        const Property property = propertyOf(line);
        const bool isEventMarker = property.value.compare(u"VEVENT"_s, Qt::CaseInsensitive) == 0;
        if (property.name == u"BEGIN" && isEventMarker) {
            current = CalendarEvent{};
        } else if (property.name == u"END" && isEventMarker && current) {
            events.push_back(*current);
            current.reset();
        } else if (current && property.name == u"SUMMARY") {
            current->title = unescapedText(property.value);
        } else if (current && property.name == u"DTSTART") {
            current->start = timeOf(property.value, property.timeZone);
        } else if (current && property.name == u"DTEND") {
            current->end = timeOf(property.value, property.timeZone);
        }
    }
    return events;
}
