#pragma once

#include "platform/keychain/KeychainPlace.h"

#include <QtCore/QString>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

// Remembers which kind of keychain store keeps each item, in a small owner-only file (0600 in a
// folder 0700) beside the protected file store. A run whose usual store does not answer (the
// keyring daemon is not running) falls back to another store; with this record it can tell an item
// it cannot reach from one that does not exist, instead of taking the first for the second.
//
// Holds only service names, account names and places, never a value. The file is read on first use
// and written (atomically) only when a place changes. A file that cannot be read or understood
// counts as remembering nothing. Safe from any thread.
class KeychainItemHomes final {
public:
    explicit KeychainItemHomes(QString filePath);
    KeychainItemHomes(const KeychainItemHomes&) = delete;
    KeychainItemHomes& operator=(const KeychainItemHomes&) = delete;

    const QString& filePath() const { return m_filePath; }

    // Where the item was last read or stored; nothing when that is not known.
    std::optional<KeychainPlace> placeOf(const QString& service, const QString& account);
    void remember(const QString& service, const QString& account, KeychainPlace place);
    void forget(const QString& service, const QString& account);

private:
    using Key = std::pair<QString, QString>;

    void loadIfNeeded();
    void save() const;

    const QString m_filePath;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::map<Key, KeychainPlace> m_places;
};
