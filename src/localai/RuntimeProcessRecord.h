#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The runtime a Lumaret started, as a later Lumaret of the same user finds it again: its process
// number and the time it started, with the boot they belong to, and the program it ran as it
// started. The process is known by its number, start time and boot, which stay the same when the
// program hands over to another (a script that ends in exec, as scripts that set the runtime's
// environment do), so the program is never compared. A process number taken again by another
// process, or a process of an earlier boot, never matches, since its start time or its boot
// differs. Kept in a small file of the data folder while the runtime may run.
namespace RuntimeProcessRecord {

struct Record {
    qint64 pid = 0;
    // The program as the kernel showed it when the record was made (the target of
    // /proc/<pid>/exe): for the log and the reader, not for matching.
    QString program;
    // Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot.
    quint64 startTime = 0;
    // /proc/sys/kernel/random/boot_id.
    QString bootId;

    friend bool operator==(const Record&, const Record&) = default;
};

// The longest record file read.
inline constexpr qsizetype maximumFileBytes = 4096;

// The start time in the text of /proc/<pid>/stat; nothing when the text does not read as one.
std::optional<quint64> startTimeInStat(const QByteArray& stat);

// The process `pid` as the kernel shows it now; nothing when it has ended (a zombie included) or
// cannot be looked at (another user's).
std::optional<Record> describe(qint64 pid);

// The user the process `pid` runs as; nothing when it has ended.
std::optional<uint> ownerOf(qint64 pid);

// What became of the process a record names.
enum class Standing {
    running,           // it still runs: same number, start time and boot
    ended,             // no process has its number now (or only what is left of it, ended)
    earlierBoot,       // the computer has started again since
    numberTakenAgain,  // another process, started at another time, has its number now
    unknown,           // the kernel's tables could not be read (its boot, its process's start)
};
Standing standing(const Record& record);
// Why a record of that standing no longer names a runtime, for the log; empty when it runs.
QString standingText(Standing standing);

// Whether the process `record` names still runs: standing() is running.
bool isRunning(const Record& record);

// Whether the process `pid` holds a socket with one of `inodes` among its file descriptors.
bool holdsSocket(qint64 pid, const QList<quint64>& inodes);

// The file's text, and the record read back from it: nothing unless it is a JSON object with a
// positive process number, a program, a start time and a boot.
QByteArray toJson(const Record& record);
std::optional<Record> fromJson(const QByteArray& text);

// Why a record was not written: the system's error number of the step that failed (0 when it gave
// none) and the words for it ("No space left on device").
struct WriteFailure {
    int errorNumber = 0;
    QString reason;
};

// Writes the record to `path` in one piece (owner-only, mode 0600), creating its folder. Returns
// nothing when it was written, else why not; the file that was there is then left as it was.
[[nodiscard]] std::optional<WriteFailure> write(const QString& path, const Record& record);
// The record at `path`; nothing when there is none or it does not read as one.
std::optional<Record> read(const QString& path);

}  // namespace RuntimeProcessRecord
