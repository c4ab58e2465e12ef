#pragma once

#include "platform/keychain/KeychainBackend.h"

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <ostream>

namespace TestSupport {

enum class KeychainStoreKind { fake, protectedFile, secretService };

// The name of a kind, for parameterised test names.
const char* nameOf(KeychainStoreKind kind);
inline void PrintTo(KeychainStoreKind kind, std::ostream* out) { *out << nameOf(kind); }

// A keychain store of one kind for one test: an empty in-memory store, a protected file store in a
// temporary folder, or the private Secret Service (see SecretServiceSession). Each fixture has its
// own service name, and its items are removed afterwards.
class KeychainStoreFixture {
public:
    explicit KeychainStoreFixture(KeychainStoreKind kind);
    ~KeychainStoreFixture();
    KeychainStoreFixture(const KeychainStoreFixture&) = delete;
    KeychainStoreFixture& operator=(const KeychainStoreFixture&) = delete;

    // Empty when the store can be used; otherwise why not (the test is then skipped).
    const QString& unavailableReason() const { return m_unavailableReason; }

    KeychainStoreKind kind() const { return m_kind; }
    const QString& service() const { return m_service; }
    const std::shared_ptr<KeychainBackend>& backend() const { return m_backend; }
    // Another handle on the same items, as another process or a later run would open them.
    std::shared_ptr<KeychainBackend> reopen() const;

private:
    KeychainStoreKind m_kind;
    QString m_service;
    QTemporaryDir m_folder;
    std::shared_ptr<KeychainBackend> m_backend;
    QString m_unavailableReason;
};

}  // namespace TestSupport
