#pragma once

#include "app/UserPresentableError.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <optional>

// A failure of the conversation store: its case, and for an open or a save the cause when it is
// known and the store's folder (empty for a store in memory or when it is not known), which its
// texts name; for the data key's cases, the key file that holds (or should hold) the key. Equal
// when all are; hashes alike then. Not retryable.
class PersistenceError final : public UserPresentableError {
public:
    // keyringUnavailable: the store's data key exists but its keyring does not answer, so nothing
    // stored can be opened and nothing new may be sealed.
    // keyDamaged, keyMissing: the data key's item is damaged, or missing while sealed data exists;
    // the store stays closed and nothing was changed. `keyFile` names the protected key file when
    // the key lives there; nothing for the keyring.
    // keyFileUnreadable: the protected key file that holds the data key exists but cannot be read
    // or understood as a whole (empty, cut short, not the file's format, not readable by the user);
    // the store stays closed and the file is left as it is. `keyFile` names it.
    enum class Kind { storeUnavailable, saveFailed, keyringUnavailable, keyDamaged, keyMissing, keyFileUnreadable };

    // What the file system or the database said: no space left (or a file size limit), a folder
    // or file that cannot be read or written, a folder on a file system mounted read-only, a store
    // whose files are damaged, or something else.
    enum class Cause { unknown, diskFull, noAccess, damaged, readOnly };

    // `systemText` is the system's own words for the failure ("Input/output error"), when there are
    // any: the texts of an unknown cause say it.
    explicit PersistenceError(Kind kind, Cause cause = Cause::unknown, QString folder = QString(),
                              QString systemText = QString())
        : m_kind(kind), m_cause(cause), m_folder(std::move(folder)), m_systemText(std::move(systemText))
    {
    }

    static PersistenceError storeUnavailable(Cause cause = Cause::unknown, const QString& folder = QString(),
                                             const QString& systemText = QString())
    {
        return PersistenceError(Kind::storeUnavailable, cause, folder, systemText);
    }
    static PersistenceError saveFailed(Cause cause = Cause::unknown, const QString& folder = QString(),
                                       const QString& systemText = QString())
    {
        return PersistenceError(Kind::saveFailed, cause, folder, systemText);
    }
    static PersistenceError keyringUnavailable() { return PersistenceError(Kind::keyringUnavailable); }
    static PersistenceError keyDamaged(std::optional<QString> keyFile = std::nullopt)
    {
        PersistenceError error(Kind::keyDamaged);
        error.m_keyFile = std::move(keyFile);
        return error;
    }
    static PersistenceError keyMissing(std::optional<QString> keyFile = std::nullopt)
    {
        PersistenceError error(Kind::keyMissing);
        error.m_keyFile = std::move(keyFile);
        return error;
    }

    static PersistenceError keyFileUnreadable(QString keyFile)
    {
        PersistenceError error(Kind::keyFileUnreadable);
        error.m_keyFile = std::move(keyFile);
        return error;
    }

    Kind kind() const { return m_kind; }
    const std::optional<QString>& keyFile() const { return m_keyFile; }
    Cause cause() const { return m_cause; }
    const QString& folder() const { return m_folder; }
    const QString& systemText() const { return m_systemText; }

    QString message() const override;
    std::optional<QString> suggestion() const override;

    bool operator==(const PersistenceError& other) const
    {
        return m_kind == other.m_kind && m_cause == other.m_cause && m_folder == other.m_folder &&
               m_keyFile == other.m_keyFile && m_systemText == other.m_systemText;
    }

private:
    QString openMessage() const;
    QString openSuggestion() const;
    QString saveMessage() const;
    QString saveSuggestion() const;
    // "The system said: <text>. " when the system's words are known; empty otherwise.
    QString systemSaid() const;

    Kind m_kind;
    Cause m_cause;
    QString m_folder;
    QString m_systemText;
    std::optional<QString> m_keyFile;
};

inline size_t qHash(const PersistenceError& error, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(error.kind()), static_cast<int>(error.cause()), error.folder());
}

template <>
struct std::hash<PersistenceError> {
    std::size_t operator()(const PersistenceError& error) const noexcept { return qHash(error); }
};
