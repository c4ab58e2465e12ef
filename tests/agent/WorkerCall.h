#pragma once

#include "support/EventLoop.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

namespace DesktopTest {

// Runs `work` on a thread of its own, as a chat turn's worker would, while the main thread keeps
// processing events; returns its result or rethrows its exception.
template <typename Work>
auto onWorker(Work work) -> std::invoke_result_t<Work>
{
    using R = std::invoke_result_t<Work>;
    std::atomic<bool> done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::thread worker([&] {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                value = true;
            } else {
                value = work();
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    TestSupport::processEventsUntil([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        return std::move(*value);
}

// Work started on its own thread that the test collects later.
template <typename R>
class Pending {
public:
    template <typename Work>
    explicit Pending(Work work)
        : m_thread([this, work = std::move(work)]() mutable {
            try {
                m_value = work();
            } catch (...) {
                m_error = std::current_exception();
            }
            m_done = true;
        })
    {
    }
    ~Pending()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool isDone() const { return m_done.load(); }
    // Waits for the work while processing events, then returns its result or rethrows.
    R result()
    {
        TestSupport::processEventsUntil([this] { return isDone(); }, std::chrono::seconds(60));
        m_thread.join();
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_value);
    }

private:
    std::atomic<bool> m_done = false;
    std::optional<R> m_value;
    std::exception_ptr m_error;
    std::thread m_thread;
};

}  // namespace DesktopTest
