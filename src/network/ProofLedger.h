#pragma once

#include "app/ProofLedgerPlace.h"
#include "network/SensitiveData.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <deque>
#include <mutex>
#include <optional>

// The user's record of where each answered turn of this run went: the place, the purpose, the
// kinds of personal data carried and, for the private cloud, the hardware attestation this computer
// verified before it encrypted anything. It lives only in memory and holds the newest 200 entries.
//
// The router and the private-cloud provider record from their tasks; the proof views read, clear
// and export on the main thread. One lock guards the entries and the revision together.
// revisionChanged is emitted on the thread that made the change.
class ProofLedger final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 revision READ revision NOTIFY revisionChanged)

public:
    using Place = ProofLedgerPlace;

    // What this computer verified about a private-cloud server.
    struct Attestation {
        QString stackLabel;                    // the measured software stack the server matched
        std::optional<QString> teeProvider;    // the trusted-execution provider the server named
        QByteArray quote;                      // the Intel TDX quote
        QByteArray nonce;                      // the nonce sent for the attestation
        QByteArray mrtd;                       // the measurement of the base system image
        QByteArray rtmr3;                      // runtime measurement register 3
        std::optional<QByteArray> composeHash; // the hash of the deployment's composition
        QByteArray signingAddress;             // the server's signing address
        QByteArray modelPublicKey;             // the key messages are encrypted to
        qint64 verifiedGPUCount = 0;
        bool requiresGPUEvidence = false;
        bool serverClaimedVerified = false;
        QDateTime verifiedAt;

        // "Hardware and base system · " and the graphics-chip part: "2 graphics chips",
        // "1 graphics chip", "no graphics chip proof" or "graphics chips not checked".
        QString summary() const;

        friend bool operator==(const Attestation&, const Attestation&) = default;
    };

    // One answered (or refused) turn.
    struct Entry {
        QUuid id = QUuid::createUuid();
        QUuid turn;  // the chat turn that recorded it; null when no turn did
        QDateTime startedAt;
        Place place = Place::thisMac({});
        QString purpose = QStringLiteral("chat");
        SensitiveDataSet carrying;
        std::optional<Attestation> attestation;   // a private-cloud turn that was sent
        std::optional<QString> note;              // why nothing was sent (private cloud refused)
        std::optional<QString> acceptedServersList;

        // "none", or the labels of the carried kinds sorted and joined with ", ".
        QString carryingText() const { return ::carryingLabel(carrying); }
        // One short sentence about what left this computer.
        QString resultText() const;
        // Whether the attestation was verified for this turn: at most 2 seconds before it started.
        bool verifiedThisTurn() const;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    struct Snapshot {
        quint64 revision = 0;
        QList<Entry> entries;  // oldest first
    };

    // What an export names that this build is configured with.
    struct ExportContext {
        QString hostedHost;       // the host of the hosted service's API origin
        QString ollamaCloudHost;  // the host of Ollama's cloud service
        QString proofPageUrl;     // the maker's page on checking an export

        // The values of this build's settings.
        static ExportContext fromBuildSettings();
    };

    static constexpr qsizetype capacity = 200;

    explicit ProofLedger(QObject* parent = nullptr);

    // The process-wide ledger; created on first use, on any thread.
    static ProofLedger& shared();

    // Appends `entry`, drops the oldest so that at most 200 remain, and increases the revision by one.
    void record(Entry entry);
    // Empties the list and increases the revision by one.
    void clear();

    quint64 revision() const;
    Snapshot snapshot() const;
    // The entries, newest first, as the proof views list them.
    QList<Entry> entriesNewestFirst() const;

    // The export code of a place ("this-mac", "private-cloud", ...), its label ("This Mac", ...) and
    // the host an export writes for it (none for this computer).
    static QString exportCode(const Place& place);
    static QString exportLabel(const Place& place);
    static std::optional<QString> exportHost(const Place& place, const ExportContext& context);

    // The application's version, or "?" when it has none.
    static QString appVersion();
    // The JSON text of `entries`, in the order given: pretty printed, keys sorted, "/" not escaped,
    // one final line feed; "{}" when it cannot be written.
    static QString exportJSON(const QList<Entry>& entries, const QString& appVersion, const QDateTime& exportedAt,
                              const ExportContext& context = ExportContext::fromBuildSettings());
    // "zaravel-proof-" + the local date and time as yyyy-MM-dd-HHmm + ".json".
    static QString exportFileName(const QDateTime& at);

Q_SIGNALS:
    void revisionChanged(quint64 revision);

private:
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    quint64 m_revision = 0;
};
