/*
 * Tries the inode's immutable flag first, then falls back to the parent folder's permissions,
 * recording which one worked so that the destructor undoes only that.
 */
#include "appstate/UnremovableFile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

bool setImmutable(const QString& path, bool immutable)
{
    // Read-only because an immutable file refuses to be opened for writing, which would stop the
    // flag from being cleared again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // FS_IOC_SETFLAGS replaces the whole set, so the other flags are carried over.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

constexpr auto readableFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
constexpr auto writableFolder = readableFolder | QFileDevice::WriteOwner;

}  // namespace

UnremovableFile::UnremovableFile(QString path) : m_path(std::move(path))
{
    m_immutable = setImmutable(m_path, true);
    // Root bypasses permission bits, so a locked folder would not stop it.
    if (!m_immutable && ::geteuid() != 0)
        m_folderLocked = QFile::setPermissions(QFileInfo(m_path).absolutePath(), readableFolder);
}

UnremovableFile::~UnremovableFile()
{
    if (m_immutable)
        setImmutable(m_path, false);
    // Leaves the folder at 0700, whatever its mode was before.
    if (m_folderLocked)
        QFile::setPermissions(QFileInfo(m_path).absolutePath(), writableFolder);
}

}  // namespace TestSupport
