/*
 * Returns a preset outcome at once, without asking anyone. The mutex lets a test change the
 * settings or read the reasons while another thread authenticates.
 */
#include "platform/auth/FakeUserAuthenticator.h"

FakeUserAuthenticator::FakeUserAuthenticator(bool available, Outcome outcome)
    : m_available(available), m_outcome(outcome)
{
}

bool FakeUserAuthenticator::canAuthenticate() const
{
    std::scoped_lock lock(m_mutex);
    return m_available;
}

UserAuthenticator::Outcome FakeUserAuthenticator::authenticate(const QString& reason)
{
    std::scoped_lock lock(m_mutex);
    m_reasons.append(reason);
    // Being unavailable hides the set outcome without erasing it: succeeded is returned again
    // after setAvailable(true).
    return m_available ? m_outcome : Outcome::unavailable;
}

void FakeUserAuthenticator::setAvailable(bool available)
{
    std::scoped_lock lock(m_mutex);
    m_available = available;
}

void FakeUserAuthenticator::setOutcome(Outcome outcome)
{
    std::scoped_lock lock(m_mutex);
    m_outcome = outcome;
}

QStringList FakeUserAuthenticator::reasons() const
{
    std::scoped_lock lock(m_mutex);
    return m_reasons;
}
