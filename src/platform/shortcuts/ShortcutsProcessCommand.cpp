/*
 * Runs one child process per call and gathers its output until the pipe has closed and the child
 * has exited. The calling thread sits in a poll loop over a wake descriptor, the output pipe and,
 * where there is one, a process descriptor. The timers and the stop callback work on other threads
 * and reach the loop through the shared RunState and its wake descriptor. The child is reaped
 * last, after the timers have been disarmed, because they signal the process group by its number.
 */
#include "platform/shortcuts/ShortcutsProcessCommand.h"

#include "BuildPaths.h"

#include "platform/shortcuts/TimeoutFlag.h"
#include "support/AlternateSignalStack.h"
#include "support/Cancellation.h"
#include "support/ProcessHandle.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A one-shot timer on a thread of its own; destroying it before it fires cancels it.
class ThreadTimer final : public Clock::Timer {
public:
    ThreadTimer(Clock::Duration after, std::function<void()> fire)
        : m_thread([after, fire = std::move(fire)](std::stop_token token) {
            AlternateSignalStack::ensureForThisThread();
            std::mutex mutex;
            std::condition_variable_any cv;
            std::unique_lock lock(mutex);
            // The predicate is never true, so a spurious wake-up cannot fire the timer early; only
            // the full duration or a stop request ends the wait.
            cv.wait_for(lock, token, after, [] { return false; });
            if (!token.stop_requested())
                fire();
        })
    {
    }

private:
    std::jthread m_thread;  // the destructor asks it to stop and joins
};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A file descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// What the run shares with its timers.
struct RunState {
    // Guards the fields below except `flag`, which has a lock of its own, and `wakeFd`, which is
    // set before the timers start.
    std::mutex mutex;
    pid_t pid = -1;
    bool exited = false;         // the child has exited (it stays unreaped, so its group id stays ours)
    bool finished = false;       // the run is over: timers do nothing any more
    bool abandonOutput = false;  // the group was killed: stop waiting for the pipe to close
    // Its callback holds this state while the state holds the timer; run() breaks that cycle by
    // moving the timer out at its end.
    std::unique_ptr<Clock::Timer> killTimer;
    TimeoutFlag flag;
    int wakeFd = -1;

    void wake() const
    {
        // An eventfd takes writes of eight bytes; the descriptor then stays readable until the
        // loop drains it.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }
};

std::vector<QByteArray> environmentWith(const QList<QPair<QByteArray, QByteArray>>& extra)
{
    std::vector<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        // An inherited variable of the same name is left out, so the child does not get two
        // entries for one name.
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const auto& pair) { return pair.first == name; });
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto& [name, value] : extra)
        entries.push_back(name + '=' + value);
    return entries;
}

// An exit with code 3 gives 3, and an end by SIGKILL gives 9, the signal's number, so a caller
// cannot tell that from an exit with code 9.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

ShortcutsProcessCommand::ShortcutsProcessCommand() : ShortcutsProcessCommand(Options{}) {}

ShortcutsProcessCommand::ShortcutsProcessCommand(Options options) : m_options(std::move(options))
{
    if (m_options.executablePath.isEmpty())
        m_options.executablePath = defaultExecutablePath();
    if (!m_options.startTimer) {
        m_options.startTimer = [](Clock::Duration after, std::function<void()> fire) -> std::unique_ptr<Clock::Timer> {
            return std::make_unique<ThreadTimer>(after, std::move(fire));
        };
    }
}

QString ShortcutsProcessCommand::defaultExecutablePath() { return QStringLiteral(LUMARET_SHORTCUTS_COMMAND); }

bool ShortcutsProcessCommand::isExecutable() const
{
    const QFileInfo info(m_options.executablePath);
    return info.isFile() && info.isExecutable();
}

ShortcutsCommand::Outcome ShortcutsProcessCommand::run(const QStringList& arguments, std::chrono::milliseconds timeLimit,
                                                       std::stop_token token)
{
    throwIfStopRequested(token);

    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
    // copy of the write end would hold the pipe open after the command is gone.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw StartError(errnoText(errno));
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);
    Descriptor wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeFd.get() < 0)
        throw StartError(errnoText(errno));

    // The argument list goes to the program as it is: no shell, no quoting.
    const QByteArray program = QFile::encodeName(m_options.executablePath);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toUtf8());
    // The pointers lead into `argumentBytes`, which must stay alive and unchanged until the spawn
    // call returns. The same goes for `envp` and `environment`.
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = environmentWith(m_options.extraEnvironment);
    std::vector<char*> envp;
    for (QByteArray& bytes : environment)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // This comes after the two dup2 actions because it closes the write end they copy from, along
    // with everything else above standard error.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // Its own process group, so the time limit reaches everything it started; signals as a fresh
    // program expects them, whatever this process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid) reaches
    // the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted here.
    const int spawnError = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        throw StartError(errnoText(spawnError));
    // While this process kept its own write end open, the read end would never report the end of
    // the output.
    writeEnd.reset();
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    const ProcessHandle exitHandle(pid);

    auto state = std::make_shared<RunState>();
    state->pid = pid;
    state->wakeFd = wakeFd.get();

    // The time limit: a command still running is asked to stop, its group is killed after the grace
    // period. A command that exited but left children holding the pipe gets the same, so the wait for
    // the pipe always ends.
    const auto grace = m_options.terminationGrace;
    const StartTimer startTimer = m_options.startTimer;
    std::unique_ptr<Clock::Timer> limitTimer = startTimer(timeLimit, [state, grace, startTimer] {
        std::unique_lock lock(state->mutex);
        if (state->finished)
            return;
        // The flag marks only a command still running. If it exited after 1 s and a child of it
        // holds the pipe until a 5 s limit, the group gets SIGTERM but the outcome reports no
        // timeout.
        if (!state->exited)
            state->flag.markFired();
        ::kill(-state->pid, SIGTERM);
        // The timer is started without the lock, since its callback takes the same mutex and a
        // StartTimer may call it on any thread.
        lock.unlock();
        auto killTimer = startTimer(grace, [state] {
            const std::lock_guard killLock(state->mutex);
            if (state->finished)
                return;
            ::kill(-state->pid, SIGKILL);
            // A process that moved to another group survives the kill and may still hold the pipe,
            // so the loop is told to stop waiting for it.
            state->abandonOutput = true;
            state->wake();
        });
        lock.lock();
        // The run may have ended while the lock was free. Storing the timer then would leave it in
        // a state that nobody empties any more.
        if (state->finished) {
            lock.unlock();
            return;  // killTimer is dropped here, outside the lock
        }
        state->killTimer = std::move(killTimer);
    });
    // Only wakes the loop, which does the killing itself. With a token that fired meanwhile, the
    // callback runs right here and the first poll returns at once.
    std::stop_callback onStop(token, [state] {
        const std::lock_guard lock(state->mutex);
        if (!state->finished)
            state->wake();
    });

    QByteArray output;
    bool outputOpen = true;
    bool exited = false;
    bool cancelled = false;
    char buffer[65536];
    while (outputOpen || !exited) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd.get(), POLLIN, 0};
        const int pipeIndex = outputOpen ? int(count) : -1;
        if (outputOpen)
            fds[count++] = {readEnd.get(), POLLIN, 0};
        const int exitIndex = (!exited && exitHandle.fd() >= 0) ? int(count) : -1;
        if (exitIndex >= 0)
            fds[count++] = {exitHandle.fd(), POLLIN, 0};
        // Without a process descriptor the exit is looked for every 50 ms.
        const int timeout = (!exited && exitHandle.fd() < 0) ? 50 : -1;
        // An interrupted poll goes on with the events at their initial 0, so that turn handles no
        // descriptor.
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            std::uint64_t ignored;
            [[maybe_unused]] const auto drained = ::read(wakeFd.get(), &ignored, sizeof ignored);
        }
        if (token.stop_requested()) {
            ::kill(-pid, SIGKILL);
            cancelled = true;
            break;
        }
        if (pipeIndex >= 0 && fds[pipeIndex].revents) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n > 0) {
                // With a limit of 1048576 and 1048000 bytes kept, a read of 1000 bytes adds 576
                // and drops the rest. Reading goes on, so the child does not block on a full pipe.
                const qsizetype room = m_options.outputLimit - output.size();
                if (room > 0)
                    output.append(buffer, std::min<qsizetype>(room, n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                outputOpen = false;
            }
        }
        const bool exitSeen = exitIndex >= 0 ? (fds[exitIndex].revents != 0) : false;
        if (!exited && (exitSeen || exitHandle.fd() < 0)) {
            siginfo_t info{};
            // WNOWAIT leaves the child unreaped, so its pid cannot be reused while a timer may
            // still signal the group. With WNOHANG a running child also gives 0, but leaves si_pid
            // at 0.
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                exited = true;
                const std::lock_guard lock(state->mutex);
                state->exited = true;
            }
        }
        {
            const std::lock_guard lock(state->mutex);
            if (state->abandonOutput)
                outputOpen = false;
        }
    }

    // The timer is taken out under the lock but destroyed outside it: destroying a ThreadTimer
    // joins its thread, which may be waiting for this mutex.
    std::unique_ptr<Clock::Timer> killTimer;
    {
        const std::lock_guard lock(state->mutex);
        state->finished = true;
        killTimer = std::move(state->killTimer);
    }
    limitTimer.reset();
    killTimer.reset();

    if (!exited)
        ::kill(-pid, SIGKILL);  // the wait above broke off; nothing may outlive the run
    int waitStatus = 0;
    // Reaping frees the pid, so it must follow `finished`, after which no timer sends a signal.
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // Thrown only now, so that a cancelled run leaves no zombie behind.
    if (cancelled)
        throw CancelledError();

    Outcome outcome;
    outcome.exitStatus = statusOf(waitStatus);
    outcome.output = std::move(output);
    outcome.stoppedAtTimeLimit = state->flag.fired();
    return outcome;
}
