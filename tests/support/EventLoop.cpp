/*
 * Alternates the caller's condition with event processing, testing the condition before the
 * deadline, so one that already holds succeeds even with a zero limit.
 */
#include "support/EventLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

namespace TestSupport {

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace TestSupport
