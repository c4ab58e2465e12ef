#include "platform/auth/FakePasswordPrompter.h"

FakePasswordPrompter::FakePasswordPrompter(std::optional<QByteArray> password) : m_password(std::move(password)) {}

PasswordPrompter::Answer FakePasswordPrompter::askPassword(const QString& reason, const QString& prompt,
                                                           QByteArray& password)
{
    std::scoped_lock lock(m_mutex);
    m_reasons.append(reason);
    m_prompts.append(prompt);
    if (!m_password)
        return Answer::cancelled;
    password = *m_password;
    return Answer::entered;
}

void FakePasswordPrompter::setPassword(std::optional<QByteArray> password)
{
    std::scoped_lock lock(m_mutex);
    m_password = std::move(password);
}

QStringList FakePasswordPrompter::reasons() const
{
    std::scoped_lock lock(m_mutex);
    return m_reasons;
}

QStringList FakePasswordPrompter::prompts() const
{
    std::scoped_lock lock(m_mutex);
    return m_prompts;
}
