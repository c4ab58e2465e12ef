#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <chrono>

// The main thread as a user feels it: the longest top-level event dispatch (timed by
// StallMeteredApplication around QApplication::notify) and the largest gap between two beats of a
// 5 ms heartbeat timer (which also catches work done inside timers and the event loop itself).
// One meter is active at a time; main thread only.
class MainThreadStallMeter final {
public:
    static constexpr std::chrono::milliseconds heartbeat{5};

    MainThreadStallMeter();
    ~MainThreadStallMeter();
    MainThreadStallMeter(const MainThreadStallMeter&) = delete;
    MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

    // Starts measuring afresh (the heartbeat runs until stop()).
    void start();
    void stop();

    std::chrono::nanoseconds longestDispatch() const { return m_longestDispatch; }
    std::chrono::nanoseconds longestHeartbeatGap() const { return m_longestGap; }
    // The worse of the two.
    std::chrono::nanoseconds longestStall() const { return std::max(m_longestDispatch, m_longestGap); }
    qint64 dispatches() const { return m_dispatches; }
    // The time all top-level dispatches took together: the main thread's busy time, on the wall
    // clock and in the processor time of the main thread (which a machine busy with other work
    // inflates less).
    std::chrono::nanoseconds totalDispatch() const { return m_totalDispatch; }
    std::chrono::nanoseconds totalDispatchProcessorTime() const { return m_totalDispatchProcessorTime; }

    // The meter that top-level dispatches are reported to; null when none runs.
    static MainThreadStallMeter* active();
    void recordDispatch(std::chrono::nanoseconds duration,
                        std::chrono::nanoseconds processorTime = std::chrono::nanoseconds(0));

private:
    QTimer m_heartbeat;
    QElapsedTimer m_sinceBeat;
    std::chrono::nanoseconds m_longestDispatch{0};
    std::chrono::nanoseconds m_longestGap{0};
    std::chrono::nanoseconds m_totalDispatch{0};
    std::chrono::nanoseconds m_totalDispatchProcessorTime{0};
    qint64 m_dispatches = 0;
    bool m_running = false;
};
