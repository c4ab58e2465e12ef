#pragma once

#include "app/UserPresentableError.h"

#include <cstdint>

// A failure of the keychain service. Every case keeps the status code the keychain returned, for
// logging; the user never sees it. No case is retryable.
//
// Deliberately not equality comparable: two failures with the same case are not "the same error".
class KeychainError final : public UserPresentableError {
public:
    enum class Kind { saveFailed, readFailed, deleteFailed };

    static KeychainError saveFailed(std::int32_t status) { return KeychainError(Kind::saveFailed, status); }
    static KeychainError readFailed(std::int32_t status) { return KeychainError(Kind::readFailed, status); }
    static KeychainError deleteFailed(std::int32_t status) { return KeychainError(Kind::deleteFailed, status); }

    Kind kind() const { return m_kind; }
    std::int32_t status() const { return m_status; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

private:
    KeychainError(Kind kind, std::int32_t status) : m_kind(kind), m_status(status) {}

    Kind m_kind;
    std::int32_t m_status;
};
