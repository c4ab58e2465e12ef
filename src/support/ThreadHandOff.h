#pragma once

#include <functional>

// Hand-offs between threads that go through Qt's queues (a queued call, a thread pool, a blocking
// call into another thread's event loop). Qt orders them with its own mutexes and atomics, which
// ThreadSanitizer cannot see when Qt is not built with it; in a ThreadSanitizer build these tell
// it the order, in any other build they cost nothing.
namespace ThreadHandOff {

#ifdef LUMARET_TSAN
// What the thread did before `release(key)` happens before what another thread does after a later
// `acquire(key)`.
void release(const void* key);
void acquire(const void* key);

// Writes made while queuing a job are Qt's own bookkeeping of its queue, ordered by Qt's locks:
// the sanitizer does not record them.
class QueueBookkeeping {
public:
    QueueBookkeeping();
    ~QueueBookkeeping();
    QueueBookkeeping(const QueueBookkeeping&) = delete;
    QueueBookkeeping& operator=(const QueueBookkeeping&) = delete;
};

// `job` wrapped so that everything the submitting thread did before submitting happens before it
// runs, and whichever thread drops it last sees what it did. Wrap and queue it while a
// QueueBookkeeping is alive: the wrapper's own copies on the way into the queue are bookkeeping.
std::function<void()> wrap(std::function<void()> job);
#else
inline void release(const void*) {}
inline void acquire(const void*) {}
class QueueBookkeeping {
public:
    QueueBookkeeping() = default;
    ~QueueBookkeeping() {}  // user-provided: a scope guard that is never read is no unused variable
    QueueBookkeeping(const QueueBookkeeping&) = delete;
    QueueBookkeeping& operator=(const QueueBookkeeping&) = delete;
};
inline std::function<void()> wrap(std::function<void()> job) { return job; }
#endif

}  // namespace ThreadHandOff
