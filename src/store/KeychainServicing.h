#pragma once

#include <QtCore/QByteArray>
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
    // The bytes stored under `account` as they are, also when they are no valid text (which read()
    // does not return); nothing when there is none. Never asks the user.
    virtual std::optional<QByteArray> readBytes(const QString& account)
    {
        const std::optional<QString> text = read(account);
        return text ? std::optional<QByteArray>(text->toUtf8()) : std::nullopt;
    }
    // Removes the value under `account`; removing one that does not exist succeeds.
    virtual void deleteItem(const QString& account) = 0;
    // Removes every value and returns how many were removed. Never fails.
    virtual int deleteAll() = 0;

protected:
    KeychainServicing() = default;
    KeychainServicing(const KeychainServicing&) = default;
    KeychainServicing& operator=(const KeychainServicing&) = default;
};
