#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>

// A failure of the local-AI setup that carries its own sentence for the user; no suggestion and
// not retryable.
class LocalSetupError final : public UserPresentableError {
public:
    explicit LocalSetupError(QString userMessage) : m_userMessage(std::move(userMessage)) {}

    const QString& userMessage() const { return m_userMessage; }
    QString message() const override { return m_userMessage; }
    std::optional<QString> suggestion() const override { return std::nullopt; }

private:
    QString m_userMessage;
};
