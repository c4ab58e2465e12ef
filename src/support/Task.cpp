/*
 * Keeps the process-wide list of running workers: enter() adds an entry holding the worker's stop
 * source, leave() takes it out and wakes whoever waits for the list to empty. One mutex guards the
 * list. Threads are detached, so shutdown learns from this list, not from a join, that the work is
 * over.
 */
#include "support/Task.h"

#include "support/AlternateSignalStack.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace TaskDetail {

struct Registration {
    std::stop_source source;
};

namespace {
struct Registry {
    std::mutex mutex;
    std::condition_variable allDone;
    std::list<std::shared_ptr<Registration>> running;
};
Registry& registry()
{
    static Registry* r = new Registry();  // outlives static destruction; workers may still leave
    return *r;
}
}  // namespace

std::shared_ptr<Registration> enter(std::stop_source source)
{
    auto registration = std::make_shared<Registration>(Registration{std::move(source)});
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.running.push_back(registration);
    return registration;
}

void leave(const std::shared_ptr<Registration>& registration)
{
    Registry& r = registry();
    {
        const std::lock_guard lock(r.mutex);
        r.running.remove(registration);
    }
    r.allDone.notify_all();
}

void startThread(std::function<void()> body)
{
    std::thread([body = std::move(body)] {
        AlternateSignalStack::ensureForThisThread();
        body();
    }).detach();
}

}  // namespace TaskDetail

bool Task::stopAllAndWait(std::chrono::milliseconds limit)
{
    TaskDetail::Registry& r = TaskDetail::registry();
    std::unique_lock lock(r.mutex);
    // Stop callbacks run inside request_stop(), here with the mutex held, so one that starts a
    // task or calls runningCount() would deadlock.
    for (auto& registration : r.running)
        registration->source.request_stop();
    // The wait gives up the mutex, without which no worker could leave.
    return r.allDone.wait_for(lock, limit, [&] { return r.running.empty(); });
}

int Task::runningCount()
{
    TaskDetail::Registry& r = TaskDetail::registry();
    const std::lock_guard lock(r.mutex);
    return int(r.running.size());
}
