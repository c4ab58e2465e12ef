#pragma once

#include <chrono>

#include <sys/types.h>

// The kernel's handle on a process (a pidfd). It names the process it was opened on for as long as
// it is held, even once that process has ended and its number has been given to another, so a
// signal sent through it never reaches a process that merely took the number. It turns readable
// when the process ends, so its end can be waited for among other descriptors.
class ProcessHandle {
public:
    ProcessHandle() = default;
    // A handle on the process `pid`; not valid when there is no such process (errno says why).
    explicit ProcessHandle(pid_t pid);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool isValid() const { return m_fd >= 0; }
    pid_t pid() const { return m_pid; }
    // The descriptor, to poll with others; -1 when not valid.
    int fd() const { return m_fd; }

    // Sends `signalNumber` to the process; whether it was sent (not once the process was reaped).
    bool signal(int signalNumber) const;
    // Waits up to `limit` for the process to end (zero: only looks); whether it has ended.
    bool waitForEnd(std::chrono::milliseconds limit) const;
    bool hasEnded() const { return waitForEnd(std::chrono::milliseconds(0)); }

    // Lets the handle go; the handle is no longer valid.
    void close();

private:
    pid_t m_pid = 0;
    int m_fd = -1;
};
