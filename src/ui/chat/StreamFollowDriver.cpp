#include "ui/chat/StreamFollowDriver.h"

#include <utility>

StreamFollowDriver::StreamFollowDriver(FollowState& follow, Clock& clock, std::function<void()> trailingScroll)
    : m_follow(&follow), m_clock(&clock), m_trailingScroll(std::move(trailingScroll))
{
}

StreamFollowDriver::~StreamFollowDriver()
{
    // A throttle window cut short ends all the same.
    if ((m_windowTimers[0] || m_windowTimers[1]) && m_follow->isThrottled)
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
    if (!m_follow->stickToBottom)
        return false;
    if (m_follow->isThrottled) {
        // Scrolled to when the window ends.
        m_trailingPending = true;
        return false;
    }
    startWindow();
    return true;
}

void StreamFollowDriver::reset()
{
    m_observedOnce = false;
    m_lastText.reset();
    m_trailingPending = false;
}

void StreamFollowDriver::startWindow()
{
    m_follow->isThrottled = true;
    m_currentTimer = 1 - m_currentTimer;
    m_windowTimers[m_currentTimer] = m_clock->startTimer(throttle, [this] { windowEnded(); });
}

void StreamFollowDriver::windowEnded()
{
    m_follow->isThrottled = false;
    const bool pending = std::exchange(m_trailingPending, false);
    if (!pending || !m_follow->stickToBottom || !m_trailingScroll)
        return;
    // The trailing scroll is a follow scroll like any other: it opens the next window.
    startWindow();
    m_trailingScroll();
}
