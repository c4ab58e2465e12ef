#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

// The setup log, "local-ai-setup.log" in the folder named by the bundle identifier under the data
// folder: one timestamped line per step of the local-AI setup, for a bug report. Lines are written
// in order on one background thread; the caller never waits and every file error is ignored.
namespace SetupBreadcrumbs {

// Files larger than this are deleted before the next line is appended.
inline constexpr qint64 maximumLogBytes = 131'072;

// The log file under `dataFolder` (the XDG data folder when empty); empty when no folder is known.
QString logFilePath(const QString& dataFolder = QString());

// Queues "<time> <message>\n" for the log file at `path` (the default log when empty). The time is
// the moment of the call, ISO 8601 in UTC with milliseconds and "Z".
void write(const QString& message, const QString& path = QString());

// Appends one line now: creates the folder, deletes a file larger than 131,072 bytes first.
void append(const QString& path, const QString& message, const QDateTime& at);

// Waits until every queued line is written (tests and shutdown).
void flush();

}  // namespace SetupBreadcrumbs

// Writes one line to the setup log; returns at once.
void writeSetupBreadcrumb(const QString& message);
