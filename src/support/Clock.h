#pragma once

#include <QtCore/QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

// The source of time for everything that waits, throttles or expires. The application uses the
// system clock; tests use a manual clock, so a two-minute timeout is tested without waiting.
class Clock {
public:
    using Duration = std::chrono::milliseconds;
    using Instant = std::chrono::steady_clock::time_point;

    // A pending timer; destroying it cancels it.
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~Clock() = default;

    // Wall-clock time, in UTC.
    virtual QDateTime now() const = 0;
    // Monotonic time for measuring intervals.
    virtual Instant monotonicNow() const = 0;
    // Blocks the calling thread for `duration` or until `token` fires; returns false when stopped.
    virtual bool sleepFor(Duration duration, std::stop_token token = {}) = 0;
    // Calls `fire` on the calling thread (which must run an event loop) after `after`, and then every
    // `after` again when `repeating`.
    virtual std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) = 0;

    // The process-wide system clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    Instant monotonicNow() const override;
    bool sleepFor(Duration duration, std::stop_token token = {}) override;
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) override;
};

// A clock that moves only when told. sleepFor() moves it forward at once without firing timers;
// advance() moves it and fires the timers that fall due, in time order, on the calling thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~ManualClock() override;

    QDateTime now() const override;
    Instant monotonicNow() const override;
    bool sleepFor(Duration duration, std::stop_token token = {}) override;
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) override;

    void advance(Duration duration);
    void setNow(const QDateTime& now);  // moves the wall clock only
    int pendingTimerCount() const;

private:
    struct Entry;
    class ManualTimer;
    void cancel(const Entry* entry);

    mutable std::mutex m_mutex;
    // Timers may outlive the clock (held by long-lived owners); they check this before touching it.
    std::shared_ptr<ManualClock*> m_self = std::make_shared<ManualClock*>(this);
    QDateTime m_wall;
    Duration m_elapsed{0};
    std::vector<std::shared_ptr<Entry>> m_timers;
    std::uint64_t m_nextOrder = 0;
};
