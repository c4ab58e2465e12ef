/*
 * Measures how long the main thread is held up, from a repeating timer whose late beats show as
 * gaps and from dispatch durations passed to recordDispatch(). start() clears the figures and
 * makes this meter the one active() returns; stop() withdraws it, leaving the figures readable
 * until the next start().
 */
#include "support/MainThreadStallMeter.h"

namespace {

MainThreadStallMeter* activeMeter = nullptr;

}  // namespace

MainThreadStallMeter::MainThreadStallMeter()
{
    m_heartbeat.setTimerType(Qt::PreciseTimer);
    m_heartbeat.setInterval(heartbeat);
    QObject::connect(&m_heartbeat, &QTimer::timeout, &m_heartbeat, [this] {
        const std::chrono::nanoseconds gap(m_sinceBeat.nsecsElapsed());
        // The beat itself is due every 5 ms; only the time beyond it is a stall.
        m_longestGap = std::max(m_longestGap, gap);
        m_sinceBeat.restart();
    });
}

MainThreadStallMeter::~MainThreadStallMeter() { stop(); }

void MainThreadStallMeter::start()
{
    m_longestDispatch = std::chrono::nanoseconds(0);
    m_longestGap = std::chrono::nanoseconds(0);
    m_dispatches = 0;
    m_totalDispatch = std::chrono::nanoseconds(0);
    m_totalDispatchProcessorTime = std::chrono::nanoseconds(0);
    m_running = true;
    activeMeter = this;
    m_sinceBeat.start();
    m_heartbeat.start();
}

void MainThreadStallMeter::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_heartbeat.stop();
    // Counts the time since the last beat too, or a block lasting right up to stop() would be
    // lost.
    const std::chrono::nanoseconds gap(m_sinceBeat.nsecsElapsed());
    m_longestGap = std::max(m_longestGap, gap);
    // A meter started later has taken the place and keeps it.
    if (activeMeter == this)
        activeMeter = nullptr;
}

MainThreadStallMeter* MainThreadStallMeter::active() { return activeMeter; }

void MainThreadStallMeter::recordDispatch(std::chrono::nanoseconds duration, std::chrono::nanoseconds processorTime)
{
    ++m_dispatches;
    m_totalDispatch += duration;
    m_totalDispatchProcessorTime += processorTime;
    m_longestDispatch = std::max(m_longestDispatch, duration);
}
