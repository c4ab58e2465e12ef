/*
 * Holds values by account in a hash in memory and throws KeychainError from save or read when a
 * flag or a per-account set says so. One mutex guards the hash and both sets, while the public
 * flags and the save counter are atomics that can be used without it. Accounts are added to the
 * refusal sets but not taken out, so such a refusal lasts as long as the object.
 */
#pragma once

#include "app/KeychainError.h"
#include "store/KeychainServicing.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <atomic>
#include <mutex>

// A keychain whose reads and writes can be refused separately, for every account or for some.
class FakeIdentityKeychain final : public KeychainServicing {
public:
    void save(const QString& value, const QString& account) override
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the refusal check, so a refused save counts too; put() does not count.
        ++saves;
        if (refuseWrites || m_refusedWrites.contains(account))
            throw KeychainError::saveFailed(-25308);
        m_items.insert(account, value);
    }
    std::optional<QString> read(const QString& account) override
    {
        const std::lock_guard lock(m_mutex);
        // Checked before the lookup, so a refused account throws even when it holds nothing;
        // otherwise a missing item gives nullopt.
        if (refuseReads || m_refusedReads.contains(account))
            throw KeychainError::readFailed(-25308);
        return storedLocked(account);
    }
    void deleteItem(const QString& account) override
    {
        const std::lock_guard lock(m_mutex);
        m_items.remove(account);
    }
    int deleteAll() override
    {
        const std::lock_guard lock(m_mutex);
        const int count = int(m_items.size());
        // Refusals stay in force after this.
        m_items.clear();
        return count;
    }

    // What the keychain holds, read without any refusal.
    std::optional<QString> stored(const QString& account)
    {
        const std::lock_guard lock(m_mutex);
        return storedLocked(account);
    }
    void put(const QString& value, const QString& account)
    {
        const std::lock_guard lock(m_mutex);
        m_items.insert(account, value);
    }
    void refuseWritesTo(const QString& account)
    {
        const std::lock_guard lock(m_mutex);
        m_refusedWrites.insert(account);
    }
    void refuseReadsOf(const QString& account)
    {
        const std::lock_guard lock(m_mutex);
        m_refusedReads.insert(account);
    }

    std::atomic<bool> refuseReads{false};
    std::atomic<bool> refuseWrites{false};
    std::atomic<int> saves{0};

private:
    // The caller must already hold m_mutex, which is not recursive, so locking again here could
    // deadlock.
    std::optional<QString> storedLocked(const QString& account) const
    {
        if (const auto it = m_items.constFind(account); it != m_items.cend())
            return *it;
        return std::nullopt;
    }

    std::mutex m_mutex;
    QHash<QString, QString> m_items;
    QSet<QString> m_refusedWrites;
    QSet<QString> m_refusedReads;
};
