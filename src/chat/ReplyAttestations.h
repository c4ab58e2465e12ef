#pragma once

#include "network/ProofLedger.h"

#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <optional>

struct ChatTurn;

// Which proof-ledger entry each reply of the chat session was answered under: the entry's place is
// stored with the reply, and an entry with an attestation is remembered for the reply so that its
// verified attestation can be shown while the ledger holds it. Main thread only.
class ReplyAttestations final {
public:
    // Links the chat entry that `turn` recorded in `ledger` to its reply (nothing when the reply is
    // gone or the turn recorded none): the reply's place is set and saved in the turn's store at
    // once, not left for a later save that may never come. A failed save leaves it pending.
    void link(const ChatTurn& turn, const ProofLedger::Snapshot& ledger);

    // The entry with an attestation linked to the message `messageID`, while `ledger` holds it.
    std::optional<ProofLedger::Entry> entry(const QUuid& messageID, const ProofLedger::Snapshot& ledger) const;

private:
    // Message id -> proof-ledger entry id.
    QHash<QUuid, QUuid> m_rows;
};
