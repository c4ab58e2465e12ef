#pragma once

#include <QtCore/QString>

// Confirms that the user is at the computer before a protected keychain item is returned. The
// application installs one backed by the system's user authentication; tests use
// FakeUserPresenceVerifier.
class UserPresenceVerifier {
public:
    enum class Outcome { confirmed, failed, cancelled };

    virtual ~UserPresenceVerifier() = default;

    // Whether the user can be asked at all. Items are put behind user presence only when this holds.
    virtual bool isAvailable() const = 0;
    // Asks the user, showing `reason`; blocks until they answered.
    virtual Outcome verify(const QString& reason) = 0;

protected:
    UserPresenceVerifier() = default;
    UserPresenceVerifier(const UserPresenceVerifier&) = default;
    UserPresenceVerifier& operator=(const UserPresenceVerifier&) = default;
};
