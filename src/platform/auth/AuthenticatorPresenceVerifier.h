#pragma once

#include "platform/auth/UserAuthenticator.h"
#include "platform/keychain/UserPresenceVerifier.h"

#include <memory>

// The keychain's user-presence check over the user authentication: a protected item is handed out
// after the user authenticated with the read's reason. A read made under a PresenceConfirmation for
// its reason is answered by that confirmation instead of a second question.
//
// The application installs one over its PamUserAuthenticator with
// KeychainPlatform::installUserPresenceVerifier and gives the same authenticator to the app lock.
class AuthenticatorPresenceVerifier final : public UserPresenceVerifier {
public:
    explicit AuthenticatorPresenceVerifier(std::shared_ptr<UserAuthenticator> authenticator);

    bool isAvailable() const override;
    Outcome verify(const QString& reason) override;

private:
    const std::shared_ptr<UserAuthenticator> m_authenticator;
};
