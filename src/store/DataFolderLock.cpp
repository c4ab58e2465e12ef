#include "store/DataFolderLock.h"

#include "store/ChatStoreLocation.h"
#include "store/StoreFailure.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/OwnerOnlyFolder.h"
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSysInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How old a lock file that names no process must be before it is taken for a leftover: a copy
// starting now creates its file and writes its name into it within microseconds.
constexpr auto unreadableLockAge = 5s;

QString lockFileName(const QString& folder)
{
    return QDir(folder).filePath(QString::fromUtf16(Constants::productWord) + u".lock"_s);
}

}  // namespace

DataFolderLock::DataFolderLock(const QString& applicationSupport, Clock& clock)
    : m_folder(QFileInfo(ChatStoreLocation::storeURL(applicationSupport)).absolutePath()),
      m_clock(&clock),
      m_lock(lockFileName(m_folder))
{
    // Held for the life of the process, so age alone never makes the lock stale; a lock whose
    // process ended is recognised by its process id.
    m_lock.setStaleLockTime(0);
}

DataFolderLock::~DataFolderLock() = default;

DataFolderLock::Outcome DataFolderLock::tryLock()
{
    if (m_lock.isLocked())
        return Outcome::acquired;
    m_failure.clear();
    if (const int error = OwnerOnlyFolder::make(m_folder); error != 0) {
        m_failure = u"the folder could not be made: "_s + SystemError::text(error);
        // The reason is the system's words and names no path, so the log keeps it readable.
        Log::app().error(u"The data folder's lock file could not be made: %1", Log::pub(m_failure));
        return Outcome::unavailable;
    }
    // A lock file whose process ended is removed by the lock itself, by the process id it names.
    errno = 0;
    if (m_lock.tryLock(0))
        return Outcome::acquired;
    int lockErrno = errno;
    if (m_lock.error() == QLockFile::LockFailedError && removeAbandonedLockFile()) {
        Log::app().info(u"Took over a data folder lock file that no running copy holds");
        errno = 0;
        if (m_lock.tryLock(0))
            return Outcome::acquired;
        lockErrno = errno;
    }
    switch (m_lock.error()) {
    case QLockFile::LockFailedError:
        return Outcome::heldElsewhere;
    case QLockFile::NoError:
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
        break;
    }
    m_failure = failureText(m_lock.error(), lockErrno, m_folder);
    Log::app().error(u"The data folder's lock file could not be made: %1", Log::pub(m_failure));
    return Outcome::unavailable;
}

QString DataFolderLock::failureText(QLockFile::LockError error, int systemErrno, const QString& folder)
{
    // QLockFile says only which of a few cases it met; the system's error number says more, when
    // the failed call left one. A folder that cannot be written is asked for its reason once more.
    if (error == QLockFile::PermissionError && systemErrno != EACCES && systemErrno != EPERM && systemErrno != EROFS) {
        systemErrno = ::access(QFile::encodeName(folder).constData(), W_OK) == 0 ? 0 : errno;
        if (systemErrno == 0 && StoreFailure::isOnReadOnlyFileSystem(folder))
            systemErrno = EROFS;
    }
    QString meaning;
    switch (error) {
    case QLockFile::NoError:
        return QString();
    case QLockFile::LockFailedError:
        meaning = u"another process holds it"_s;
        break;
    case QLockFile::PermissionError:
        meaning = u"the folder may not be written"_s;
        break;
    case QLockFile::UnknownError:
        meaning = u"the file could not be made or written"_s;
        break;
    }
    if (systemErrno == EROFS)
        return u"the folder is on a file system that is mounted read-only ("_s + SystemError::text(EROFS) + u')';
    if (systemErrno != 0)
        return meaning + u": "_s + SystemError::text(systemErrno);
    return meaning;
}

std::optional<DataFolderLock::Holder> DataFolderLock::holder() const
{
    Holder holder;
    QString application;
    if (!m_lock.getLockInfo(&holder.processId, &holder.hostName, &application))
        return std::nullopt;
    holder.onThisComputer = holder.hostName.isEmpty() || holder.hostName == QSysInfo::machineHostName();
    return holder;
}

bool DataFolderLock::removeAbandonedLockFile()
{
    const QByteArray path = QFile::encodeName(m_lock.fileName());
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    bool removed = false;
    // Every holder keeps its lock file locked while it runs: a file nobody has locked is nobody's.
    // What is checked next is read through the descriptor, so it is the file that was locked.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            const QDateTime modified = QDateTime::fromSecsSinceEpoch(opened.st_mtim.tv_sec, Qt::UTC);
            const auto age = std::chrono::seconds(qAbs(modified.secsTo(m_clock->now())));
            // A holder locks its file before it writes its name into it, so a file that names a
            // process of this computer and is not locked was left by a copy that ended, even when
            // its process id now belongs to another program (which the lock file's own check would
            // take for the copy). Another computer's lock may not be seen here: it is kept.
            const std::optional<Holder> left = holder();
            const bool abandoned = left ? left->onThisComputer : age > unreadableLockAge;
            if (abandoned)
                removed = ::unlink(path.constData()) == 0;
        }
    }
    ::close(descriptor);  // also releases the lock taken above
    return removed;
}
