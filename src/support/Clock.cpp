/*
 * Provides real time through Qt and the standard library, and a manual time that moves only on
 * request. ManualClock guards a wall time, an elapsed time and a list of timer entries with one
 * mutex; advance() moves both times and runs due callbacks on the calling thread. The handle from
 * startTimer() controls the timer's life: destroying it cancels the timer.
 */
#include "support/Clock.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <condition_variable>
#include <thread>

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

Clock::Instant SystemClock::monotonicNow() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleepFor(Duration duration, std::stop_token token)
{
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Nothing notifies cv and the predicate stays false, so the wait ends by timeout or stop and
    // returns false either way; the second test decides the result. A 50 ms sleep stopped after 20
    // ms returns false, an undisturbed one true.
    return !cv.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
}

namespace {
class QtTimer final : public Clock::Timer {
public:
    QtTimer(Clock::Duration after, std::function<void()> fire, bool repeating)
    {
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        // With the timer itself as context, the callback runs on the timer's thread, which needs a
        // running event loop.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start(after);
    }

private:
    QTimer m_timer;
};
}  // namespace

std::unique_ptr<Clock::Timer> SystemClock::startTimer(Duration after, std::function<void()> fire, bool repeating)
{
    return std::make_unique<QtTimer>(after, std::move(fire), repeating);
}

struct ManualClock::Entry {
    // Counted on the elapsed scale, so setNow() does not shift timers.
    Duration due;
    Duration interval;
    bool repeating;
    std::uint64_t order;
    std::function<void()> fire;
};

class ManualClock::ManualTimer final : public Clock::Timer {
public:
    ManualTimer(std::weak_ptr<ManualClock*> clock, std::shared_ptr<Entry> entry)
        : m_clock(std::move(clock)), m_entry(std::move(entry))
    {
    }
    ~ManualTimer() override
    {
        // When the clock is gone, there is no list left to cancel in.
        if (const auto clock = m_clock.lock())
            (*clock)->cancel(m_entry.get());
    }

private:
    std::weak_ptr<ManualClock*> m_clock;
    std::shared_ptr<Entry> m_entry;
};

ManualClock::ManualClock(QDateTime start) : m_wall(std::move(start)) {}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    const std::lock_guard lock(m_mutex);
    return m_wall;
}

Clock::Instant ManualClock::monotonicNow() const
{
    const std::lock_guard lock(m_mutex);
    return Instant(std::chrono::duration_cast<Instant::duration>(m_elapsed));
}

bool ManualClock::sleepFor(Duration duration, std::stop_token token)
{
    if (token.stop_requested())
        return false;
    const std::lock_guard lock(m_mutex);
    // Returns without waiting and fires no timers.
    m_elapsed += duration;
    m_wall = m_wall.addMSecs(duration.count());
    return true;
}

std::unique_ptr<Clock::Timer> ManualClock::startTimer(Duration after, std::function<void()> fire, bool repeating)
{
    const std::lock_guard lock(m_mutex);
    auto entry = std::make_shared<Entry>(Entry{m_elapsed + after, after, repeating, m_nextOrder++, std::move(fire)});
    m_timers.push_back(entry);
    return std::make_unique<ManualTimer>(m_self, entry);
}

void ManualClock::cancel(const Entry* entry)
{
    const std::lock_guard lock(m_mutex);
    // Finds nothing for a one-shot timer that has already fired.
    std::erase_if(m_timers, [entry](const auto& e) { return e.get() == entry; });
}

void ManualClock::advance(Duration duration)
{
    std::unique_lock lock(m_mutex);
    // A repeating 30 ms timer started at 0 and advanced by 100 fires at 30, 60 and 90; the clock
    // ends at 100 with the next firing due at 120.
    const Duration target = m_elapsed + duration;
    for (;;) {
        // The earliest due timer within the target; equal due times fire in the order they started.
        auto it = std::min_element(m_timers.begin(), m_timers.end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->order < b->order;
        });
        if (it == m_timers.end() || (*it)->due > target)
            break;
        std::shared_ptr<Entry> entry = *it;
        m_wall = m_wall.addMSecs((entry->due - m_elapsed).count());
        m_elapsed = entry->due;
        // Rescheduled before the callback runs, so the callback can still cancel it. A repeating
        // timer with a zero interval fires once and is removed, since its due time would never
        // pass the target.
        if (entry->repeating && entry->interval.count() > 0) {
            entry->due += entry->interval;
            entry->order = m_nextOrder++;
        } else {
            m_timers.erase(it);
        }
        auto fire = entry->fire;
        // Callbacks may call now() or startTimer(), which lock this mutex. The list can change
        // meanwhile, so the loop searches afresh.
        lock.unlock();
        fire();  // may start or cancel timers
        lock.lock();
    }
    m_wall = m_wall.addMSecs((target - m_elapsed).count());
    m_elapsed = target;
}

void ManualClock::setNow(const QDateTime& now)
{
    const std::lock_guard lock(m_mutex);
    m_wall = now;
}

int ManualClock::pendingTimerCount() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_timers.size());
}
