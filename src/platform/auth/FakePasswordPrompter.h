#pragma once

#include "platform/auth/PasswordPrompter.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <mutex>
#include <optional>

// A password dialog for tests: answers every question with a set password, or cancels when none
// is set, and records the reasons and prompts it was shown.
class FakePasswordPrompter final : public PasswordPrompter {
public:
    explicit FakePasswordPrompter(std::optional<QByteArray> password = std::nullopt);

    Answer askPassword(const QString& reason, const QString& prompt, QByteArray& password) override;
    void authenticationEnded() override;

    void setPassword(std::optional<QByteArray> password);
    // Answers the next questions with these passwords in turn (nothing: cancels), then with the set one.
    void setNextAnswers(QList<std::optional<QByteArray>> answers);
    QStringList reasons() const;
    QStringList prompts() const;
    // What it was told, in order: "asked" for each question, "ended" for each end of an authentication.
    QStringList calls() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QByteArray> m_password;
    QList<std::optional<QByteArray>> m_nextAnswers;
    QStringList m_reasons;
    QStringList m_prompts;
    QStringList m_calls;
};
