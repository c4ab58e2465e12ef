#include "support/SavedFile.h"

#include "support/SystemError.h"

#include <QtCore/QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace SavedFile {

namespace {

// Why the write through `file` just failed: the system's error of the failing write (`errorNumber`,
// read at once after it), else what the file says.
QString writeFailure(const QSaveFile& file, int errorNumber)
{
    return errorNumber != 0 ? SystemError::text(errorNumber) : file.errorString();
}

}  // namespace

std::optional<QString> write(QSaveFile& file, QByteArrayView bytes)
{
    errno = 0;
    const qint64 written = file.write(bytes.data(), bytes.size());
    const int error = errno;
    if (written == bytes.size())
        return std::nullopt;
    return writeFailure(file, error);
}

std::optional<QString> commit(QSaveFile& file)
{
    const auto abandon = [&file](const QString& reason) {
        // Cancelled, the temporary file is removed when `file` closes and the name keeps its file.
        file.cancelWriting();
        return std::optional<QString>(reason);
    };
    if (!file.isOpen())
        return file.errorString();
    errno = 0;
    if (!file.flush()) {
        const int error = errno;
        return abandon(writeFailure(file, error));
    }
    // A file system that delays writing (ext4, btrfs) learns only here that the disk is full.
    if (::fsync(file.handle()) != 0) {
        const int error = errno;
        if (error != EINVAL)
            return abandon(SystemError::text(error));
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace SavedFile
