/*
 * Returns a preset outcome and keeps the reasons passed to verify() in call order, with one mutex
 * guarding the settings and the list so that a test can change or read them while another thread
 * asks.
 */
#include "platform/keychain/FakeUserPresenceVerifier.h"

FakeUserPresenceVerifier::FakeUserPresenceVerifier(bool available, Outcome outcome)
    : m_available(available), m_outcome(outcome)
{
}

bool FakeUserPresenceVerifier::isAvailable() const
{
    std::scoped_lock lock(m_mutex);
    return m_available;
}

UserPresenceVerifier::Outcome FakeUserPresenceVerifier::verify(const QString& reason)
{
    std::scoped_lock lock(m_mutex);
    // Recorded whatever the outcome; m_available is not consulted here.
    m_reasons.append(reason);
    return m_outcome;
}

void FakeUserPresenceVerifier::setAvailable(bool available)
{
    std::scoped_lock lock(m_mutex);
    m_available = available;
}

void FakeUserPresenceVerifier::setOutcome(Outcome outcome)
{
    std::scoped_lock lock(m_mutex);
    m_outcome = outcome;
}

QStringList FakeUserPresenceVerifier::reasons() const
{
    std::scoped_lock lock(m_mutex);
    return m_reasons;
}
