#include "support/StallMeteredApplication.h"

#include "support/MainThreadStallMeter.h"

#include <QtCore/QElapsedTimer>

bool StallMeteredApplication::notify(QObject* receiver, QEvent* event)
{
    MainThreadStallMeter* meter = m_depth == 0 ? MainThreadStallMeter::active() : nullptr;
    if (!meter)
        return QApplication::notify(receiver, event);
    QElapsedTimer timer;
    timer.start();
    ++m_depth;
    const bool handled = QApplication::notify(receiver, event);
    --m_depth;
    // The meter may have stopped during the dispatch.
    if (MainThreadStallMeter* still = MainThreadStallMeter::active())
        still->recordDispatch(std::chrono::nanoseconds(timer.nsecsElapsed()));
    return handled;
}
