#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QHashFunctions>

#include <cstddef>
#include <functional>
#include <optional>

// A failure of the conversation store. Carries no values except, for the data key's cases, the key
// file that holds (or should hold) the key; it hashes by case. Not retryable.
class PersistenceError final : public UserPresentableError {
public:
    // keyringUnavailable: the store's data key exists but its keyring does not answer, so nothing
    // stored can be opened and nothing new may be sealed.
    // keyDamaged, keyMissing: the data key's item is damaged, or missing while sealed data exists;
    // the store stays closed and nothing was changed. `keyFile` names the protected key file when
    // the key lives there; nothing for the keyring.
    enum class Kind { storeUnavailable, saveFailed, keyringUnavailable, keyDamaged, keyMissing };

    explicit PersistenceError(Kind kind, std::optional<QString> keyFile = std::nullopt)
        : m_kind(kind), m_keyFile(std::move(keyFile))
    {
    }

    static PersistenceError storeUnavailable() { return PersistenceError(Kind::storeUnavailable); }
    static PersistenceError saveFailed() { return PersistenceError(Kind::saveFailed); }
    static PersistenceError keyringUnavailable() { return PersistenceError(Kind::keyringUnavailable); }
    static PersistenceError keyDamaged(std::optional<QString> keyFile = std::nullopt)
    {
        return PersistenceError(Kind::keyDamaged, std::move(keyFile));
    }
    static PersistenceError keyMissing(std::optional<QString> keyFile = std::nullopt)
    {
        return PersistenceError(Kind::keyMissing, std::move(keyFile));
    }

    Kind kind() const { return m_kind; }
    const std::optional<QString>& keyFile() const { return m_keyFile; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

    bool operator==(const PersistenceError& other) const
    {
        return m_kind == other.m_kind && m_keyFile == other.m_keyFile;
    }

private:
    Kind m_kind;
    std::optional<QString> m_keyFile;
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
