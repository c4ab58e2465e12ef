#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QHashFunctions>

#include <cstddef>
#include <functional>

// A failure of the conversation store. Carries no values, so it compares and hashes by case.
// Not retryable.
class PersistenceError final : public UserPresentableError {
public:
    // keyringUnavailable: the store's data key exists but its keyring does not answer, so nothing
    // stored can be opened and nothing new may be sealed.
    enum class Kind { storeUnavailable, saveFailed, keyringUnavailable };

    explicit PersistenceError(Kind kind) : m_kind(kind) {}

    static PersistenceError storeUnavailable() { return PersistenceError(Kind::storeUnavailable); }
    static PersistenceError saveFailed() { return PersistenceError(Kind::saveFailed); }
    static PersistenceError keyringUnavailable() { return PersistenceError(Kind::keyringUnavailable); }

    Kind kind() const { return m_kind; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

    bool operator==(const PersistenceError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const PersistenceError& error, size_t seed = 0)
{
    return qHash(static_cast<int>(error.kind()), seed);
}

template <>
struct std::hash<PersistenceError> {
    std::size_t operator()(const PersistenceError& error) const noexcept
    {
        return std::hash<PersistenceError::Kind>{}(error.kind());
    }
};
