/*
 * Runs whole private-cloud turns through the router against two loopback servers, one playing the
 * cloud and one the model on this computer. The sealed provider checks the cloud's proof and
 * exchanges the encrypted chat; when that fails, the router adds the reason to the reply and lets
 * the local model answer. Router and provider write to one ledger, so its entries show in order
 * where a turn went. The tests compare the relayed text, the requests each server received and
 * those entries.
 */
#include "ProviderTestSupport.h"
#include "RouterTestSupport.h"

#include "localai/LocalModelService.h"
#include "network/ProofLedger.h"
#include "privatecloud/VeniceAttestationService.h"
#include "providers/TextToolPrompt.h"
#include "providers/VeniceE2EEProvider.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/FakeModelServer.h"
#include "support/FakePrivateCloud.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using TestSupport::FakePrivateCloud;
using Place = ProofLedgerPlace;

namespace {

// Joins the application's name to the rest of a sentence, for the sentences that begin with it.
QString lumaret(const QString& rest) { return QString::fromUtf16(Constants::displayName) + rest; }

// A private-cloud turn from the router's relay down to the loopback private cloud and back: the
// real attestation service and sealed provider, the cloud's own test roots and allow-list, and the
// model on this computer (a loopback model server) answering whenever a check fails.
class PrivateCloudTurnTest : public RouterTest::RouterFixture {
protected:
    PrivateCloudTurnTest() : local(settings, nullptr), clock(cloud.verificationTime())
    {
        // The provider below gets the same ledger. It records the cloud attempt and the router's
        // side the local answer, which is why a fallback shows up as two entries in one list.
        router.setProofLedger(&ledger);
        router.setLocalModel(&local);
        cloud.start();
        // With the version question refused, the local turn is expected on /v1/chat/completions,
        // the endpoint that is scripted below and counted by the tests.
        server.script(FakeModelServer::Endpoint::ollamaVersion, FakeModelServer::Reply::whole(404, "no"));
        // The model on this computer answers every fallback of a test.
        for (int i = 0; i < 8; ++i)
            server.script(FakeModelServer::Endpoint::chatCompletions,
                          FakeModelServer::Reply::sse({FakeModelServer::openAIText("Local answer"), "[DONE]"}));
        server.start();
        router.setLocalRuntimeBaseURL(server.baseURL());
        // The fallback needs a ready model. This name comes back in the ledger entry of the local
        // answer.
        local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));

        // Built after cloud.start(), because it takes the address of the running server.
        service = std::make_shared<VeniceAttestationService>(cloud.baseURL(), cloud.allowlist(), nullptr,
                                                             ProviderTest::testSession(), &clock);
        service->setPins(cloud.pins());
        provider = std::make_shared<VeniceE2EEProvider>(service, ProviderTest::testSession(), nullptr, 0.0, &clock,
                                                        &ledger);
        configuration.baseURLString = cloud.baseURL();
        configuration.model = cloud.model();
        configuration.systemPrompt = u"Be kind."_s;
        configuration.purpose = u"chat"_s;
        // Ties the ledger entries to the turn that relay() passes to the router.
        configuration.ledgerTurn = turn;
    }

    // The relayed reply as text, and the error it ended with.
    QString relay(std::optional<ProviderError>& error)
    {
        // Reads the stream to its end and joins the text events, skipping other kinds. Text that
        // arrived before an error is still returned, and error stays untouched when the turn ends
        // well, so callers pass in an empty one.
        auto stream = router.streamReply(provider, messages, configuration, turn);
        QString text;
        try {
            while (auto event = stream.next()) {
                if (event->kind == ReplyEvent::Kind::text)
                    text += event->text;
            }
        } catch (const ProviderError& thrown) {
            error = thrown;
        }
        return text;
    }

    ProofLedger ledger;
    LocalModelService local;
    FakePrivateCloud cloud;
    FakeModelServer server;
    // Declared after cloud, since the constructor sets it from cloud.verificationTime().
    ManualClock clock;
    std::shared_ptr<VeniceAttestationService> service;
    std::shared_ptr<VeniceE2EEProvider> provider;
    AIConfiguration configuration;
    const QUuid turn = QUuid::createUuid();
    const QList<AIMessage> messages{AIMessage{AIMessage::Role::user, u"Hello"_s, {}, {}, {}, {}}};
};

TEST_F(PrivateCloudTurnTest, AVerifiedTurnIsSealedBothWaysAndLeavesItsProof)
{
    cloud.setAnswer({u"Hello "_s, u"from the "_s, u"enclave."_s});
    std::optional<ProviderError> error;
    EXPECT_EQ(relay(error), u"Hello from the enclave."_s);
    EXPECT_FALSE(error);

    // The relay could read both texts only with the model key: they were sealed to it.
    const std::vector<FakePrivateCloud::ChatRequest> requests = cloud.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Flattened without tools and without longer thinking, as this fixture's turn is sent.
    const FlattenedTranscript flat = flattenTranscript(messages, configuration.systemPrompt, {}, false);
    EXPECT_EQ(requests[0].systemText, flat.systemText);
    EXPECT_EQ(requests[0].userText, flat.userText);
    EXPECT_EQ(requests[0].modelPublicKeyHex, QString::fromLatin1(cloud.modelPublicKey().toHex()));
    EXPECT_EQ(requests[0].clientPublicKeyHex.size(), 130);

    // One entry: where the turn went, filed under the turn, with the proof that was checked.
    const QList<ProofLedger::Entry> entries = ledger.snapshot().entries;
    // Exactly one entry: a turn answered by the cloud adds none for the local model.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].place, Place::verifiedEnclave(cloud.model()));
    EXPECT_EQ(entries[0].turn, turn);
    ASSERT_TRUE(entries[0].attestation);
    const ProofLedger::Attestation& proof = *entries[0].attestation;
    EXPECT_EQ(proof.modelPublicKey, cloud.modelPublicKey());
    EXPECT_EQ(proof.nonce.size(), 32);
    EXPECT_FALSE(proof.quote.isEmpty());
    // 48 bytes is the length of a SHA-384 digest, the form this measurement takes.
    EXPECT_EQ(proof.mrtd.size(), 48);
    EXPECT_EQ(proof.verifiedAt, clock.now());
    EXPECT_EQ(entries[0].acceptedServersList, cloud.allowlist().source.description());
    EXPECT_FALSE(router.lastEnclaveRefusal());
    // The local model was not asked, so the text above came from the cloud alone.
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
}

// Every failed check hands the turn to the model on this computer with the reason; a refused proof
// sends nothing to the cloud at all, and a tampered reply ends what the cloud said.
TEST_F(PrivateCloudTurnTest, AFailedCheckFallsBackToTheLocalModel)
{
    struct Case {
        FakePrivateCloud::Fault fault;
        QString sentence;
        // How many chat requests the cloud may see: 0 when the proof is refused, 1 when only the
        // reply is spoiled.
        int chatRequests;
    };
    const std::vector<Case> cases{
        {FakePrivateCloud::Fault::wrongMeasurement,
         u"The private cloud's server is not set up in a way "_s + QString::fromUtf16(Constants::displayName)
             + u" accepts, so this reply is from the model on your computer."_s,
         0},
        {FakePrivateCloud::Fault::wrongKeyBinding,
         lumaret(u" could not confirm the private cloud's encryption key belongs to the verified hardware, so this "
                 u"reply is from the model on your computer."_s),
         0},
        {FakePrivateCloud::Fault::expiredChain,
         lumaret(u" could not verify the private cloud's hardware proof, so this reply is from the model on your computer."_s),
         0},
        {FakePrivateCloud::Fault::tamperedReplyChunk,
         u"A reply from the private cloud could not be decrypted, so this reply is from the model on your computer."_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        cloud.setFault(c.fault);
        cloud.setAnswer({u"Sealed"_s});
        // Makes each case fetch and check a proof of its own; a cached one would hide a fault in
        // the attestation.
        service->setCache({});
        ledger.clear();
        // Cleared so that the sentence found after the turn was set by this case and not by the
        // one before.
        router.setLastEnclaveRefusal(std::nullopt);
        // Both servers keep counting across the cases, so the checks below compare differences and
        // not totals.
        const int chatsBefore = cloud.chatRequestCount();
        const size_t localBefore = server.requests("/v1/chat/completions").size();

        std::optional<ProviderError> error;
        const QString text = relay(error);
        // The failed check is not an error for the caller. The reply starts with the reason, then
        // a blank line, then the local model's words.
        EXPECT_FALSE(error);
        EXPECT_EQ(text, c.sentence + u"\n\nLocal answer"_s);
        EXPECT_EQ(cloud.chatRequestCount() - chatsBefore, c.chatRequests);
        EXPECT_EQ(server.requests("/v1/chat/completions").size(), localBefore + 1);
        EXPECT_EQ(router.lastEnclaveRefusal(), c.sentence);

        const QList<ProofLedger::Entry> entries = ledger.snapshot().entries;
        // The cloud attempt comes first and the local answer second.
        ASSERT_EQ(entries.size(), 2);
        // A proof refused before sending leaves a refusal with its reason. The tampered reply came
        // after a proof that held, so its entry remains a verified one.
        if (c.chatRequests == 0) {
            EXPECT_EQ(entries[0].place, Place::enclaveRefused(cloud.model()));
            EXPECT_EQ(entries[0].note, c.sentence);
            EXPECT_FALSE(entries[0].attestation);
        } else {
            EXPECT_EQ(entries[0].place, Place::verifiedEnclave(cloud.model()));
        }
        // The fallback is recorded under the runtime's ready model, not the cloud model that was
        // asked for.
        EXPECT_EQ(entries[1].place, Place::thisMac(u"llama3.2:3b"_s));
    }
}

}  // namespace
