#pragma once

#include <QtCore/QString>

// The voice log, "voice-debug.log" in the folder named by the bundle identifier under the data
// folder: one line per step of voice input ("HH:MM:SS.mmm <message>", local time of day), for a
// bug report. The line takes its time on the caller's thread; the append runs on the voice log's
// own background queue, in submission order. Every file error is ignored.
namespace VoiceBreadcrumbs {

// Files larger than this are deleted before the next line is appended.
inline constexpr qint64 maximumLogBytes = 262'144;

// The log file under `dataFolder` (the XDG data folder when empty); empty when no folder is known.
QString logFilePath(const QString& dataFolder = QString());

// The finished line for `message` written at `millisecondsSinceEpoch`, in a time zone that is
// `utcOffsetSeconds` ahead of UTC: "%02d:%02d:%02d.%03d <message>\n".
QString line(const QString& message, qint64 millisecondsSinceEpoch, int utcOffsetSeconds);

// Builds the line from the current time in the system's time zone and queues its append to the
// log file at `path` (the default log when empty). Callable from any thread; returns at once.
void write(const QString& message, const QString& path = QString());

// Waits until every queued line is written (tests and shutdown).
void flush();

}  // namespace VoiceBreadcrumbs

// Writes one line to the voice log; callable from any thread, returns at once.
void writeVoiceBreadcrumb(const QString& message);
