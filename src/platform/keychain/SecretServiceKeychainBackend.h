#pragma once

#include "platform/keychain/KeychainBackend.h"

#include <memory>
#include <mutex>

// The keychain store over the session's Secret Service (GNOME Keyring, KWallet and others), through
// libsecret's synchronous calls. Each item is a secret in the default collection with the
// attributes "service", "account" and "protection"; its value is the secret's bytes.
class SecretServiceKeychainBackend final : public KeychainBackend {
public:
    // Connects to the session's Secret Service; nothing when none answers, with the reason in
    // `error` (no secret is in it).
    static std::shared_ptr<SecretServiceKeychainBackend> connect(QString* error = nullptr);

    QString name() const override;
    KeychainPlace place() const override { return KeychainPlace::secretService; }

    KeychainLookup find(const QString& service, const QString& account) override;
    KeychainStatus update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainStatus add(const QString& service, const QString& account, const QByteArray& value,
                       KeychainProtection protection) override;
    KeychainStatus replace(const QString& service, const QString& account, const QByteArray& value,
                           KeychainProtection protection) override;
    KeychainStatus remove(const QString& service, const QString& account) override;
    KeychainStatus removeAll(const QString& service) override;
    KeychainAccounts accounts(const QString& service) override;

private:
    SecretServiceKeychainBackend() = default;

    KeychainStatus store(const QString& service, const QString& account, const QByteArray& value,
                         const QByteArray& protection);

    // libsecret's synchronous calls each run a private main loop; one at a time keeps the
    // read-then-write steps of update and add from interleaving within this process.
    std::mutex m_mutex;
};
