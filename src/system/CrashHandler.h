#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

// The application's own crash handler. Installed once, early at start, it catches the signals of a
// crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate signal stack, writes a short
// report with the signal and a backtrace into a file of its own in the reports folder, then lets the
// process die with the same signal as it would have without the handler. The crash-report review
// offers that file at the next start.
//
// Everything that can be prepared is prepared at installation: the folder, the report's file name
// (unique for this run), its first lines and the backtrace machinery. At the crash the handler only
// opens the file (exclusively, mode 0600), formats numbers itself and writes with write(2): no
// allocation, no locks, no Qt. A run that does not crash leaves no file behind.
class CrashHandler final {
public:
    CrashHandler() = delete;

    // The folder the handler writes to and the review reads: "Zaravel/CrashReports" in the
    // application's data folder (`applicationSupport`, or the user's data folder when empty).
    static QString reportsDirectory(const QString& applicationSupport = {});

    // The report's file name for a run started at `startedAt` with process id `processId`:
    // "Zaravel-" + the UTC time as yyyy-MM-dd-HHmmss-zzz + "-" + the id + ".ips".
    static QString reportFileName(const QDateTime& startedAt, qint64 processId);

    // Installs the handler for this process, writing to `reportsDirectory` (created with mode 0700
    // when missing). `applicationVersion` goes into the report's heading. Returns false, leaving the
    // signals as they were, when the folder cannot be made or the path is too long. Installing again
    // replaces the folder and file name. Main thread, before other threads start.
    static bool install(const QString& reportsDirectory, const QString& applicationVersion);

    // The report this run would write at a crash; empty before install.
    static QString reportPath();
};
