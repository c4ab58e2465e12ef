/*
 * Settles a presence check in two steps: a matching confirmation held by the calling thread
 * answers first, otherwise the authenticator is asked and its outcome translated.
 */
#include "platform/auth/AuthenticatorPresenceVerifier.h"

#include "platform/auth/PresenceConfirmation.h"

AuthenticatorPresenceVerifier::AuthenticatorPresenceVerifier(std::shared_ptr<UserAuthenticator> authenticator)
    : m_authenticator(std::move(authenticator))
{
}

bool AuthenticatorPresenceVerifier::isAvailable() const
{
    return m_authenticator && m_authenticator->canAuthenticate();
}

UserPresenceVerifier::Outcome AuthenticatorPresenceVerifier::verify(const QString& reason)
{
    // Runs before the null check, so a matching confirmation is used up and accepted even without
    // an authenticator.
    if (PresenceConfirmation::consume(reason))
        return Outcome::confirmed;
    if (!m_authenticator)
        return Outcome::failed;
    switch (m_authenticator->authenticate(reason)) {
    case UserAuthenticator::Outcome::succeeded:
        return Outcome::confirmed;
    case UserAuthenticator::Outcome::cancelled:
        return Outcome::cancelled;
    case UserAuthenticator::Outcome::failed:
    // The caller cannot tell a user who could not be asked from a wrong answer.
    case UserAuthenticator::Outcome::unavailable:
        return Outcome::failed;
    }
    return Outcome::failed;
}
