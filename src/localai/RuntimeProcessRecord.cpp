#include "localai/RuntimeProcessRecord.h"

#include "support/SavedFile.h"
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace RuntimeProcessRecord {

namespace {

// The longest file of the kernel's read here (a process's stat line is far shorter).
constexpr qint64 maximumProcFileBytes = 4096;

QString procPath(qint64 pid, QStringView name) { return u"/proc/"_s + QString::number(pid) + u'/' + name.toString(); }

std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

std::optional<QString> bootId()
{
    const std::optional<QByteArray> text =
        readSmallFile(u"/proc/sys/kernel/random/boot_id"_s, maximumProcFileBytes);
    if (!text)
        return std::nullopt;
    const QString id = QString::fromLatin1(text->trimmed());
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> linkTarget(const QString& path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    if (length <= 0 || length >= ssize_t(sizeof target))
        return std::nullopt;
    return QFile::decodeName(QByteArray(target, qsizetype(length)));
}

bool isAllDigits(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The fields of a stat line after the process's name, from its state on: the name may hold spaces
// and parentheses, so they are read after its last ')'.
std::optional<QList<QByteArray>> fieldsAfterName(const QByteArray& stat)
{
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    return stat.mid(nameEnd + 1).trimmed().split(' ');
}

// The start time among those fields: the 22nd of the line, the 20th after the name.
std::optional<quint64> startTimeField(const QList<QByteArray>& fields)
{
    constexpr qsizetype index = 19;
    if (fields.size() <= index || !isAllDigits(fields.at(index)))
        return std::nullopt;
    return fields.at(index).toULongLong();
}

}  // namespace

std::optional<quint64> startTimeInStat(const QByteArray& stat)
{
    const std::optional<QList<QByteArray>> fields = fieldsAfterName(stat);
    return fields ? startTimeField(*fields) : std::nullopt;
}

std::optional<Record> describe(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> stat = readSmallFile(procPath(pid, u"stat"), maximumProcFileBytes);
    if (!stat)
        return std::nullopt;
    const std::optional<quint64> startTime = startTimeInStat(*stat);
    // A zombie has no program left to show; another user's process does not show its own.
    const std::optional<QString> program = linkTarget(procPath(pid, u"exe"));
    const std::optional<QString> boot = bootId();
    if (!startTime || !program || !boot)
        return std::nullopt;
    return Record{pid, *program, *startTime, *boot};
}

std::optional<uint> ownerOf(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    struct stat info{};
    if (::stat(QFile::encodeName(u"/proc/"_s + QString::number(pid)).constData(), &info) != 0)
        return std::nullopt;
    return uint(info.st_uid);
}

Standing standing(const Record& record)
{
    const std::optional<QString> boot = bootId();
    if (!boot)
        return Standing::unknown;
    if (*boot != record.bootId)
        return Standing::earlierBoot;
    if (record.pid <= 0)
        return Standing::ended;
    const std::optional<QByteArray> stat = readSmallFile(procPath(record.pid, u"stat"), maximumProcFileBytes);
    if (!stat)
        return Standing::ended;
    const std::optional<QList<QByteArray>> fields = fieldsAfterName(*stat);
    const std::optional<quint64> startTime = fields ? startTimeField(*fields) : std::nullopt;
    if (!startTime)
        return Standing::unknown;
    if (*startTime != record.startTime)
        return Standing::numberTakenAgain;
    // A zombie, or a process on its way out: what is left of the runtime, which has ended.
    const QByteArray state = fields->constFirst();
    if (state == "Z" || state == "X" || state == "x")
        return Standing::ended;
    return Standing::running;
}

QString standingText(Standing standing)
{
    switch (standing) {
    case Standing::running:
        break;
    case Standing::ended:
        return u"it has ended"_s;
    case Standing::earlierBoot:
        return u"it was started before this computer last started"_s;
    case Standing::numberTakenAgain:
        return u"another process, started at another time, has its process number now"_s;
    case Standing::unknown:
        return u"the kernel's tables could not be read to find it"_s;
    }
    return {};
}

bool isRunning(const Record& record)
{
    return standing(record) == Standing::running;
}

bool holdsSocket(qint64 pid, const QList<quint64>& inodes)
{
    if (pid <= 0 || inodes.isEmpty())
        return false;
    const QString folder = procPath(pid, u"fd");
    const QStringList descriptors = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot | QDir::Files
                                                           | QDir::Dirs | QDir::Hidden);
    for (const QString& descriptor : descriptors) {
        const std::optional<QString> target = linkTarget(folder + u'/' + descriptor);
        if (!target || !target->startsWith(u"socket:["_s) || !target->endsWith(u']'))
            continue;
        bool ok = false;
        const quint64 inode = QStringView(*target).sliced(8).chopped(1).toULongLong(&ok);
        if (ok && inodes.contains(inode))
            return true;
    }
    return false;
}

QByteArray toJson(const Record& record)
{
    QJsonObject object;
    object[u"pid"_s] = double(record.pid);
    object[u"program"_s] = record.program;
    // As text: a count of clock ticks may exceed what a JSON number holds exactly.
    object[u"startTime"_s] = QString::number(record.startTime);
    object[u"boot"_s] = record.bootId;
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<Record> fromJson(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue pid = object.value(u"pid"_s);
    const QJsonValue program = object.value(u"program"_s);
    const QJsonValue startTime = object.value(u"startTime"_s);
    const QJsonValue boot = object.value(u"boot"_s);
    if (!pid.isDouble() || !program.isString() || !startTime.isString() || !boot.isString())
        return std::nullopt;
    // A process number is a positive whole number the kernel can give (at most 2^22).
    const double number = pid.toDouble();
    if (!(number >= 1 && number <= double(1 << 22)) || number != double(qint64(number)))
        return std::nullopt;
    const QByteArray ticks = startTime.toString().toLatin1();
    if (!isAllDigits(ticks) || program.toString().isEmpty() || boot.toString().isEmpty())
        return std::nullopt;
    return Record{qint64(number), program.toString(), ticks.toULongLong(), boot.toString()};
}

std::optional<WriteFailure> write(const QString& path, const Record& record)
{
    // Each step's error number is taken as it fails: the cause decides what the user is told.
    const auto failed = [](int errorNumber, const QString& said) {
        return WriteFailure{errorNumber, errorNumber != 0 ? SystemError::text(errorNumber) : said};
    };
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failed(errno, u"its folder could not be made"_s);
    // Unbuffered: a write the disk has no room for fails at the write, with its own error number.
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(errno, file.errorString());
    // Owner-only before a byte is written, whatever the file it replaces allowed.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const WriteFailure failure = failed(errno, file.errorString());
        file.cancelWriting();
        return failure;
    }
    const QByteArray bytes = toJson(record);
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        const WriteFailure failure = failed(errno, file.errorString());
        file.cancelWriting();
        return failure;
    }
    errno = 0;
    if (const std::optional<QString> reason = SavedFile::commit(file))
        return WriteFailure{errno, *reason};
    return std::nullopt;
}

std::optional<Record> read(const QString& path)
{
    const std::optional<QByteArray> text = readSmallFile(path, maximumFileBytes);
    if (!text)
        return std::nullopt;
    return fromJson(*text);
}

}  // namespace RuntimeProcessRecord
