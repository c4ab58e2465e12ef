#pragma once

#include "network/EgressFeature.h"
#include "network/NetworkLedger.h"
#include "network/SensitiveData.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <vector>

class Clock;

// Records each finished request of one session in the network ledger: one entry per hop (a
// redirected request has several), with the session's feature and carried data. Every session has
// one; its fields are fixed at creation.
class EgressDelegate {
public:
    // One network round trip of a request.
    struct Transaction {
        std::optional<QDateTime> fetchStart;  // when the hop started; nothing when it never did
        QString host;                         // the hop's host; empty when it had none
        qint64 requestHeaderBytes = 0;
        qint64 requestBodyBytes = 0;
        qint64 responseHeaderBytes = 0;
        qint64 responseBodyBytes = 0;
        std::optional<int> status;  // the hop's HTTP status, when a response arrived
    };

    // A request that has ended, with its round trips in order.
    struct FinishedTask {
        QString host;                // the host of the request as it was made
        std::exception_ptr error;    // how it failed, when it did
        std::optional<int> status;   // the final HTTP status, when a response arrived
        std::vector<Transaction> transactions;
    };

    EgressDelegate(EgressFeature feature, SensitiveDataSet carrying, NetworkLedger& ledger, Clock& clock);

    EgressFeature feature() const { return m_feature; }
    const SensitiveDataSet& carrying() const { return m_carrying; }
    NetworkLedger& ledger() const { return m_ledger; }

    // Adds the task's entries: one with 0 bytes when it has no round trip, otherwise one per round
    // trip in order. The last gets the task's outcome (blocked, failed or completed); earlier ones are
    // completed with their own status. Each entry is added on its own.
    void record(const FinishedTask& task) const;

    // The task's outcome: blocked when the error is (or wraps) a refusal of the egress gate, stopped
    // when it is CancelledError, failed with the error's description for any other error, else
    // completed with the final status.
    static EgressOutcome outcomeOf(const FinishedTask& task);

private:
    EgressFeature m_feature;
    SensitiveDataSet m_carrying;
    NetworkLedger& m_ledger;
    Clock& m_clock;
};
