#pragma once

#include <mutex>

// Shared by one command run and its time-limit timer: the timer sets it when it asked a still
// running command to stop; the run reads it after the command has exited.
class TimeoutFlag final {
public:
    void markFired()
    {
        const std::lock_guard lock(m_lock);
        m_fired = true;
    }
    bool fired() const
    {
        const std::lock_guard lock(m_lock);
        return m_fired;
    }

private:
    mutable std::mutex m_lock;
    bool m_fired = false;
};
