/*
 * Takes an exclusive flock by polling without blocking, so the wait can end at a deadline, and
 * hands the locked descriptor to an object whose destructor releases it.
 */
#include "store/ChatStoreMigrationLock.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<ChatStoreMigrationLock> ChatStoreMigrationLock::acquire(const QString& lockFile,
                                                                        Clock::Duration timeout, Clock& clock)
{
    OwnerOnlyFolder::make(QFileInfo(lockFile).absolutePath());  // a failure shows when the file does not open

    const QByteArray path = QFile::encodeName(lockFile);
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return nullptr;

    const Clock::Instant deadline = clock.monotonicNow() + timeout;
    // A signal repeats the try at once, while a lock held elsewhere leads to a pause first.
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // The deadline is tested only after a failed try, so even a zero timeout makes one
        // attempt.
        if (errno != EWOULDBLOCK || clock.monotonicNow() >= deadline) {
            ::close(descriptor);
            return nullptr;
        }
        clock.sleepFor(retryInterval);
    }
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);  // a failure is ignored
    // From here the object owns the descriptor; the failure path above closes it itself.
    return std::unique_ptr<ChatStoreMigrationLock>(new ChatStoreMigrationLock(descriptor));
}

ChatStoreMigrationLock::~ChatStoreMigrationLock()
{
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
}
