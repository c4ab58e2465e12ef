#pragma once

#include "platform/keychain/KeychainBackend.h"

#include <QtCore/QHash>

#include <map>
#include <mutex>
#include <utility>

// An in-memory keychain store for tests, with failures that can be injected per operation and a
// count of the calls each operation received.
class FakeKeychainBackend final : public KeychainBackend {
public:
    enum class Operation { find, update, add, replace, remove, removeAll, accounts };

    // A store that reports itself as kept in `place`, so tests can stand it in for any store.
    explicit FakeKeychainBackend(KeychainPlace place = KeychainPlace::memory) : m_place(place) {}

    QString name() const override;
    KeychainPlace place() const override { return m_place; }
    std::optional<QString> itemsFile() const override;

    KeychainLookup find(const QString& service, const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
                       KeychainProtection protection) override;
    KeychainStatus replace(const QString& service, const QString& account, const QByteArray& value,
                           KeychainProtection protection) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    KeychainStatus removeAll(const QString& service) override;
    KeychainAccounts accounts(const QString& service) override;

    // Makes every later call of `operation` fail with `status` and change nothing.
    void setFailure(Operation operation, KeychainStatus status);
    // Removes every injected failure.
    void clearFailures();
    // How often `operation` was called, failed calls included.
    int callCount(Operation operation) const;
    // Makes the store report `file` as the file it keeps its items in, as the protected file store
    // does; nothing (the default): a store that is no file of ours.
    void setItemsFile(std::optional<QString> file);
    // Empties the store, the failures, the counts and the items file.
    void reset();
    // Puts an item in place directly, bypassing failures and counts.
    void put(const QString& service, const QString& account, const KeychainItem& item);
    // The number of items of the service.
    int itemCount(const QString& service) const;

private:
    using Key = std::pair<QString, QString>;

    // Counts the call; the injected failure of the operation, if any.
    std::optional<KeychainStatus> begin(Operation operation);

    const KeychainPlace m_place;
    mutable std::mutex m_mutex;
    std::map<Key, KeychainItem> m_items;
    std::map<Operation, KeychainStatus> m_failures;
    std::map<Operation, int> m_calls;
    std::optional<QString> m_itemsFile;
};
