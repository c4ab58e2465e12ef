// The proof popover of a real private-cloud turn: a turn answered by the loopback private cloud
// through the attestation service and the sealed provider leaves a ledger entry, and the popover
// built from it shows what this computer checked for that very turn.

#include "network/ProofLedger.h"
#include "privatecloud/VeniceAttestationService.h"
#include "providers/VeniceE2EEProvider.h"
#include "rendering/HexDisplay.h"
#include "support/Clock.h"
#include "support/FakePrivateCloud.h"
#include "ui/answers/AttestationPopoverView.h"

#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using TestSupport::FakePrivateCloud;

// Runs one turn from end to end: the provider sends a message over a session to the fake cloud,
// with the attestation service, which needs the cloud's pins, checking the other side. The answer
// is drained first, then the proof ledger is read and its single entry handed to the popover. The
// rows are compared with that same entry and with the cloud's model, so the expected values come
// from the turn itself.
TEST(PrivateCloudProofPopoverTest, ShowsTheProofCheckedForTheTurn)
{
    FakePrivateCloud cloud;
    cloud.start();
    // The service, the provider and the popover share this one clock, which starts at the time the
    // fake cloud gives for verification.
    ManualClock clock(cloud.verificationTime());
    NetworkLedger networkLedger;
    EgressSession::Options options;
    // The session, the service and the provider are given plain pointers to locals, so the ledgers
    // and the clock are declared before their users and destroyed after them.
    options.ledger = &networkLedger;
    const auto session = AppNetwork::makeSession(EgressFeature::aiModel, {}, options);
    auto service = std::make_shared<VeniceAttestationService>(cloud.baseURL(), cloud.allowlist(), nullptr, session,
                                                              &clock);
    service->setPins(cloud.pins());
    ProofLedger ledger;
    VeniceE2EEProvider provider(service, session, nullptr, 0.0, &clock, &ledger);

    AIConfiguration configuration;
    configuration.baseURLString = cloud.baseURL();
    configuration.model = cloud.model();
    const QList<AIMessage> messages{AIMessage{AIMessage::Role::user, u"Hello"_s, {}, {}, {}, {}}};
    AIEventStream events = provider.send(messages, configuration, {});
    QString answer;
    while (auto event = events.next()) {
        if (event->kind() == AIStreamEvent::Kind::text)
            answer += event->textPiece();
    }
    EXPECT_FALSE(answer.isEmpty());

    const QList<ProofLedger::Entry> entries = ledger.snapshot().entries;
    // Asserted, not just expected: the lines below index the first entry and dereference its
    // attestation.
    ASSERT_EQ(entries.size(), 1);
    ASSERT_TRUE(entries[0].attestation);
    const ProofLedger::Attestation& proof = *entries[0].attestation;

    AttestationPopoverView popover(entries[0], clock);
    const QList<AttestationPopoverView::Row> rows = popover.rows();
    const auto value = [&rows](const QString& label) {
        for (const AttestationPopoverView::Row& row : rows) {
            if (row.label == label)
                return row.value;
        }
        // A label with no row gives a null string, which fails the comparison with any text that
        // isn't empty.
        return QString();
    };
    EXPECT_EQ(value(u"Model asked for"_s), cloud.model());
    EXPECT_EQ(value(u"One-time number"_s), HexDisplay::shortHex(proof.nonce));
    EXPECT_EQ(value(u"Base system image"_s), HexDisplay::shortHex(proof.mrtd));
    EXPECT_EQ(value(u"Graphics chips"_s), AttestationPopoverView::graphicsChipsText(proof));
    EXPECT_EQ(AttestationPopoverView::checkedLabel(entries[0]), u"Checked by this computer"_s);
}
