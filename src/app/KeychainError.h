#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QString>

#include <cstdint>
#include <utility>

// A failure of the keychain service. Every case keeps the status code the keychain returned, for
// logging; the user never sees it. Where the store said why (the system's words with its key file's
// path, or the keyring's message), the suggestion says that instead of a guess. No case is retryable.
//
// Deliberately not equality comparable: two failures with the same case are not "the same error".
class KeychainError final : public UserPresentableError {
public:
    enum class Kind { saveFailed, readFailed, deleteFailed };

    static KeychainError saveFailed(std::int32_t status) { return KeychainError(Kind::saveFailed, status, {}); }
    static KeychainError readFailed(std::int32_t status) { return KeychainError(Kind::readFailed, status, {}); }
    static KeychainError deleteFailed(std::int32_t status) { return KeychainError(Kind::deleteFailed, status, {}); }
    // As above, with the store's words for why (empty: none).
    static KeychainError saveFailed(std::int32_t status, QString reason)
    {
        return KeychainError(Kind::saveFailed, status, std::move(reason));
    }
    static KeychainError readFailed(std::int32_t status, QString reason)
    {
        return KeychainError(Kind::readFailed, status, std::move(reason));
    }
    static KeychainError deleteFailed(std::int32_t status, QString reason)
    {
        return KeychainError(Kind::deleteFailed, status, std::move(reason));
    }

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }
    // The store's own words for why, a whole sentence; empty when it gave none.
    const QString& reason() const { return m_reason; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    KeychainError(Kind kind, std::int32_t status, QString reason)
        : m_kind(kind), m_status(status), m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    std::int32_t m_status;
    QString m_reason;
};
