/*
 * Measures an outermost event dispatch in elapsed time and in the thread's processor time; time
 * spent blocked counts only in the first.
 */
#include "support/StallMeteredApplication.h"

#include "support/MainThreadStallMeter.h"

#include <QtCore/QElapsedTimer>

#include <time.h>

namespace {

// The processor time the calling thread has used.
std::chrono::nanoseconds threadProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool StallMeteredApplication::notify(QObject* receiver, QEvent* event)
{
    // The depth is above 0 only inside a measured dispatch, so a nested notify() passes straight
    // through and its time is counted once, in the outer one.
    MainThreadStallMeter* meter = m_depth == 0 ? MainThreadStallMeter::active() : nullptr;
    if (!meter)
        return QApplication::notify(receiver, event);
    QElapsedTimer timer;
    timer.start();
    const std::chrono::nanoseconds processorStart = threadProcessorTime();
    ++m_depth;
    const bool handled = QApplication::notify(receiver, event);
    --m_depth;
    // The meter may have stopped during the dispatch.
    if (MainThreadStallMeter* still = MainThreadStallMeter::active())
        still->recordDispatch(std::chrono::nanoseconds(timer.nsecsElapsed()), threadProcessorTime() - processorStart);
    return handled;
}
