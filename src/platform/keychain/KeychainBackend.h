#pragma once

#include "platform/keychain/KeychainPlace.h"
#include "platform/keychain/KeychainProtection.h"
#include "platform/keychain/KeychainStatus.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// One item as the store keeps it.
struct KeychainItem {
    QByteArray value;
    KeychainProtection protection = KeychainProtection::none;
};

struct KeychainLookup {
    KeychainStatus status = KeychainStatus::itemNotFound;
    // Meaningful only when `status` is success.
    KeychainItem item;
};

struct KeychainAccounts {
    KeychainStatus status = KeychainStatus::success;
    QStringList accounts;
};

// A store of secret values by service and account, each item with its protection. The store does
// not check the user's presence itself: it keeps the item's protection and reports it, and the
// keychain service decides what may be returned. Every operation is safe from any thread and
// reports failures as statuses; none throws. A store that knows why an operation failed leaves its
// words for the calling thread (failureReason), as the C library leaves errno.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // Why the last failed operation of this thread failed, in the store's own words (the system's
    // words with the file's path, or the keyring's message); empty when the store gave none since
    // clearFailureReason(). Read right after the failed call, on the thread that made it.
    static QString failureReason();
    static void clearFailureReason();
    // For the stores: leaves `reason` (a whole sentence) as this thread's failureReason().
    static void setFailureReason(const QString& reason);

    // A short name for log lines.
    virtual QString name() const = 0;
    // The kind of store, as remembered for the items it keeps.
    virtual KeychainPlace place() const = 0;
    // The file the store keeps its items in, so a sentence can name it; nothing for a store that is
    // not one file of ours (the Secret Service).
    virtual std::optional<QString> itemsFile() const { return std::nullopt; }

    // The item's value and protection; itemNotFound when there is none.
    virtual KeychainLookup find(const QString& service, const QString& account) = 0;
    // Replaces the value of an existing item and keeps its protection; itemNotFound when missing.
    virtual KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) = 0;
    // Adds a new item; duplicateItem when one exists already.
    virtual KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
                               KeychainProtection protection) = 0;
    // Stores the item with the given protection in place of any existing one. The new form is
    // written before the old one is removed, so a failure never leaves the item in neither form.
    virtual KeychainStatus replace(const QString& service, const QString& account, const QByteArray& value,
                                   KeychainProtection protection) = 0;
    // Removes one item; itemNotFound when there is none.
    virtual KeychainStatus remove(const QString& service, const QString& account) = 0;
    // Removes every item of the service; itemNotFound when there was none.
    virtual KeychainStatus removeAll(const QString& service) = 0;
    // The accounts of every item of the service.
    virtual KeychainAccounts accounts(const QString& service) = 0;
    // Removes the store's whole storage when it exists but cannot be read or understood (a damaged
    // key file), for a user who chose to delete every stored secret and start over: success when it
    // was removed, itemNotFound when there was nothing unreadable to remove (the items of a readable
    // store are removed one by one instead). A store without such storage has nothing to remove.
    virtual KeychainStatus removeUnreadableStorage() { return KeychainStatus::itemNotFound; }

protected:
    KeychainBackend() = default;
    KeychainBackend(const KeychainBackend&) = default;
    KeychainBackend& operator=(const KeychainBackend&) = default;
};
