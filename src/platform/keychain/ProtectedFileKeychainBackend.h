#pragma once

#include "platform/keychain/KeychainBackend.h"

#include <functional>
#include <mutex>
#include <vector>

class QLockFile;

// The keychain store used when no Secret Service answers: every item of every service in one JSON
// file, readable and writable by the owner only (file 0600 in a folder 0700), replaced atomically
// on every change. A lock file in the folder keeps two processes from interleaving their changes.
//
// Account and service names are only ever values inside the file, never parts of a path. A file
// that exists but cannot be read or understood is never overwritten: every operation then fails,
// so a damaged store cannot silently turn into an empty one.
class ProtectedFileKeychainBackend final : public KeychainBackend {
public:
    explicit ProtectedFileKeychainBackend(QString folder);

    // The folder the application uses: "keychain" in the application's own data folder.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    QString filePath() const;

    QString name() const override;
    KeychainPlace place() const override { return KeychainPlace::protectedFile; }
    std::optional<QString> itemsFile() const override { return filePath(); }

    KeychainLookup find(const QString& service, const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
                       KeychainProtection protection) override;
    KeychainStatus replace(const QString& service, const QString& account, const QByteArray& value,
                           KeychainProtection protection) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    KeychainStatus removeAll(const QString& service) override;
    KeychainAccounts accounts(const QString& service) override;
    KeychainStatus removeUnreadableStorage() override;

private:
    struct Entry {
        QString service;
        QString account;
        KeychainItem item;
    };
    using Entries = std::vector<Entry>;

    // Runs `change` on the current entries under both locks and writes them back when it reports
    // success. Nothing is written when the change fails or the file cannot be loaded.
    KeychainStatus modify(const std::function<KeychainStatus(Entries&)>& change);
    // Runs `look` on the current entries under both locks; writes nothing.
    KeychainStatus inspect(const std::function<KeychainStatus(const Entries&)>& look);

    KeychainStatus load(Entries& entries) const;
    KeychainStatus store(const Entries& entries) const;
    bool prepareFolder() const;
    // The failure of a change whose file lock was not had, with its words for this thread.
    KeychainStatus lockFailure(const QLockFile& lock, int errorNumber) const;

    QString m_folder;
    std::mutex m_mutex;
};
