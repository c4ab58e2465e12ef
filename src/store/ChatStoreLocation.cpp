#include "store/ChatStoreLocation.h"

#include "support/Constants.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace ChatStoreLocation {

QString applicationSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString storeURL(const QString& applicationSupport)
{
    const QString product = QString::fromUtf16(Constants::productWord);
    return QDir(applicationSupport).filePath(product + u'/' + product + u".store"_s);
}

QStringList storeFileURLs(const QString& storeFile)
{
    return {storeFile, storeFile + u"-wal"_s, storeFile + u"-shm"_s, storeFile + u"-journal"_s};
}

void secureStoreFiles(const QString& storeFile)
{
    QFile::setPermissions(QFileInfo(storeFile).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& file : storeFileURLs(storeFile)) {
        if (QFileInfo::exists(file))
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace ChatStoreLocation
