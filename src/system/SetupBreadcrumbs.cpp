#include "system/SetupBreadcrumbs.h"

#include "support/Constants.h"
#include "system/BreadcrumbFile.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace SetupBreadcrumbs {
namespace {

// Its own serial queue ("setup-breadcrumbs"), so lines reach the file in the order they were
// handed over and never wait behind the voice log.
BreadcrumbFile::SerialQueue& queue()
{
    static auto* setupQueue = new BreadcrumbFile::SerialQueue;
    return *setupQueue;
}

}  // namespace

QString logFilePath(const QString& dataFolder)
{
    return BreadcrumbFile::logPath(dataFolder, u"local-ai-setup.log"_s);
}

void append(const QString& path, const QString& message, const QDateTime& at)
{
    BreadcrumbFile::appendLine(path, at.toUTC().toString(Qt::ISODateWithMs) + u' ' + message + u'\n',
                               maximumLogBytes);
}

void write(const QString& message, const QString& path)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString target = path.isEmpty() ? logFilePath() : path;
    if (target.isEmpty())
        return;
    queue().submit([target, message, at] { append(target, message, at); });
}

void flush() { queue().waitForDone(); }

}  // namespace SetupBreadcrumbs

void writeSetupBreadcrumb(const QString& message) { SetupBreadcrumbs::write(message); }
