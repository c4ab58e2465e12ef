#pragma once

#include <QtCore/QString>

#include <optional>

// Saves, reads and deletes the application's secrets: one text per account name. Failures are
// thrown as KeychainError.
class KeychainServicing {
public:
    virtual ~KeychainServicing() = default;

    // Stores `value` under `account`, replacing what was there.
    virtual void save(const QString& value, const QString& account) = 0;
    // The value stored under `account`; nothing when there is none. Never asks the user.
    virtual std::optional<QString> read(const QString& account) = 0;
    // Removes the value under `account`; removing one that does not exist succeeds.
    virtual void deleteItem(const QString& account) = 0;
    // Removes every value and returns how many were removed. Never fails.
    virtual int deleteAll() = 0;

protected:
    KeychainServicing() = default;
    KeychainServicing(const KeychainServicing&) = default;
    KeychainServicing& operator=(const KeychainServicing&) = default;
};
