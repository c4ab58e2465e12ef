#include "support/OwnerOnlyFolder.h"

#include "support/Constants.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace OwnerOnlyFolder {

namespace {

constexpr mode_t ownerOnly = S_IRWXU;

// Narrows an existing folder of the user's to mode 0700 when it lets anyone else in.
void narrow(const QByteArray& path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return;
    if ((info.st_mode & 07777) != ownerOnly)
        (void)::chmod(path.constData(), ownerOnly);
}

bool isOurs(const QString& name)
{
    return name == QString::fromUtf16(Constants::productWord) || name == QString::fromUtf16(Constants::bundleIdentifier);
}

}  // namespace

int make(const QString& folder)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);

    // Down from the root: each missing folder is made with mode 0700 (and set so, in case the umask
    // took more away).
    QString prefix;
    for (const QString& part : parts) {
        prefix += u'/' + part;
        const QByteArray encoded = QFile::encodeName(prefix);
        struct stat info {};
        if (::stat(encoded.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return ENOTDIR;
            continue;
        }
        if (errno != ENOENT)
            return errno;
        if (::mkdir(encoded.constData(), ownerOnly) != 0) {
            if (errno != EEXIST)
                return errno;
            continue;  // made by someone else just now
        }
        (void)::chmod(encoded.constData(), ownerOnly);
    }

    // Up from the folder: itself, and the folders above it up to the nearest one of ours. Without
    // one, nothing that was there before is narrowed.
    qsizetype ours = -1;
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (isOurs(parts[i])) {
            ours = i;
            break;
        }
    }
    for (qsizetype i = parts.size() - 1; ours >= 0 && i >= ours; --i)
        narrow(QFile::encodeName(u'/' + parts.mid(0, i + 1).join(u'/')));
    return 0;
}

}  // namespace OwnerOnlyFolder
