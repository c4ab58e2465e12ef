#pragma once

#include <QtCore/QLockFile>
#include <QtCore/QString>

#include <optional>

class Clock;

// One process per data folder: a lock file in the conversation store's folder
// (<data>/Zaravel/Zaravel.lock), taken before the store opens and held for the life of the
// process, whatever its temporary folder, display or session. The file names the process that
// holds it (its process id, program and computer).
//
// A lock left by a process of this computer that has ended (killed, crashed, a power cut) is taken
// over: the process it names no longer runs, or runs another program. A lock file that names no
// process (left empty or cut short by a power cut) is taken over once no process holds it open
// with a lock and it is older than a few seconds, so that a copy starting at this very moment is
// never mistaken for a dead one. A lock of another computer (a data folder shared over the
// network) is never taken over: this computer cannot tell whether that process still runs.
class DataFolderLock final {
public:
    enum class Outcome {
        acquired,       // this process holds the lock until it is destroyed
        heldElsewhere,  // another process holds it
        unavailable,    // the lock file cannot be made (a folder that cannot be written, a full disk)
    };

    // The process that holds the lock, as its lock file names it.
    struct Holder {
        qint64 processId = 0;
        QString hostName;          // the computer it runs on
        bool onThisComputer = true;
        bool operator==(const Holder&) const = default;
    };

    // The lock of the data folder `applicationSupport` (the XDG data home in the application).
    // Nothing is created yet.
    explicit DataFolderLock(const QString& applicationSupport, Clock& clock);
    // Releases the lock when held (the file is removed).
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // The store's folder the lock keeps, and the lock file in it.
    const QString& folder() const { return m_folder; }
    QString filePath() const { return m_lock.fileName(); }

    // Takes the lock without waiting, creating the folder (mode 0700; an existing one is narrowed to
    // it) when missing and taking over a stale lock as described above. Holding it already answers
    // acquired.
    Outcome tryLock();
    // Why the last tryLock answered unavailable, in words, with the system's own text ("the folder is
    // on a file system that is mounted read-only (Read-only file system)"); empty otherwise.
    const QString& failure() const { return m_failure; }
    // What `error` of the lock file means, completed by the system's words for `systemErrno` (0:
    // none known) and for `folder`, where the lock file was to be made: a read-only file system is
    // named as such. Empty for NoError.
    static QString failureText(QLockFile::LockError error, int systemErrno, const QString& folder);
    bool isLocked() const { return m_lock.isLocked(); }
    // The process that holds the lock; nothing when the lock file names none (or there is none).
    std::optional<Holder> holder() const;

private:
    // Removes a lock file that no process holds open with a lock and that names a process of this
    // computer (whatever runs under that process id now: ids are reused), or names no process and is
    // older than a few seconds; true when it was removed.
    bool removeAbandonedLockFile();

    QString m_folder;
    Clock* m_clock;
    QLockFile m_lock;
    QString m_failure;
};
