#include "ui/chat/StreamFollowDriver.h"

StreamFollowDriver::StreamFollowDriver(FollowState& follow, Clock& clock) : m_follow(&follow), m_clock(&clock) {}

StreamFollowDriver::~StreamFollowDriver()
{
    // A throttle window cut short ends all the same.
    if (m_throttleTimer && m_follow->isThrottled)
        m_follow->isThrottled = false;
}

bool StreamFollowDriver::observe(const std::optional<QString>& lastText)
{
    if (!m_observedOnce) {
        m_observedOnce = true;
        m_lastText = lastText;
        return false;
    }
    if (lastText == m_lastText)
        return false;
    m_lastText = lastText;
    if (!m_follow->stickToBottom || m_follow->isThrottled)
        return false;
    m_follow->isThrottled = true;
    m_throttleTimer = m_clock->startTimer(throttle, [follow = m_follow] { follow->isThrottled = false; });
    return true;
}

void StreamFollowDriver::reset()
{
    m_observedOnce = false;
    m_lastText.reset();
}
