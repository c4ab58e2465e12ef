#pragma once

#include "support/Cancellation.h"
#include "support/MainThread.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

// The outcome of a task: its value, or the exception that ended it (CancelledError when stopped).
template <typename R>
class TaskOutcome {
public:
    static TaskOutcome success(R value) { TaskOutcome o; o.m_value.emplace(std::move(value)); return o; }
    static TaskOutcome failure(std::exception_ptr error) { TaskOutcome o; o.m_error = std::move(error); return o; }

    bool succeeded() const { return m_value.has_value(); }
    bool wasCancelled() const { return isCancellation(m_error); }
    std::exception_ptr error() const { return m_error; }
    // The value; rethrows the task's exception when it failed.
    R& value()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }

private:
    std::optional<R> m_value;
    std::exception_ptr m_error;
};

template <>
class TaskOutcome<void> {
public:
    static TaskOutcome success() { return TaskOutcome(); }
    static TaskOutcome failure(std::exception_ptr error) { TaskOutcome o; o.m_error = std::move(error); return o; }
    bool succeeded() const { return !m_error; }
    bool wasCancelled() const { return isCancellation(m_error); }
    std::exception_ptr error() const { return m_error; }
    void value() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    std::exception_ptr m_error;
};

namespace TaskDetail {
// Counts running workers so that shutdown can stop them all and wait, with a bound.
struct Registration;
std::shared_ptr<Registration> enter(std::stop_source source);
void leave(const std::shared_ptr<Registration>& registration);
void startThread(std::function<void()> body);
}  // namespace TaskDetail

// A unit of long work on a worker thread. The work receives a std::stop_token; its outcome is
// delivered on the main thread to `done`, unless `receiver` was destroyed in the meantime (the
// owner is held weakly). Stopping is cooperative: cancel() triggers the token.
class Task {
public:
    Task() = default;

    template <typename Work, typename Done>
    static Task start(QObject* receiver, Work work, Done done)
    {
        using R = std::invoke_result_t<Work, std::stop_token>;
        std::stop_source source;
        Task task;
        task.m_source = source;
        task.m_finished = std::make_shared<std::atomic<bool>>(false);

        auto registration = TaskDetail::enter(source);
        // The worker only carries the delivery to the main thread and never touches the owner's
        // weak pointer or `done` itself: both belong to the main thread, which may delete the owner
        // while the work runs.
        auto delivery = std::make_shared<Delivery<R, Done>>(receiver, std::move(done), task.m_finished);
        TaskDetail::startThread([work = std::move(work), delivery = std::move(delivery), source,
                                 registration]() mutable {
            // The work, and whatever it holds, is let go before the main thread hears of the
            // outcome: once it has, the owner may tear down what the work's last reference would
            // otherwise still be destroying here.
            std::optional<Work> job(std::move(work));
            auto outcome = std::make_shared<TaskOutcome<R>>(run<R>(*job, source.get_token()));
            job.reset();
            MainThread::post([delivery = std::move(delivery), outcome] { delivery->deliver(std::move(*outcome)); });
            TaskDetail::leave(registration);
        });
        return task;
    }

    // Starts work whose outcome nobody waits for.
    template <typename Work>
    static Task detach(Work work)
    {
        using R = std::invoke_result_t<Work, std::stop_token>;
        return start(nullptr, std::move(work), [](TaskOutcome<R>) {});
    }

    void cancel() { m_source.request_stop(); }
    std::stop_token stopToken() const { return m_source.get_token(); }
    bool isValid() const { return m_finished != nullptr; }
    // True once the outcome reached the main thread.
    bool isFinished() const { return m_finished && m_finished->load(); }

    // Stops every running task and waits up to `limit` for their workers to end. Returns true when
    // all ended. Called once at shutdown, on the main thread.
    static bool stopAllAndWait(std::chrono::milliseconds limit);
    static int runningCount();

private:
    // What the main thread does with a task's outcome.
    template <typename R, typename Done>
    struct Delivery {
        Delivery(QObject* receiver, Done d, std::shared_ptr<std::atomic<bool>> f)
            : owner(receiver), done(std::move(d)), finished(std::move(f))
        {
        }
        void deliver(TaskOutcome<R> outcome)
        {
            finished->store(true);
            if (owner)
                done(std::move(outcome));
        }
        QPointer<QObject> owner;
        Done done;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    template <typename R, typename Work>
    static TaskOutcome<R> run(Work& work, std::stop_token token)
    {
        try {
            if constexpr (std::is_void_v<R>) {
                work(token);
                return TaskOutcome<R>::success();
            } else {
                return TaskOutcome<R>::success(work(token));
            }
        } catch (...) {
            return TaskOutcome<R>::failure(std::current_exception());
        }
    }

    std::stop_source m_source{std::nostopstate};
    std::shared_ptr<std::atomic<bool>> m_finished;
};
