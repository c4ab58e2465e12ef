#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Asks the user for their login password in the application's own password dialog. The user
// interface implements it; PamUserAuthenticator calls it from the authentication's worker thread.
class PasswordPrompter {
public:
    enum class Answer { entered, cancelled };

    virtual ~PasswordPrompter() = default;

    // Shows `reason` (why the password is needed, "unlock Lumaret") and `prompt` (the system's
    // own request, usually "Password: ") and blocks until the user answered. On `entered` the
    // password is in `password` as UTF-8; the caller wipes it as soon as it has passed it on, and an
    // implementation keeps no copy of it.
    virtual Answer askPassword(const QString& reason, const QString& prompt, QByteArray& password) = 0;
    // The authentication that asked has ended, whatever its outcome: nothing more is asked of this
    // question. A prompter that keeps its question up while the answer is checked takes it down now.
    // Called on the authentication's thread.
    virtual void authenticationEnded() {}

protected:
    PasswordPrompter() = default;
    PasswordPrompter(const PasswordPrompter&) = default;
    PasswordPrompter& operator=(const PasswordPrompter&) = default;
};
