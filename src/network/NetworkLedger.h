#pragma once

#include "network/EgressFeature.h"
#include "network/EgressOutcome.h"
#include "network/SensitiveData.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The user's record of every connection the application made or refused during this run: host,
// feature, the kinds of personal data carried, bytes each way and how it ended. It lives only in
// memory and holds at most 500 entries (entries still in flight are never dropped).
//
// Sessions add entries from their transfer threads; the view reads, clears and exports on the main
// thread. One lock guards the entries and the revision together, so a reader never sees a list
// that does not match its revision. revisionChanged is emitted on the thread that made the change;
// a receiver on the main thread gets it queued.
class NetworkLedger final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 revision READ revision NOTIFY revisionChanged)

public:
    // One request, or one hop of a redirected request.
    struct Entry {
        QUuid id;
        QDateTime startedAt;
        QString host;  // "(no host)" when the request had none
        EgressFeature feature = EgressFeature::aiModel;
        SensitiveDataSet carrying;
        qint64 bytesSent = 0;      // header and body bytes sent
        qint64 bytesReceived = 0;  // header and body bytes received
        EgressOutcome outcome = EgressOutcome::inFlight();

        // "none", or the labels of the carried kinds sorted and joined with ", ".
        QString carryingLabel() const { return ::carryingLabel(carrying); }

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Snapshot {
        quint64 revision = 0;
        QList<Entry> entries;  // oldest first
    };

    static constexpr qsizetype capacity = 500;

    explicit NetworkLedger(QObject* parent = nullptr);

    // The process-wide ledger that every session records into; created on first use, on any thread,
    // and given to the main thread when the application object exists.
    static NetworkLedger& shared();

    // Appends `entry`, drops the oldest entries that are not in flight beyond 500, and increases the
    // revision by one.
    void add(Entry entry);
    // Empties the list and increases the revision by one.
    void clear();

    quint64 revision() const;
    Snapshot snapshot() const;
    // The snapshot when the revision differs from `seenRevision`; nothing otherwise (nothing is copied).
    std::optional<Snapshot> snapshotIfChanged(quint64 seenRevision) const;

    // The CSV text of `entries`, in the order given: a header line and one line per entry, every
    // field in double quotes with inner quotes doubled, fields joined with ",", lines ended with a
    // line feed. A field that begins with =, +, - or @ is prefixed with an apostrophe so that a
    // spreadsheet does not read it as a formula.
    static QString csv(const QList<Entry>& entries,
                       const std::function<QString(const QDateTime&)>& formatDate = &NetworkLedger::iso8601);
    // ISO 8601 in UTC with seconds, as in 2025-03-07T09:05:31Z.
    static QString iso8601(const QDateTime& date);
    // "zaravel-network-ledger-" + the local date and time as yyyy-MM-dd-HHmm + ".csv".
    static QString exportFileName(const QDateTime& at);

Q_SIGNALS:
    void revisionChanged(quint64 revision);

private:
    void trim();

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    // How many of the oldest entries are known to be in flight. An entry never changes once added
    // and only finished entries are dropped, so these stay in flight and in front, and trimming
    // starts after them: each add costs no more than the entries it passes for the first time.
    std::size_t m_inFlightPrefix = 0;
    quint64 m_revision = 0;
};
