#include "support/SavedFile.h"

#include "support/SystemError.h"

#include <QtCore/QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace SavedFile {

std::optional<QString> commit(QSaveFile& file)
{
    const auto abandon = [&file](const QString& reason) {
        // Cancelled, the temporary file is removed when `file` closes and the name keeps its file.
        file.cancelWriting();
        return std::optional<QString>(reason);
    };
    if (!file.isOpen())
        return file.errorString();
    if (!file.flush())
        return abandon(file.errorString());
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
