#include "store/DataFolderLock.h"

#include "store/ChatStoreLocation.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"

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
    if (!QFileInfo::exists(m_folder)) {
        if (!QDir().mkpath(m_folder)) {
            Log::app().error(u"The data folder could not be created for its lock file");
            return Outcome::unavailable;
        }
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A lock file whose process ended is removed by the lock itself, by the process id it names.
    if (m_lock.tryLock(0))
        return Outcome::acquired;
    if (m_lock.error() == QLockFile::LockFailedError && !holder() && removeUnreadableLockFile()) {
        Log::app().info(u"Took over a data folder lock file that named no process");
        if (m_lock.tryLock(0))
            return Outcome::acquired;
    }
    switch (m_lock.error()) {
    case QLockFile::LockFailedError:
        return Outcome::heldElsewhere;
    case QLockFile::NoError:
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
        break;
    }
    Log::app().error(u"The data folder's lock file could not be made (error %1)", int(m_lock.error()));
    return Outcome::unavailable;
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

bool DataFolderLock::removeUnreadableLockFile()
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
            if (age > unreadableLockAge && !holder())
                removed = ::unlink(path.constData()) == 0;
        }
    }
    ::close(descriptor);  // also releases the lock taken above
    return removed;
}
