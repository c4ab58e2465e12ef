#pragma once

#include "support/Cancellation.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

// A thread-safe stream of events from one producer to one consumer.
//
// The producer yields values and finishes once, with success or with an error. The consumer reads
// with next() until it returns nothing (the end) or throws (the producer's error, or CancelledError
// when the consumer's own stop token fired). The consumer's cancellation reaches the producer
// through stopToken(): a network transfer polls it and aborts.
template <typename T>
class AsyncStream {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> values;
        bool finished = false;
        std::exception_ptr error;
        std::stop_source producerStop;
    };

public:
    class Producer;
    class Consumer;

    // Creates a connected producer and consumer.
    static std::pair<Producer, Consumer> make()
    {
        auto state = std::make_shared<State>();
        return {Producer(state), Consumer(state)};
    }

    class Producer {
    public:
        Producer(Producer&&) noexcept = default;
        Producer& operator=(Producer&&) noexcept = default;
        Producer(const Producer&) = delete;
        Producer& operator=(const Producer&) = delete;

        // A producer that goes away without finishing ends the stream with an error, so the
        // consumer never waits forever and never mistakes a cut-off stream for a complete one.
        ~Producer()
        {
            if (m_state)
                finishWithError(std::make_exception_ptr(std::runtime_error("stream ended without finishing")));
        }

        // Adds a value; returns false (and drops it) once the stream is finished or cancelled.
        bool yield(T value)
        {
            {
                const std::lock_guard lock(m_state->mutex);
                if (m_state->finished || m_state->producerStop.stop_requested())
                    return false;
                m_state->values.push_back(std::move(value));
            }
            m_state->changed.notify_all();
            return true;
        }

        void finish() { finishWithError(nullptr); }

        void finishWithError(std::exception_ptr error)
        {
            {
                const std::lock_guard lock(m_state->mutex);
                if (m_state->finished)
                    return;
                m_state->finished = true;
                m_state->error = std::move(error);
            }
            m_state->changed.notify_all();
        }

        // Triggered when the consumer cancels or goes away.
        std::stop_token stopToken() const { return m_state->producerStop.get_token(); }
        bool isCancelled() const { return m_state->producerStop.stop_requested(); }

    private:
        friend class AsyncStream;
        explicit Producer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    class Consumer {
    public:
        Consumer(Consumer&&) noexcept = default;
        Consumer& operator=(Consumer&&) noexcept = default;
        Consumer(const Consumer&) = delete;
        Consumer& operator=(const Consumer&) = delete;

        // A consumer that goes away stops the producer.
        ~Consumer()
        {
            if (m_state)
                cancel();
        }

        // Waits for the next value. Returns nothing at a successful end; rethrows the producer's
        // error at a failed end; throws CancelledError (and stops the producer) when `token` fires.
        // Values yielded before the end are delivered before the end is reported. A stop requested
        // before the call wins over values already queued: a stopped reader gets nothing more.
        std::optional<T> next(std::stop_token token = {})
        {
            std::unique_lock lock(m_state->mutex);
            // The wait below returns its predicate when the stop was requested before it began, so
            // it alone would hand out a queued value after the stop.
            const bool ready = !token.stop_requested() && m_state->changed.wait(lock, token, [&] {
                return !m_state->values.empty() || m_state->finished;
            });
            if (!ready) {
                lock.unlock();
                cancel();
                throw CancelledError();
            }
            if (!m_state->values.empty()) {
                T value = std::move(m_state->values.front());
                m_state->values.pop_front();
                return value;
            }
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            return std::nullopt;
        }

        // Stops the producer. Values already queued stay readable; the producer's finish still counts.
        void cancel() { m_state->producerStop.request_stop(); }

    private:
        friend class AsyncStream;
        explicit Consumer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };
};
