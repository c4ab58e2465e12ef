#pragma once

#include <QtCore/QString>

// A user authentication that has just succeeded on the calling thread, handed to the keychain read
// it was made for, so the user is not asked a second time for the same read.
//
// While an instance lives, the first user-presence check on the same thread with the same reason
// (AuthenticatorPresenceVerifier::verify) is answered by it without asking; any later check, any
// check with another reason and any check on another thread asks the user as usual. Make one only
// right after UserAuthenticator::authenticate succeeded with `reason`, around the one read that
// needs it.
class PresenceConfirmation {
public:
    explicit PresenceConfirmation(QString reason);
    ~PresenceConfirmation();

    PresenceConfirmation(const PresenceConfirmation&) = delete;
    PresenceConfirmation& operator=(const PresenceConfirmation&) = delete;

    // True, once, when the calling thread holds an unused confirmation for `reason`; it is used up.
    static bool consume(const QString& reason);

private:
    QString m_reason;
    bool m_used = false;
    PresenceConfirmation* m_outer;
};
