/*
 * Runs a child process through fork and execve behind an interface modelled on QProcess. start
 * sets up the pipes and does not return success until a report pipe has shown that no exec error
 * came back. After that, waiting for output or for the end goes through pump, which polls the
 * outputs and the process handle, moves bytes into the buffers and reaps the child once it has
 * ended. m_running stays true until that reaping, and signals are sent only while it is. No thread
 * works in the background, so output is collected only during calls. startedQProcess is separate
 * and yields a real QProcess.
 */
#include "ChildProcess.h"


#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor of -1 means closed throughout this class, so closing twice does no harm.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends what `fd` holds now to `buffer`; closes it at its end.
void drain(int& fd, QByteArray& buffer)
{
    char chunk[16384];
    // The loop ends when the pipe is empty or at its end, so the descriptor must be non-blocking.
    // On a blocking one the read after the last byte would wait for the child.
    while (fd >= 0) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            buffer.append(chunk, qsizetype(got));
        } else if (got == 0) {
            closeFd(fd);
        } else if (errno != EINTR) {
            // An empty pipe is no error and stays open for the next call. Other read errors close
            // it, so that it is not polled again.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeFd(fd);
            return;
        }
    }
}

// Milliseconds left until `deadline` for poll; -1 waits without end.
int remaining(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    // Rounded up, so 0.4 ms left gives 1. Rounded down it would give 0, which the waiting methods
    // take as time run out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A negative time means no deadline, and remaining turns that into the -1 that poll understands.
std::optional<Clock::time_point> deadlineAfter(int msecs)
{
    if (msecs < 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(msecs);
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // SIGKILL cannot be caught or ignored, so the wait that follows comes to an end and no zombie
    // is left behind.
    if (m_running) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    closeInput();
    closeFd(m_output);
    closeFd(m_errors);
    m_process.close();
}

void ChildProcess::setProcessEnvironment(const QProcessEnvironment& environment)
{
    // start hands this to execve as the child's whole environment. It is not added to that of the
    // test program.
    m_environment = environment;
}

void ChildProcess::setWorkingDirectory(const QString& folder)
{
    m_workingDirectory = folder;
}

void ChildProcess::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    m_channels = mode;
}

void ChildProcess::setStandardOutputFile(const QString& path)
{
    // With a file set, start makes no output pipe. m_output stays -1, so the reading methods have
    // nothing to return and waitForReadyRead gives false.
    m_outputFile = path;
}

bool ChildProcess::start(const QString& program, const QStringList& arguments)
{
    if (m_started) {
        m_error = QStringLiteral("the child was already started");
        return false;
    }
    // execve does no search of its own, so a bare name is looked up here, in the test program's
    // PATH. A relative path with a slash is resolved after the chdir in the child, so it counts
    // from the working directory.
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_error = QStringLiteral("%1 was not found").arg(program);
        return false;
    }

    // Everything the child needs is made before fork: between fork and exec it makes only
    // async-signal-safe calls.
    std::vector<std::string> strings;
    strings.push_back(QFile::encodeName(path).toStdString());
    for (const QString& argument : arguments)
        strings.push_back(argument.toLocal8Bit().toStdString());
    // strings holds the path, the arguments and then the variables, and this count marks the
    // border. With two arguments and three variables it is 3: entries 0 to 2 go to argv and 3 to 5
    // to envp.
    const qsizetype argumentCount = qsizetype(strings.size());
    for (const QString& variable : m_environment.toStringList())
        strings.push_back(variable.toLocal8Bit().toStdString());
    // The pointers are taken only when strings is complete. A later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (qsizetype i = 0; i < qsizetype(strings.size()); ++i)
        (i < argumentCount ? argv : envp).push_back(strings[size_t(i)].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string folder = QFile::encodeName(m_workingDirectory).toStdString();
    const std::string outputFile = m_outputFile ? QFile::encodeName(*m_outputFile).toStdString() : std::string();

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int report[2] = {-1, -1};  // the exec's errno, or its end when exec succeeds
    const bool separateErrors = m_channels == QProcess::SeparateChannels;
    // Close-on-exec removes these descriptors when the program starts, while the copies made by
    // dup2 lack the flag and stay. It also closes the report pipe on a successful exec, which is
    // how the parent learns of it.
    const bool pipes = ::pipe2(input, O_CLOEXEC) == 0 && ::pipe2(report, O_CLOEXEC) == 0 &&
                       (m_outputFile || ::pipe2(output, O_CLOEXEC) == 0) &&
                       (!separateErrors || ::pipe2(errors, O_CLOEXEC) == 0);
    const int outputFileFd = m_outputFile ? ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (!pipes || (m_outputFile && outputFileFd < 0)) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        for (int* pair : {input, output, errors, report}) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
        if (outputFileFd >= 0)
            ::close(outputFileFd);
        return false;
    }
    // When output is forwarded the child keeps the test program's standard output. The output pipe
    // is not connected and comes to its end once exec closes the writing side.
    const bool forwardOutput = m_channels == QProcess::ForwardedChannels ||
                               m_channels == QProcess::ForwardedOutputChannel;
    const bool mergeErrors = m_channels == QProcess::MergedChannels;

    const bool endsWithParent = m_endsWithParent;
    // Taken before the fork, because the child compares it with getppid: a different number means
    // that the parent has already ended and the child was given another.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A parent that ended before the request was made would never send the signal.
        if (endsWithParent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(127);
        ::dup2(input[0], STDIN_FILENO);
        // Standard output is settled before standard error, since merging copies whatever it has
        // become. An output file takes precedence over the channel mode.
        if (m_outputFile)
            ::dup2(outputFileFd, STDOUT_FILENO);
        else if (!forwardOutput)
            ::dup2(output[1], STDOUT_FILENO);
        if (separateErrors)
            ::dup2(errors[1], STDERR_FILENO);
        else if (mergeErrors)
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        // A signal the test program blocks or ignores is the child's own again.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            // Kept at once, because write may change errno. The child leaves through _exit, so it
            // neither runs the test program's exit handlers nor flushes its copied stdio buffers a
            // second time.
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    // Saved before the closes below, which may overwrite it.
    const int forkError = errno;
    m_started = true;
    ::close(input[0]);
    // The parent must give up its copies of the child's ends. While it held a writing end, the
    // outputs would never come to their end and the read of the report below would never return.
    closeFd(output[1]);
    closeFd(errors[1]);
    ::close(report[1]);
    if (outputFileFd >= 0)
        ::close(outputFileFd);
    m_input = input[1];
    m_output = output[0];
    m_errors = errors[0];
    if (pid < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(forkError));
        ::close(report[0]);
        closeInput();
        closeFd(m_output);
        closeFd(m_errors);
        return false;
    }
    m_pid = pid;
    m_running = true;
    // The child has not been reaped yet, so its number cannot have passed to another process when
    // the handle is made.
    m_process = ProcessHandle(pid);
    if (!m_process.isValid()) {
        m_error = QStringLiteral("the child could not be watched: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::kill(pid, SIGKILL);
        reap(true);
        ::close(report[0]);
        m_started = false;
        return false;
    }
    // Only the parent's reading end changes. The two ends of a pipe have separate status flags, so
    // the child's writes still block as usual.
    if (m_output >= 0)
        setNonBlocking(m_output);
    if (m_errors >= 0)
        setNonBlocking(m_errors);

    // The read waits until an errno arrives or the pipe closes. A missing program sends ENOENT as
    // one whole int and start fails; a successful exec sends nothing, so got is 0.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == ssize_t(sizeof execError)) {
        m_error = QStringLiteral("%1 could not be started: %2").arg(path, QString::fromLocal8Bit(std::strerror(execError)));
        reap(true);
        m_started = false;
        m_exitCode = -1;  // the stand-in that failed to exec was no run of the program
        return false;
    }
    return true;
}

bool ChildProcess::waitForStarted(int) const
{
    // start has already waited for the exec, so the time given is not used.
    return m_started;
}

QProcess::ProcessState ChildProcess::state()
{
    // Looks without waiting, so that a child which ended since the last call is reaped and
    // reported as not running.
    if (m_running)
        pump(0);
    return m_running ? QProcess::Running : QProcess::NotRunning;
}

bool ChildProcess::canReadLine() const
{
    // Sees only what is already buffered. A caller has to let waitForReadyRead, waitForFinished or
    // state bring in new output first.
    return m_outputBuffer.contains('\n');
}

QByteArray ChildProcess::readLine()
{
    const qsizetype end = m_outputBuffer.indexOf('\n');
    // The newline stays on the line, and a rest without one is returned as it is: "ab\ncd" gives
    // "ab\n" and then "cd". An empty buffer gives an empty result.
    const QByteArray line = end < 0 ? m_outputBuffer : m_outputBuffer.left(end + 1);
    m_outputBuffer.remove(0, line.size());
    return line;
}

QByteArray ChildProcess::readAllStandardOutput()
{
    drain(m_output, m_outputBuffer);
    return std::exchange(m_outputBuffer, {});
}

QByteArray ChildProcess::readAllStandardError()
{
    drain(m_errors, m_errorBuffer);
    return std::exchange(m_errorBuffer, {});
}

bool ChildProcess::waitForReadyRead(int msecs)
{
    const auto deadline = deadlineAfter(msecs);
    // Only growth counts as success. Bytes left unread from before do not, so a caller should
    // empty the buffer before waiting.
    const qsizetype before = m_outputBuffer.size();
    for (;;) {
        pump(remaining(deadline));
        if (m_outputBuffer.size() > before)
            return true;
        // Error output or the child's end can also wake pump. The loop goes on after error output,
        // but gives up when the output is closed, the child is gone or the time is over.
        if (m_output < 0 || !m_running || remaining(deadline) == 0)
            return false;
    }
}

bool ChildProcess::waitForFinished(int msecs)
{
    const auto deadline = deadlineAfter(msecs);
    // pump empties the outputs while it waits. Otherwise a child that filled a pipe would block in
    // its write and never end.
    while (m_running) {
        pump(remaining(deadline));
        if (m_running && remaining(deadline) == 0)
            return false;
    }
    return m_started;
}

qint64 ChildProcess::write(const QByteArray& data)
{
    if (m_input < 0)
        return -1;
    // A child that ended closes its end: the write fails with EPIPE rather than the SIGPIPE ending
    // the test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    qsizetype written = 0;
    bool broken = false;
    // The input pipe is blocking, so the call returns only when all bytes are in the pipe or the
    // write fails. Data beyond the pipe's capacity needs a child that reads meanwhile.
    while (written < data.size()) {
        const ssize_t put = ::write(m_input, data.constData() + written, size_t(data.size() - written));
        if (put >= 0) {
            written += put;
        } else if (errno != EINTR) {
            broken = true;
            break;
        }
    }
    if (broken) {
        // The failed write left a SIGPIPE pending. It is taken here with a zero timeout, because
        // restoring the old mask would otherwise deliver it.
        const timespec now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A broken pipe gives -1 even if part of the data had been written.
    return broken ? -1 : written;
}

void ChildProcess::closeWriteChannel()
{
    closeInput();
}

void ChildProcess::terminate()
{
    signal(SIGTERM);
}

void ChildProcess::kill()
{
    signal(SIGKILL);
}

bool ChildProcess::signal(int signalNumber)
{
    // A pidfd names this child even after it ended and until it is reaped, never a process that
    // took its number since.
    if (!m_running)
        return false;
    return m_process.signal(signalNumber);
}

void ChildProcess::pump(int msecs)
{
    pollfd fds[3];
    nfds_t count = 0;
    // The process handle is added last and closed descriptors are left out, so the handle, when
    // present, is always at count - 1. The check after the poll relies on this order.
    for (int fd : {m_output, m_errors, m_running ? m_process.fd() : -1}) {
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (count == 0)
        return;
    int ready;
    do {
        ready = ::poll(fds, count, msecs);
    } while (ready < 0 && errno == EINTR);
    drain(m_output, m_outputBuffer);
    drain(m_errors, m_errorBuffer);
    // A pidfd becomes readable when its process has ended, so the waiting reap returns without
    // delay.
    if (m_running && fds[count - 1].fd == m_process.fd() && (fds[count - 1].revents & POLLIN) != 0)
        reap(true);
    if (!m_running) {
        // What it wrote before it ended; a pipe that a descendant still holds stays open.
        drain(m_output, m_outputBuffer);
        drain(m_errors, m_errorBuffer);
    }
}

void ChildProcess::reap(bool wait)
{
    if (!m_running)
        return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means that the child still runs, and nothing changes.
    if (done == 0)
        return;
    // Cleared even if waitpid failed, so that the waiting loops end. The exit code and status then
    // keep their former values.
    m_running = false;
    m_process.close();
    if (done < 0)
        return;
    // A child ended by SIGKILL gives CrashExit with code 9, and one that calls exit(3) gives
    // NormalExit with code 3.
    if (WIFSIGNALED(status)) {
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = WTERMSIG(status);
    } else {
        m_exitStatus = QProcess::NormalExit;
        m_exitCode = WEXITSTATUS(status);
    }
}

void ChildProcess::closeInput()
{
    // Once the last writing end is closed, the child reads the end of its standard input.
    closeFd(m_input);
}

std::unique_ptr<QProcess> startedQProcess(const QString& program, const QStringList& arguments)
{
    // Made here and only started there: after the start the sanitizer no longer sees what the
    // starting thread orders, so that thread hands nothing back but an atomic flag, and it leaves
    // the process to this thread before it ends.
    auto process = std::make_unique<QProcess>();
    QProcess* const raw = process.get();
    QThread* const home = QThread::currentThread();
    std::atomic<bool> started = false;
    // The lambda may hold references to this function's locals, because the function waits for the
    // thread before it returns.
    const std::unique_ptr<QThread> starter(QThread::create([raw, home, &program, &arguments, &started] {
        raw->start(program, arguments);
        started = raw->waitForStarted();
        raw->moveToThread(home);
    }));
    // A QObject can be moved only by the thread it lives in. This thread therefore hands the
    // process over here, and the starter hands it back as its last step.
    process->moveToThread(starter.get());
    starter->start();
    starter->wait();
    // The process is back in this thread by now, so on failure it is destroyed where it lives.
    if (!started)
        return nullptr;
    return process;
}

}  // namespace TestSupport
