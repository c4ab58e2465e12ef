#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace TestSupport {

// Holds a worker at a point until the test lets it go: the worker enters and waits; the test sees
// that it entered, does what it tests meanwhile, and opens the gate. Once open, it stays open.
class WorkerGate {
public:
    void enterAndWait()
    {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool entered()
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// What a test learns about the life of an object that a worker calls into while its owner goes.
struct ObjectLife {
    std::atomic<int> callsInside = 0;
    std::atomic<bool> destroyed = false;
    std::atomic<bool> destroyedDuringACall = false;
    std::atomic<bool> destroyedOnMainThread = false;
};

}  // namespace TestSupport
