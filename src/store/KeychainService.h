#pragma once

#include "platform/keychain/KeychainBackend.h"
#include "platform/keychain/KeychainItemHomes.h"
#include "platform/keychain/UserPresenceVerifier.h"
#include "store/KeychainServicing.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <optional>

// The application's keychain: every secret is a text under one account name of this service's
// name, kept in the platform's keychain store. Each instance caches what it has read or saved, so a
// secret costs one store query until the cache is emptied; instances do not share their caches.
//
// An item can be put behind user presence: it is then returned only by a read that gives a reason,
// after the user has confirmed their presence for it. Reads without a reason never ask the user.
//
// A read that finds nothing looks in the store an earlier run may have left the item in (see
// KeychainPlatform::legacyBackend) and moves the item over once.
//
// With a record of homes (KeychainItemHomes), the service remembers which store keeps each item it
// reads or stores. An item missing from the stores in use whose home is another store (the keyring
// did not answer this run) is one that cannot be read, not one that does not exist: reading or
// deleting it fails with the status notAvailable, so no caller takes it for absent and makes a new
// one in its place.
class KeychainService final : public KeychainServicing {
public:
    // A service over the process's keychain store and user-presence check.
    explicit KeychainService(QString service);
    // A service over the given stores; `legacyItems`, `userPresence` and `homes` may be null (no
    // earlier store; no way to ask the user; no record of where items live).
    KeychainService(QString service, std::shared_ptr<KeychainBackend> items,
                    std::shared_ptr<KeychainBackend> legacyItems, std::shared_ptr<UserPresenceVerifier> userPresence,
                    std::shared_ptr<KeychainItemHomes> homes = nullptr);

    const QString& service() const { return m_service; }

    // Updates the item or, when there is none, adds it as an ordinary item. An update keeps the
    // item's protection.
    void save(const QString& value, const QString& account) override;
    std::optional<QString> read(const QString& account) override;
    // With a reason, an item behind user presence is returned after the user confirmed, with the
    // reason shown to them.
    std::optional<QString> read(const QString& account, const QString& reason);
    std::optional<QByteArray> readBytes(const QString& account) override;
    void deleteItem(const QString& account) override;
    int deleteAll() override;

    // Stores the value behind user presence (`isProtected`) or as an ordinary item. The new form is
    // written before the old one goes, so on failure the secret is still stored in one form.
    void saveBehindUserPresence(const QString& value, const QString& account, bool isProtected);
    // Whether the item exists and can be read only with the user. Neither uses nor changes the cache.
    bool isProtectedByUserPresence(const QString& account);
    // The file the items are kept in when the store in use is the protected file store; nothing for
    // the keyring.
    std::optional<QString> itemsFile() const { return m_items->itemsFile(); }
    // Forgets every cached value; the next read asks the store again.
    void clearCache();
    // Removes every item of this service and of the application's former services from the earlier
    // store; the number of services that had items.
    int deleteLegacyItems();

private:
    std::optional<QString> readItem(const QString& account, const std::optional<QString>& reason);
    std::optional<QString> migrateFromLegacyStore(const QString& account, const std::optional<QString>& reason);
    // Whether the item may be handed out now; asks the user when it is protected and a reason is given.
    KeychainStatus checkAccess(const KeychainItem& item, const std::optional<QString>& reason) const;
    std::shared_ptr<UserPresenceVerifier> userPresence() const;
    void remember(const QString& account, const QString& value);
    void rememberHome(const QString& account, KeychainPlace place);
    // The status of an item that the stores in use do not hold but that is known to live elsewhere
    // (`legacyStatus`: what the earlier store answered); nothing when the item is simply missing.
    std::optional<KeychainStatus> unreachable(const QString& account, KeychainStatus legacyStatus);

    const QString m_service;
    const std::shared_ptr<KeychainBackend> m_items;
    const std::shared_ptr<KeychainBackend> m_legacyItems;
    const std::shared_ptr<UserPresenceVerifier> m_userPresence;
    const std::shared_ptr<KeychainItemHomes> m_homes;

    std::mutex m_lock;  // guards m_cache only; no store call is made while it is held
    QHash<QString, QString> m_cache;
};
