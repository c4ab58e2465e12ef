/*
 * Checks which ledger entry belongs to a reply and for how long its attestation is shown. The
 * fixture stores one pending reply; each row makes a turn for it and a ledger with one entry,
 * calls link(), and then looks the entry up by the reply's id. Two results are checked: the place
 * written to the reply and the entry found. The lookup gets the ledger anew each time, so its
 * answer follows the snapshot passed in.
 */
#include "chat/ReplyAttestations.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ChatTurn.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A reply in an in-memory store, filled by one turn.
class ReplyAttestationsTest : public ::testing::Test {
protected:
    ReplyAttestationsTest()
        : persistence(true, sealer), repository(persistence.mainContext(), [this] { return clock.now(); })
    {
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Chat"_s, clock.now());
        repository.context().insert(conversation);
        reply = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(), clock.now(),
                                MessageStatus::pending);
        repository.appendMessage(reply, conversation);
    }

    ProofLedger::Entry entryOf(const ChatTurn& turn, ProofLedger::Place place, bool attested) const
    {
        ProofLedger::Entry entry;
        entry.turn = turn.token;
        entry.place = std::move(place);
        if (attested)
            entry.attestation = ProofLedger::Attestation{};
        return entry;
    }

    // The sealer and the clock come first because the persistence and the repository are built
    // from them, and the repository in turn from the persistence's context.
    TestSupport::FakeTextSealer sealer;
    ManualClock clock;
    PersistenceController persistence;
    ConversationRepository repository;
    ChatMessage* reply = nullptr;
};

TEST_F(ReplyAttestationsTest, AReplyShowsTheAttestationOfItsOwnEntryWhileTheLedgerHoldsIt)
{
    struct Case {
        const char* name;
        bool attested;
        bool ownTurn;
        // Place and attestation are expected separately: a reply from this computer records its
        // place, yet has no attestation to show.
        bool placeSet;
        bool attestationShown;
    };
    const Case cases[] = {
        {"private cloud, attested", true, true, true, true},
        {"this computer", false, true, true, false},
        {"another turn's entry", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one reply, so the place written by the row before is erased. Otherwise
        // the last row, which expects none, would find the old one.
        reply->setPlaceRaw(std::nullopt);
        ReplyAttestations attestations;
        const ChatTurn turn(*reply, repository, false, clock.now(), ProofLedger::Snapshot{});
        ProofLedger::Entry entry = entryOf(turn, c.attested ? ProofLedger::Place::verifiedEnclave(u"big-model"_s)
                                                            : ProofLedger::Place::thisMac(u"llama3"_s),
                                           c.attested);
        // A fresh id breaks the match with the turn's token, so link() must leave the reply alone.
        if (!c.ownTurn)
            entry.turn = QUuid::createUuid();
        const ProofLedger::Snapshot ledger{1, {entry}};

        attestations.link(turn, ledger);
        EXPECT_EQ(reply->placeRaw(), c.placeSet ? std::optional<QString>(entry.place.id()) : std::nullopt);
        EXPECT_EQ(attestations.entry(reply->id(), ledger), c.attestationShown ? std::optional(entry) : std::nullopt);
        // Once the ledger no longer holds the entry, the reply shows no attestation.
        EXPECT_FALSE(attestations.entry(reply->id(), ProofLedger::Snapshot{2, {}}));
        EXPECT_FALSE(attestations.entry(QUuid::createUuid(), ledger));
    }
}

}  // namespace
