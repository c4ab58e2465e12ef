#pragma once

#include "support/Cancellation.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <variant>

// Hops from a worker to the main thread and back. A worker that needs the main thread (an
// approval, a memory write) posts a call there and waits for its answer together with its stop
// token, so stopping the work always ends the wait.
namespace MainThread {

bool isCurrent();
// Queues `fn` on the main thread. Dropped when the application object is gone.
void post(std::function<void()> fn);

namespace detail {
template <typename R>
struct ReplyState {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    bool stopped = false;         // the waiter's stop came first; no answer counts
    std::stop_source waiterGone;  // triggered when the waiter stopped waiting

    void settle(std::optional<Stored> v, std::exception_ptr e)
    {
        {
            const std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            value = std::move(v);
            error = std::move(e);
        }
        answered.notify_all();
    }

    // The waiter's stop ends the wait unless an answer already came.
    void stop()
    {
        {
            const std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            stopped = true;
        }
        answered.notify_all();
    }

    bool wasStopped()
    {
        const std::lock_guard lock(mutex);
        return stopped;
    }
};

// Ends the wait with an error when every copy of the reply handle is gone unanswered.
template <typename R>
struct ReplyGuard {
    explicit ReplyGuard(std::shared_ptr<ReplyState<R>> s) : state(std::move(s)) {}
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    std::shared_ptr<ReplyState<R>> state;
    ~ReplyGuard()
    {
        state->settle(std::nullopt, std::make_exception_ptr(std::logic_error("the main thread never answered")));
    }
};
}  // namespace detail

// The main thread's handle for answering a waiting worker, now or later. Copies share one answer;
// the first answer counts.
template <typename R>
class Reply {
public:
    template <typename V = R>
        requires(!std::is_void_v<V>)
    void resolve(V value) const
    {
        m_guard->state->settle(std::move(value), nullptr);
    }
    template <typename V = R>
        requires std::is_void_v<V>
    void resolve() const
    {
        m_guard->state->settle(std::monostate{}, nullptr);
    }
    void fail(std::exception_ptr error) const { m_guard->state->settle(std::nullopt, std::move(error)); }

    // Triggered when the worker stopped waiting: the answer is no longer needed.
    std::stop_token waiterGone() const { return m_guard->state->waiterGone.get_token(); }

private:
    template <typename T, typename Begin>
    friend T await(Begin begin, std::stop_token token);
    explicit Reply(std::shared_ptr<detail::ReplyState<R>> state)
        : m_guard(std::make_shared<detail::ReplyGuard<R>>(std::move(state)))
    {
    }
    std::shared_ptr<detail::ReplyGuard<R>> m_guard;
};

// Runs `begin(reply)` on the main thread and waits, on the calling worker, until the main thread
// answers through `reply` or `token` fires (CancelledError). Must not be called on the main thread.
// Whichever comes first counts: a stop requested before the call is posted means `begin` never runs,
// and a stop requested before the answer means the answer is not used, even when the worker only
// wakes after both.
template <typename R, typename Begin>
R await(Begin begin, std::stop_token token)
{
    if (isCurrent())
        throw std::logic_error("MainThread::await called on the main thread");
    throwIfStopRequested(token);
    auto state = std::make_shared<detail::ReplyState<R>>();
    // Runs at once when the stop came between the check above and here. Declared before the lock
    // below, so that the lock is let go before this waits out a callback running on another thread.
    const std::stop_callback onStop(token, [state] { state->stop(); });
    post([state, begin = std::move(begin)]() mutable {
        if (state->waiterGone.stop_requested() || state->wasStopped())
            return;  // the worker already gave up; do not start what nobody waits for
        begin(Reply<R>(state));
    });
    std::unique_lock lock(state->mutex);
    state->answered.wait(lock, [&] { return state->done; });
    if (state->stopped) {
        lock.unlock();
        state->waiterGone.request_stop();
        throw CancelledError();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>)
        return std::move(*state->value);
}

// Runs `fn` on the main thread and returns its result (or rethrows its exception) on the calling
// thread. On the main thread itself it runs at once. Throws CancelledError when `token` fires first;
// `fn` then does not run if it had not started.
template <typename Fn>
auto call(Fn fn, std::stop_token token) -> std::invoke_result_t<Fn>
{
    using R = std::invoke_result_t<Fn>;
    if (isCurrent()) {
        throwIfStopRequested(token);
        return fn();
    }
    return await<R>(
        [fn = std::move(fn)](Reply<R> reply) mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    reply.resolve();
                } else {
                    reply.resolve(fn());
                }
            } catch (...) {
                reply.fail(std::current_exception());
            }
        },
        std::move(token));
}

}  // namespace MainThread
