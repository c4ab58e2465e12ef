#pragma once

#include <QtCore/QString>

// Confirms that the person at the computer is the user this process runs as, by the system's own
// user authentication. The application uses PamUserAuthenticator; tests use FakeUserAuthenticator.
//
// Every function may be called from any thread. authenticate() blocks until the user answered, so
// it is never called on the main thread.
class UserAuthenticator {
public:
    enum class Outcome {
        // The user proved who they are.
        succeeded,
        // The answer was wrong, or the system refused the user.
        failed,
        // The user dismissed the question.
        cancelled,
        // The user cannot be asked at all (no authentication set up, no way to ask).
        unavailable,
    };

    virtual ~UserAuthenticator() = default;

    // Whether the user can be asked at all. The app lock is turned on only when this holds.
    virtual bool canAuthenticate() const = 0;
    // Asks the user to authenticate, showing `reason` (for example "unlock Lumaret").
    virtual Outcome authenticate(const QString& reason) = 0;

protected:
    UserAuthenticator() = default;
    UserAuthenticator(const UserAuthenticator&) = default;
    UserAuthenticator& operator=(const UserAuthenticator&) = default;
};
