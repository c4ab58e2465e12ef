#include "system/SetupBreadcrumbs.h"

#include "support/Constants.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>

using namespace Qt::StringLiterals;

namespace SetupBreadcrumbs {
namespace {

constexpr qint64 maximumLogBytes = 131'072;

// One worker, so lines reach the file in the order they were handed over.
QThreadPool& queue()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

}  // namespace

QString logFilePath(const QString& dataFolder)
{
    const QString data = dataFolder.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             : dataFolder;
    if (data.isEmpty())
        return {};
    return QDir(data).filePath(QString::fromUtf16(Constants::bundleIdentifier) + u"/local-ai-setup.log"_s);
}

void append(const QString& path, const QString& message, const QDateTime& at)
{
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QFileInfo existing(path);
    if (existing.exists() && existing.size() > maximumLogBytes)
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = at.toUTC().toString(Qt::ISODateWithMs) + u' ' + message + u'\n';
    file.write(line.toUtf8());
}

void write(const QString& message, const QString& path)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString target = path.isEmpty() ? logFilePath() : path;
    if (target.isEmpty())
        return;
    queue().start([target, message, at] { append(target, message, at); });
}

void flush() { queue().waitForDone(); }

}  // namespace SetupBreadcrumbs

void writeSetupBreadcrumb(const QString& message) { SetupBreadcrumbs::write(message); }
