/*
 * Works on a process through its pidfd, which is opened in the constructor and closed in close()
 * or the destructor. A descriptor of -1 marks an empty handle: signalling and waiting then answer
 * false without a system call. A move hands the descriptor over and empties the source, so the
 * number is never closed twice.
 */
#include "support/ProcessHandle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// The calls are made directly: this C library's header declares their wrappers without C linkage.
ProcessHandle::ProcessHandle(pid_t pid) : m_pid(pid), m_fd(pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_fd(std::exchange(other.m_fd, -1))
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        close();
        m_pid = std::exchange(other.m_pid, 0);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool ProcessHandle::signal(int signalNumber) const
{
    return m_fd >= 0 && ::syscall(SYS_pidfd_send_signal, m_fd, signalNumber, nullptr, 0) == 0;
}

bool ProcessHandle::waitForEnd(std::chrono::milliseconds limit) const
{
    if (m_fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew on each turn, so a poll broken off by a signal goes on with the time
        // left.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{m_fd, POLLIN, 0};
        // A passed deadline counts as 0, since poll takes a negative timeout as waiting without
        // end.
        const int ready = ::poll(&watched, 1, int(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void ProcessHandle::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
