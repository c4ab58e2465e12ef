/*
 * Plays a password dialog from a script: queued answers go first, then the standing password, and
 * an empty optional in either place means cancel. One mutex guards the script and the records, so
 * a test can change or read them while another thread asks.
 */
#include "platform/auth/FakePasswordPrompter.h"

FakePasswordPrompter::FakePasswordPrompter(std::optional<QByteArray> password) : m_password(std::move(password)) {}

PasswordPrompter::Answer FakePasswordPrompter::askPassword(const QString& reason, const QString& prompt,
                                                           QByteArray& password)
{
    std::scoped_lock lock(m_mutex);
    // Recorded before the answer is chosen, so cancelled questions are listed too.
    m_reasons.append(reason);
    m_prompts.append(prompt);
    m_calls.append(QStringLiteral("asked"));
    // With "a" and an empty optional queued and "b" set, three questions give "a", a cancel, then
    // "b".
    const std::optional<QByteArray> answer = m_nextAnswers.isEmpty() ? m_password : m_nextAnswers.takeFirst();
    if (!answer)
        return Answer::cancelled;
    password = *answer;
    return Answer::entered;
}

void FakePasswordPrompter::setNextAnswers(QList<std::optional<QByteArray>> answers)
{
    std::scoped_lock lock(m_mutex);
    // Replaces whatever was still queued instead of adding to it.
    m_nextAnswers = std::move(answers);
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

void FakePasswordPrompter::authenticationEnded()
{
    std::scoped_lock lock(m_mutex);
    m_calls.append(QStringLiteral("ended"));
}

QStringList FakePasswordPrompter::calls() const
{
    std::scoped_lock lock(m_mutex);
    return m_calls;
}
