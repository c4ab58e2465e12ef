#pragma once

#include "platform/auth/PasswordPrompter.h"
#include "platform/auth/UserAuthenticator.h"

#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <optional>

// The user authentication over PAM, for the user this process runs as. The application uses the
// service "login", the stack the system checks a console login with; the password comes from the
// application's own dialog (the PasswordPrompter), which shows the reason.
//
// An authentication runs the stack's auth modules (an empty password is never accepted) and then
// its account modules, so a locked or expired account does not pass. Only one authentication runs
// at a time; a second caller waits for the first.
class PamUserAuthenticator final : public UserAuthenticator {
public:
    // The stack named `service`. With `configFolder` the service file is read from that folder
    // instead of the system's PAM configuration (the tests' own stacks).
    explicit PamUserAuthenticator(std::shared_ptr<PasswordPrompter> prompter, QString service = QStringLiteral("login"),
                                  std::optional<QString> configFolder = std::nullopt);

    // True when the user is known, a prompter is installed and the stack can be started. Whether the
    // user has a password is known only to the stack, so a user without one fails authenticate().
    bool canAuthenticate() const override;
    // A password the stack refuses is asked for again, up to three tries in all, the question then
    // beginning with wrongPasswordNotice(); a cancelled question ends the authentication.
    Outcome authenticate(const QString& reason) override;

    // What the password question says first after a refused password.
    static QString wrongPasswordNotice();

private:
    const std::shared_ptr<PasswordPrompter> m_prompter;
    const QString m_service;
    const std::optional<QString> m_configFolder;
    std::mutex m_authenticating;
};
