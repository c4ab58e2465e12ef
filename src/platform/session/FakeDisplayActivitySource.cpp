/*
 * Keeps the idle time as a function called on each question; with none set it answers 0 seconds,
 * while a set "unknown" stays unknown.
 */
#include "platform/session/FakeDisplayActivitySource.h"

std::optional<double> FakeDisplayActivitySource::idleSeconds()
{
    return m_idleSeconds ? m_idleSeconds() : std::optional<double>(0.0);
}

void FakeDisplayActivitySource::setIdleSeconds(std::optional<double> seconds)
{
    m_idleSeconds = [seconds] { return seconds; };
}

void FakeDisplayActivitySource::setIdleSeconds(std::function<std::optional<double>()> source)
{
    m_idleSeconds = std::move(source);
}
