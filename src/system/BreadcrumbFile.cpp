#include "system/BreadcrumbFile.h"

#include "support/AlternateSignalStack.h"
#include "support/Constants.h"
#include "support/ThreadHandOff.h"
#include "support/OwnerOnlyFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>

namespace BreadcrumbFile {

QString logPath(const QString& dataFolder, const QString& fileName)
{
    const QString data = dataFolder.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : dataFolder;
    if (data.isEmpty())
        return {};
    return QDir(data).filePath(QString::fromUtf16(Constants::bundleIdentifier) + u'/' + fileName);
}

void appendLine(const QString& path, const QString& line, qint64 maximumBytes)
{
    if (path.isEmpty())
        return;
    OwnerOnlyFolder::make(QFileInfo(path).absolutePath());
    const QFileInfo existing(path);
    if (existing.exists() && existing.size() > maximumBytes)
        QFile::remove(path);
    // The lines tell what the user did and where their files are: readable by the user alone, as
    // the folder is.
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly))
        return;
    // A file left by an earlier version or by hand keeps its mode when opened: narrow it.
    file.setPermissions(ownerOnly);
    file.write(line.toUtf8());
}

struct SerialQueue::Private {
    QThreadPool pool;
};

SerialQueue::SerialQueue() : m_private(std::make_unique<Private>())
{
    // One worker, so jobs run in submission order; it never expires, so the order holds across
    // pauses too.
    m_private->pool.setMaxThreadCount(1);
    m_private->pool.setExpiryTimeout(-1);
    m_private->pool.setThreadPriority(QThread::LowPriority);
}

SerialQueue::~SerialQueue() { m_private->pool.waitForDone(); }

void SerialQueue::submit(std::function<void()> job)
{
    // The pool hands the job to its thread through Qt's own locks.
    const ThreadHandOff::QueueBookkeeping bookkeeping;
    m_private->pool.start([handed = ThreadHandOff::wrap(std::move(job))] {
        // The pool's one thread is made by Qt: it gets its alternate signal stack with its first job.
        AlternateSignalStack::ensureForThisThread();
        handed();
    });
}

void SerialQueue::waitForDone() { m_private->pool.waitForDone(); }

}  // namespace BreadcrumbFile
