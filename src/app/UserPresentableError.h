#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <exception>
#include <optional>

// The interface of every failure that can reach the user: one or two sentences saying what went
// wrong, what the user can do (when there is something), and whether a plain retry may help.
//
// Error values carry only their case and associated values; the texts are built when read. They
// are thrown inside tasks and passed as values at the boundary to the main thread.
class UserPresentableError : public std::exception {
public:
    UserPresentableError() = default;
    UserPresentableError(const UserPresentableError&) = default;
    UserPresentableError& operator=(const UserPresentableError&) = default;
    ~UserPresentableError() override = default;

    virtual QString message() const = 0;
    virtual std::optional<QString> suggestion() const = 0;
    virtual bool isRetryable() const { return false; }

    // The same two texts under the names a generic error reader uses.
    QString localizedDescription() const { return message(); }
    std::optional<QString> recoverySuggestion() const { return suggestion(); }

    // The message, for code that only knows std::exception.
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};
