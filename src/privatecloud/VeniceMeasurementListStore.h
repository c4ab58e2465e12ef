#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

class KeychainServicing;

// The accepted-servers list manager's state across launches: the bytes of the last accepted list
// and of its signature, and the time of the last fetch attempt, in one file sealed with the local
// data key. A file that is not sealed is ignored; nothing is read or written while the local data
// is locked, and the state is never written unsealed. Without a folder (a unit-test host) nothing
// is read or written.
class VeniceMeasurementListStore {
public:
    struct State {
        std::optional<QByteArray> list;       // the list file exactly as downloaded
        std::optional<QByteArray> signature;  // the signature file exactly as downloaded
        std::optional<QDateTime> lastFetchAt;
        friend bool operator==(const State&, const State&) = default;
    };

    // The result of a load: a state (possibly with every field absent), or "locked".
    struct Loaded {
        bool locked = false;
        State state;  // empty when locked

        static Loaded lockedData() { return Loaded{true, {}}; }
        static Loaded of(State state) { return Loaded{false, std::move(state)}; }
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };

    // The file name: "accepted-servers.sealed".
    static QString defaultName();
    // The largest state file read; a larger one is taken as empty without being read.
    static constexpr qint64 maximumFileBytes = 2 * 1024 * 1024;

    // `dataKeychain` holds the local data key (account "local-data-key"); none: the vault's own.
    explicit VeniceMeasurementListStore(std::optional<QString> directory, QString name = defaultName(),
                                        KeychainServicing* dataKeychain = nullptr);

    const std::optional<QString>& directory() const { return m_directory; }
    // The file's path; nothing without a folder.
    std::optional<QString> filePath() const;

    // Never fails: every problem other than locked data gives the fields that could be read.
    Loaded load() const;
    // True when the file was written.
    bool save(const State& state) const;

private:
    KeychainServicing& dataKeychain() const;

    std::optional<QString> m_directory;
    QString m_name;
    KeychainServicing* m_dataKeychain;
};
