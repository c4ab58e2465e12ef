#pragma once

#include "app/KeychainError.h"
#include "store/KeychainServicing.h"

#include <QtCore/QHash>

#include <mutex>
#include <optional>

// A keychain that keeps its values in memory, for tests of the services that use a keychain. While
// a failure is set, save, read and delete throw it and change nothing; delete all still counts and
// empties what is stored.
class InMemoryKeychainService final : public KeychainServicing {
public:
    InMemoryKeychainService() = default;

    void save(const QString& value, const QString& account) override;
    std::optional<QString> read(const QString& account) override;
    void deleteItem(const QString& account) override;
    int deleteAll() override;

    void setFailure(std::optional<KeychainError> failure);

private:
    std::mutex m_lock;
    QHash<QString, QString> m_storage;
    std::optional<KeychainError> m_failure;
};
