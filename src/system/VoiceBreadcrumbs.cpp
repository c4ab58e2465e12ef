/*
 * Turns a message into a line stamped with the local time of day and hands it to a serial queue
 * that appends it to the voice log. write() takes the time and formats the line before queueing,
 * so a delay in the queue does not shift the stamp.
 */
#include "system/VoiceBreadcrumbs.h"

#include "support/Constants.h"
#include "system/BreadcrumbFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimeZone>

using namespace Qt::StringLiterals;

namespace VoiceBreadcrumbs {
namespace {

constexpr qint64 secondsPerDay = 86'400;

// Its own serial queue ("voice-breadcrumbs"), apart from the setup log's.
BreadcrumbFile::SerialQueue& queue()
{
    // Allocated once and never deleted, so no static destructor can end the queue while late
    // callers still use it.
    static auto* voiceQueue = new BreadcrumbFile::SerialQueue;
    return *voiceQueue;
}

// The remainder that is never negative, for times before 1970 and offsets west of UTC.
qint64 positiveModulo(qint64 value, qint64 divisor)
{
    // In C++ the remainder takes the sign of the dividend: -1 % 1000 is -1, which becomes 999
    // here.
    const qint64 remainder = value % divisor;
    return remainder < 0 ? remainder + divisor : remainder;
}

}  // namespace

QString logFilePath(const QString& dataFolder)
{
    return BreadcrumbFile::logPath(dataFolder, u"voice-debug.log"_s);
}

QString line(const QString& message, qint64 millisecondsSinceEpoch, int utcOffsetSeconds)
{
    const qint64 milliseconds = positiveModulo(millisecondsSinceEpoch, 1000);
    // Taking the milliseconds off first makes the division exact: -1 ms gives 999 and second -1,
    // shown as 23:59:59.999 at offset 0.
    const qint64 utcSeconds = (millisecondsSinceEpoch - milliseconds) / 1000;
    // Second 3600 with offset -7200 gives -3600, which wraps to 82800, or 23:00:00.
    const qint64 localSeconds = positiveModulo(positiveModulo(utcSeconds, secondsPerDay) + utcOffsetSeconds, secondsPerDay);
    return QString::asprintf("%02d:%02d:%02d.%03d ", int(localSeconds / 3600), int(localSeconds / 60 % 60),
                             int(localSeconds % 60), int(milliseconds))
           + message + u'\n';
}

void write(const QString& message, const QString& path)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int offset = QTimeZone::systemTimeZone().offsetFromUtc(now);
    const QString target = path.isEmpty() ? logFilePath() : path;
    if (target.isEmpty())
        return;
    const QString finished = line(message, now.toMSecsSinceEpoch(), offset);
    queue().submit([target, finished] { BreadcrumbFile::appendLine(target, finished, maximumLogBytes); });
}

void flush() { queue().waitForDone(); }

}  // namespace VoiceBreadcrumbs

void writeVoiceBreadcrumb(const QString& message) { VoiceBreadcrumbs::write(message); }
