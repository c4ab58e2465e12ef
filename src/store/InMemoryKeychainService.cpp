/*
 * Keeps account values in a hash and can be told to fail, with one mutex taken by each call so
 * that the map and the set failure stay consistent between threads.
 */
#include "store/InMemoryKeychainService.h"

void InMemoryKeychainService::save(const QString& value, const QString& account)
{
    std::scoped_lock lock(m_lock);
    // Checked before the map is touched; the failure stays set, so later calls throw it too until
    // setFailure receives an empty optional.
    if (m_failure)
        throw *m_failure;
    m_storage.insert(account, value);
}

std::optional<QString> InMemoryKeychainService::read(const QString& account)
{
    std::scoped_lock lock(m_lock);
    if (m_failure)
        throw *m_failure;
    const auto found = m_storage.constFind(account);
    if (found == m_storage.constEnd())
        return std::nullopt;
    return *found;
}

void InMemoryKeychainService::deleteItem(const QString& account)
{
    std::scoped_lock lock(m_lock);
    if (m_failure)
        throw *m_failure;
    m_storage.remove(account);
}

int InMemoryKeychainService::deleteAll()
{
    std::scoped_lock lock(m_lock);
    const int count = int(m_storage.size());
    m_storage.clear();
    return count;
}

void InMemoryKeychainService::setFailure(std::optional<KeychainError> failure)
{
    std::scoped_lock lock(m_lock);
    m_failure = std::move(failure);
}
