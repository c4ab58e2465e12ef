/*
 * Sends notices and states directly from the calling method, so listeners run before notice or
 * requestState returns.
 */
#include "platform/session/FakeSessionMonitor.h"

FakeSessionMonitor::FakeSessionMonitor(QObject* parent) : SessionMonitor(parent) {}

void FakeSessionMonitor::start()
{
    if (m_watching)
        return;
    m_watching = true;
    ++m_startCount;
}

void FakeSessionMonitor::stop() { m_watching = false; }

void FakeSessionMonitor::requestState()
{
    // Counts requests made while not watching too, whereas startCount leaves out a start while
    // already watching.
    ++m_stateRequests;
    if (m_watching && m_state)
        Q_EMIT stateRead(m_state->isScreenLocked, m_state->isSessionActive);
}

void FakeSessionMonitor::notice(SessionEvent event)
{
    if (m_watching)
        Q_EMIT noticed(event);
}

void FakeSessionMonitor::setState(std::optional<State> state) { m_state = state; }
