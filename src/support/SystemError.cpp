/*
 * Puts error numbers into words and finds out from a path's file system flags whether it is
 * mounted read-only.
 */
#include "support/SystemError.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cstring>
#include <sys/statvfs.h>

namespace SystemError {

QString text(int errorNumber)
{
    char buffer[256] = {};
    // The GNU form: returns the text, in `buffer` or in the library's own storage.
    const char* described = ::strerror_r(errorNumber, buffer, sizeof buffer);
    return QString::fromLocal8Bit(described ? described : buffer);
}

bool isOnReadOnlyFileSystem(const QString& path)
{
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    // With /a present and /a/b missing, /a/b/c is judged by /a. The root is its own parent, which
    // ends the climb.
    while (!QFileInfo::exists(existing)) {
        const QString above = QFileInfo(existing).absolutePath();
        if (above == existing)
            return false;
        existing = above;
    }
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(existing).constData(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace SystemError
