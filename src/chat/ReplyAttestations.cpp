/*
 * Ties a reply to the ledger entry its turn recorded, keeping just the entry's id, and looks the
 * entry itself up in whichever ledger snapshot the caller passes.
 */
#include "chat/ReplyAttestations.h"

#include "app/ChatMessage.h"
#include "chat/ChatTurn.h"
#include "store/ConversationRepository.h"

void ReplyAttestations::link(const ChatTurn& turn, const ProofLedger::Snapshot& ledger)
{
    ChatMessage* message = turn.message;
    if (!message)
        return;
    const std::optional<ProofLedger::Entry> entry = turn.recordedChatEntry(ledger);
    if (!entry)
        return;
    // The place is stored for an entry without an attestation too; only the row below depends on
    // one.
    message->setPlaceRaw(entry->place.id());
    if (entry->attestation)
        m_rows.insert(message->id(), entry->id);
    try {
        turn.repository->save();
    } catch (...) {
    }
}

std::optional<ProofLedger::Entry> ReplyAttestations::entry(const QUuid& messageID,
                                                           const ProofLedger::Snapshot& ledger) const
{
    const auto row = m_rows.constFind(messageID);
    if (row == m_rows.constEnd())
        return std::nullopt;
    // A row can outlive its ledger entry, so the snapshot is searched on each call.
    for (const ProofLedger::Entry& entry : ledger.entries) {
        if (entry.id == *row && entry.attestation)
            return entry;
    }
    return std::nullopt;
}
