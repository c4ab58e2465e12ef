// The runtime archive reader: any bytes are unpacked or refused. An unpacked archive leaves only
// regular files, folders and links inside its folder, no file with a special mode bit and no link
// that leads out of it; a refused one leaves nothing at all, and nothing is ever written beside the
// folder.

#include "FuzzSupport.h"

#include "localai/RuntimeArchive.h"
#include "support/Cancellation.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

bool isInside(const QString& root, const QString& path)
{
    return path == root || path.startsWith(root + u'/');
}

void checkUnpacked(const QString& root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        FUZZ_CHECK(::lstat(QFile::encodeName(path).constData(), &status) == 0);
        const mode_t type = status.st_mode & S_IFMT;
        FUZZ_CHECK(type == S_IFREG || type == S_IFDIR || type == S_IFLNK);
        if (type == S_IFLNK) {
            // A link that leads somewhere leads to a place inside; one that leads nowhere is harmless.
            const QString target = QFileInfo(path).canonicalFilePath();
            FUZZ_CHECK(target.isEmpty() || isInside(root, target));
            continue;
        }
        FUZZ_CHECK((status.st_mode & 07000) == 0);
        FUZZ_CHECK((status.st_mode & 0777) == 0755 || (type == S_IFREG && (status.st_mode & 0777) == 0644));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::setUpProcess();
    QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    const QString archive = QDir(root).filePath(u"input.tar"_s);
    {
        QFile file(archive);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    const QString destination = QDir(root).filePath(u"out"_s);
    bool unpacked = false;
    try {
        RuntimeArchive::extract(archive, destination, {}, {.maximumBytes = 8LL << 20, .maximumEntries = 2000});
        unpacked = true;
    } catch (const RuntimeArchive::Error&) {
    }
    const QStringList beside =
        QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (unpacked) {
        FUZZ_CHECK((beside == QStringList{u"input.tar"_s, u"out"_s}));
        checkUnpacked(destination);
    } else {
        FUZZ_CHECK(beside == QStringList{u"input.tar"_s});
    }
    return 0;
}
