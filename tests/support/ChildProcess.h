#pragma once

#include "support/ProcessHandle.h"

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace TestSupport {

// A helper program that a test runs, started with fork and exec. Qt starts a child with a
// vfork-style clone, after which a ThreadSanitizer build no longer tracks the locks that the
// starting thread takes: started on a test's thread, every later test of the program would be
// reported. This class offers the part of QProcess's interface that the tests use (the same names,
// and QProcess's enums), so a test talks to its child the way it would through QProcess: lines on
// standard output, writes to standard input, signals, waits with a limit. The waits wait on the
// child's pipes and on the process itself (a pidfd), never for a fixed time, and run no event loop.
class ChildProcess {
public:
    ChildProcess() = default;
    // Kills a child still running and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Before start: the child's whole environment (the test's own by default), its working folder
    // (the test's by default), where its standard error goes (SeparateChannels keeps it for
    // readAllStandardError, MergedChannels puts it in standard output, ForwardedErrorChannel and
    // ForwardedChannels pass it to the test's own; SeparateChannels by default) and a file that
    // takes its standard output instead of the pipe (QProcess::nullDevice() drops it).
    void setProcessEnvironment(const QProcessEnvironment& environment);
    void setWorkingDirectory(const QString& folder);
    void setProcessChannelMode(QProcess::ProcessChannelMode mode);
    void setStandardOutputFile(const QString& path);
    // Before start: the kernel ends the child (SIGKILL) when the thread that starts it ends, the test
    // program ending in any way included (a crash, ctest's SIGKILL at its time limit), so a helper
    // daemon never outlives its test. The program it runs keeps that through exec, unless it is a
    // set-user-ID program.
    void setEndsWithParent(bool ends) { m_endsWithParent = ends; }

    // Starts `program` (a path, or a name looked up on PATH) with `arguments`; false with
    // errorString() when it could not be started (not found, not executable, already started).
    bool start(const QString& program, const QStringList& arguments);
    // Whether the last start started the child; there is nothing to wait for after start.
    bool waitForStarted(int msecs = 30000) const;
    QString errorString() const { return m_error; }
    qint64 processId() const { return m_pid; }

    // Running until the child has ended and been reaped; asking reaps a child that has ended.
    QProcess::ProcessState state();

    // Standard output, as far as it has been read from the pipe (the waits read it).
    bool canReadLine() const;
    QByteArray readLine();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    // Waits until more standard output arrives; false when none comes within `msecs`, or the child
    // ended and closed its standard output first.
    bool waitForReadyRead(int msecs = 30000);
    // Waits until the child ends; false when it still runs after `msecs`. Reads its pipes while it
    // waits, so a child that writes much never blocks on a full pipe.
    bool waitForFinished(int msecs = 30000);

    // Writes all of `data` to the child's standard input; -1 when the child no longer reads it.
    qint64 write(const QByteArray& data);
    void closeWriteChannel();

    // Sends SIGTERM, SIGKILL or `signalNumber` to a running child.
    void terminate();
    void kill();
    bool signal(int signalNumber);

    // After the child ended: its exit code, and whether a signal ended it (CrashExit).
    int exitCode() const { return m_exitCode; }
    QProcess::ExitStatus exitStatus() const { return m_exitStatus; }

private:
    // Reads what the pipes hold and reaps a child that ended, waiting up to `msecs` (-1 without end)
    // for any of that to happen.
    void pump(int msecs);
    void reap(bool wait);
    void closeInput();

    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QString m_workingDirectory;
    QProcess::ProcessChannelMode m_channels = QProcess::SeparateChannels;
    std::optional<QString> m_outputFile;

    pid_t m_pid = 0;
    ProcessHandle m_process;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    bool m_endsWithParent = false;
    bool m_started = false;
    bool m_running = false;
    QString m_error;
    QByteArray m_outputBuffer;
    QByteArray m_errorBuffer;
    int m_exitCode = -1;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
};

// A QProcess running `program`, for code under test that takes a running one and watches it on the
// calling thread. Qt's start (with or without a child process modifier) leaves ThreadSanitizer
// without track of the starting thread's locks, so the process is started from a thread of its own
// and then moved to the calling thread. Empty when the program could not be started.
std::unique_ptr<QProcess> startedQProcess(const QString& program, const QStringList& arguments);

}  // namespace TestSupport
