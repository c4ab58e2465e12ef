// A private-cloud turn end to end: the real attestation service, verifier, sealed-turn session,
// provider and reply reader against the loopback private cloud, over real HTTP on 127.0.0.1.

#include "providers/VeniceE2EEProvider.h"

#include "ProviderTestSupport.h"
#include "TestSealing.h"
#include "network/ProofLedger.h"
#include "privatecloud/TDXQuoteVerifier.h"
#include "privatecloud/VeniceAttestationService.h"
#include "privatecloud/VeniceAttestationVerifier.h"
#include "providers/TextToolPrompt.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/FakePrivateCloud.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <functional>

using namespace Qt::StringLiterals;
using ProviderTest::collect;
using ProviderTest::thrownBy;
using TestSupport::FakePrivateCloud;
using Fault = FakePrivateCloud::Fault;

namespace {

// The name is stored as UTF-16 text and has to become a QString before it can be joined to the
// literals. Taking it from the constant keeps the expected sentences in step with the
// application's name.
QString lumaret() { return QString::fromUtf16(Constants::displayName); }

// The sentences a user reads when the private cloud could not be used.
QString notAcceptedSentence()
{
    return u"The private cloud's server is not set up in a way "_s + lumaret()
           + u" accepts, so this reply is from the model on your computer."_s;
}
QString keyNotBoundSentence()
{
    return lumaret()
           + u" could not confirm the private cloud's encryption key belongs to the verified hardware, so this reply "
             u"is from the model on your computer."_s;
}
QString proofNotVerifiedSentence()
{
    return lumaret() + u" could not verify the private cloud's hardware proof, so this reply is from the model on your computer."_s;
}
// The tests compare these sentences whole, so a change of wording in the application has to be
// repeated here.
const QString undecryptableSentence =
    u"A reply from the private cloud could not be decrypted, so this reply is from the model on your computer."_s;
const QString unsealedSentence =
    u"A reply from the private cloud did not arrive encrypted, so this reply is from the model on your computer."_s;
const QString busySentence = u"The private cloud is busy right now, so this reply is from the model on your computer."_s;

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// The verifier's failure of a proof, or nothing when it verified.
std::optional<VeniceAttestationVerifier::Failure> verifierFailure(const std::function<void()>& call)
{
    // Only the verifier's own failure type is caught. Any other exception passes through and fails
    // the test, so a network error cannot be mistaken for a refused proof.
    try {
        call();
    } catch (const VeniceAttestationVerifier::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Each test gets its own fake cloud, clock, ledger and proof cache, so request counts start at
// zero. The provider and the tests share one attestation service, which lets a test call the
// verifier directly, drop a cached proof or look into the cache the provider uses.
class PrivateCloudEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is started first because its address is handed to the service on the next
        // line.
        fake.start();
        attestation = std::make_shared<VeniceAttestationService>(fake.baseURL(), fake.allowlist(), nullptr,
                                                                 ProviderTest::testSession(), &clock);
        // The fake's proofs rest on test roots of its own, so its pins must be set before the
        // first proof is checked.
        attestation->setPins(fake.pins());
        // The provider gets the same clock as the service and writes to the ledger that the tests
        // read through entries().
        provider = std::make_unique<VeniceE2EEProvider>(attestation, ProviderTest::testSession(), nullptr, 0.0, &clock,
                                                        &ledger);
    }

    AIConfiguration configuration() const
    {
        AIConfiguration c;
        c.baseURLString = fake.baseURL();
        c.apiKey = u"test-relay-key"_s;
        c.model = fake.model();
        // The padding is deliberate. The expected text is flattened from this same string, so both
        // sides must treat the outer spaces alike.
        c.systemPrompt = u"  Answer in one sentence.  "_s;
        c.temperature = 0.3;
        c.maxOutputTokens = 512;
        return c;
    }

    // Holds a system message besides the configured system prompt, turns from both sides, and a
    // last question with umlauts and an emoji, so that flattening and sealing are tried on more
    // than plain ASCII.
    static QList<AIMessage> conversation()
    {
        AIMessage system;
        system.role = AIMessage::Role::system;
        system.content = u"The user is called Ada."_s;
        AIMessage question;
        question.role = AIMessage::Role::user;
        question.content = u"What is in my notes about the trip?"_s;
        AIMessage answer;
        answer.role = AIMessage::Role::assistant;
        answer.content = u"Your notes mention a train at nine."_s;
        AIMessage followUp;
        followUp.role = AIMessage::Role::user;
        followUp.content = u"And the hotel? Grüße, Ada 🚆"_s;
        return {system, question, answer, followUp};
    }

    static QList<AITool> tools()
    {
        AITool tool;
        tool.name = u"search_notes"_s;
        tool.description = u"Search the user's notes."_s;
        tool.parameters = {{u"query"_s, AITool::Parameter::Kind::string, u"What to look for."_s, true, {}}};
        return {tool};
    }

    // The ledger keeps growing during a test, so a test with several turns looks at the last entry
    // or compares sizes.
    QList<ProofLedger::Entry> entries() const { return ledger.snapshot().entries; }

    FakePrivateCloud fake;
    // Set to the moment at which the fake's proof verifies, so the real date plays no part. It
    // must stay declared after fake, since members are initialised in order of declaration and
    // this one reads from it.
    ManualClock clock{fake.verificationTime()};
    ProofLedger ledger;
    std::shared_ptr<VeniceAttestationService> attestation;
    std::unique_ptr<VeniceE2EEProvider> provider;
};

TEST_F(PrivateCloudEndToEndTest, ATurnIsSealedBothWaysAndItsProofIsRecorded)
{
    // Three parts, so the reader has to open several sealed chunks and join them in order.
    fake.setAnswer({u"The hotel is "_s, u"by the station, "_s, u"Grüße zurück 🏨."_s});
    const AIConfiguration c = configuration();

    AIEventStream stream = provider->send(conversation(), c, tools());
    const ProviderTest::Collected reply = collect(stream);

    // Asserted before the text so that a failed turn reports its own message.
    ASSERT_FALSE(reply.error) << reply.error->message().toStdString();
    EXPECT_EQ(reply.text(), u"The hotel is by the station, Grüße zurück 🏨."_s);

    // What the server opened with its own key is exactly the flattened conversation.
    const FlattenedTranscript expected = flattenTranscript(conversation(), c.systemPrompt, tools(), c.thinksLonger);
    const std::vector<FakePrivateCloud::ChatRequest> requests = fake.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const FakePrivateCloud::ChatRequest& sent = requests.front();
    EXPECT_EQ(sent.systemText, expected.systemText);
    EXPECT_EQ(sent.userText, expected.userText);
    EXPECT_EQ(sent.model, fake.model());
    EXPECT_EQ(sent.modelPublicKeyHex, hex(fake.modelPublicKey()));
    // An uncompressed curve point is the byte 04 followed by two coordinates of 32 bytes: 65
    // bytes, or 130 hex digits.
    EXPECT_EQ(sent.clientPublicKeyHex.size(), 130);
    EXPECT_TRUE(sent.clientPublicKeyHex.startsWith(u"04"_s));
    EXPECT_NE(sent.clientPublicKeyHex, sent.modelPublicKeyHex);
    EXPECT_EQ(sent.signingAlgorithm, u"ecdsa"_s);
    EXPECT_EQ(sent.authorization, u"Bearer test-relay-key"_s);

    // The ledger keeps the proof that was checked before anything was sealed.
    const std::vector<FakePrivateCloud::AttestationRequest> asked = fake.attestationRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().model, fake.model());
    const QList<ProofLedger::Entry> recorded = entries();
    ASSERT_EQ(recorded.size(), 1);
    const ProofLedger::Entry& entry = recorded.front();
    EXPECT_EQ(entry.place, ProofLedger::Place::verifiedEnclave(fake.model()));
    EXPECT_EQ(entry.purpose, u"chat"_s);
    EXPECT_FALSE(entry.note);
    EXPECT_EQ(entry.acceptedServersList, fake.allowlist().source.description());
    // The attestation is optional and is dereferenced on the next line, so the test must stop here
    // when it is missing.
    ASSERT_TRUE(entry.attestation);
    const ProofLedger::Attestation& proof = *entry.attestation;
    const VeniceMeasurementAllowlist::Stack stack = fake.allowlist().stacksFor(fake.model()).first();
    EXPECT_EQ(proof.stackLabel, stack.label);
    EXPECT_TRUE(proof.requiresGPUEvidence);
    EXPECT_EQ(proof.verifiedGPUCount, fake.gpuCount());
    // The nonce and the quote are compared with what the server saw and sent for this very
    // request, which ties the ledger entry to that exchange.
    EXPECT_EQ(proof.nonce, asked.front().nonce);
    EXPECT_EQ(proof.nonce.size(), 32);
    EXPECT_EQ(proof.quote, asked.front().quote);
    EXPECT_EQ(hex(proof.mrtd), stack.mrtd);
    EXPECT_EQ(proof.modelPublicKey, fake.modelPublicKey());
    // The address is the last 20 bytes of the Keccak-256 hash of the public key. The leading 04 is
    // not part of the hashed data, so mid(1) leaves the 64 coordinate bytes.
    EXPECT_EQ(proof.signingAddress, TestSealing::keccak256(fake.modelPublicKey().mid(1)).right(20));
    EXPECT_EQ(proof.teeProvider, u"tdx"_s);
    EXPECT_TRUE(proof.serverClaimedVerified);
    // Equal to the fixture's start time because this test does not advance the clock.
    EXPECT_EQ(proof.verifiedAt, fake.verificationTime());
}

TEST_F(PrivateCloudEndToEndTest, ACallForAnAbilityComesBackAsToolCallsAndNeverAsText)
{
    // The block's start marker is split across two sealed chunks.
    fake.setAnswer({u"Let me look that up."_s, u"<<<ZARAVEL_TOOL"_s,
                    u"_CALLS>>>{\"calls\": [{\"name\": \"search_notes\", \"arguments\": {\"query\": \"hotel\"}}]}"_s,
                    u"<<<END_ZARAVEL_TOOL_CALLS>>>"_s});

    AIEventStream stream = provider->send(conversation(), configuration(), tools());
    const ProviderTest::Collected reply = collect(stream);

    ASSERT_FALSE(reply.error) << reply.error->message().toStdString();
    // When the second chunk ends in the middle of the marker, the reader cannot yet know whether
    // it is text. It has to hold that piece back; passing it on would show part of the marker
    // here.
    EXPECT_EQ(reply.text(), u"Let me look that up."_s);
    ASSERT_FALSE(reply.events.isEmpty());
    // The calls close the stream, after the text that came before the block.
    const AIStreamEvent& last = reply.events.last();
    ASSERT_EQ(last.kind(), AIStreamEvent::Kind::toolCalls);
    ASSERT_EQ(last.calls().size(), 1);
    const AIToolCall& call = last.calls().first();
    EXPECT_EQ(call.name, u"search_notes"_s);
    // Compared as parsed JSON, so spacing does not matter. The extra parentheses keep the macro
    // from splitting the braced pair at its comma.
    EXPECT_EQ(QJsonDocument::fromJson(call.argumentsJSON.toUtf8()).object(), (QJsonObject{{u"query"_s, u"hotel"_s}}));
    // Just the two ends of the id are fixed; the middle may differ from run to run.
    EXPECT_TRUE(call.id.startsWith(u"venice-"_s)) << call.id.toStdString();
    EXPECT_TRUE(call.id.endsWith(u"-0"_s)) << call.id.toStdString();
}

TEST_F(PrivateCloudEndToEndTest, TheNextTurnReusesTheProofWithANewSessionKey)
{
    const AIConfiguration c = configuration();
    // Both turns go through the same provider, so the second can find the proof cached by the
    // first.
    for (int turn = 0; turn < 2; ++turn) {
        AIEventStream stream = provider->send(conversation(), c, {});
        const ProviderTest::Collected reply = collect(stream);
        ASSERT_FALSE(reply.error) << reply.error->message().toStdString();
        EXPECT_EQ(reply.text(), u"Hello from the enclave."_s);
    }

    // One proof serves both turns, yet each turn seals with a new client key and leaves a ledger
    // entry of its own.
    EXPECT_EQ(fake.attestationRequestCount(), 1);
    const std::vector<FakePrivateCloud::ChatRequest> requests = fake.chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].clientPublicKeyHex, requests[1].clientPublicKeyHex);
    EXPECT_EQ(entries().size(), 2);
}

TEST_F(PrivateCloudEndToEndTest, ARefusedProofFallsBackWithItsSentenceAndSendsNothing)
{
    // Each row ties a fault of the fake to the exact failure of the verifier and to the sentence
    // the user gets. Checking both shows that the sentence belongs to the right cause and is not a
    // general one.
    const struct {
        const char* name;
        Fault fault;
        VeniceAttestationVerifier::Failure failure;
        QString sentence;
    } cases[] = {
        {"an image the list does not name", Fault::wrongMeasurement,
         VeniceAttestationVerifier::Failure::measurementsNotAllowed(fake.model()), notAcceptedSentence()},
        {"report data that binds another key", Fault::wrongKeyBinding,
         VeniceAttestationVerifier::Failure(VeniceAttestationVerifier::Failure::Kind::reportDataDoesNotBindKey),
         keyNotBoundSentence()},
        {"a certificate chain that expired", Fault::expiredChain,
         VeniceAttestationVerifier::Failure::quote(
             TDXQuoteVerifier::Failure(TDXQuoteVerifier::Failure::Kind::certificateChain, u"certificate has expired"_s)),
         proofNotVerifiedSentence()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setFault(c.fault);
        // Counted before the direct verify below. The total may grow by one only, so that call
        // must leave no entry and the turn must leave exactly one.
        const qsizetype entriesBefore = entries().size();

        // The service refuses the proof for exactly this reason...
        EXPECT_EQ(verifierFailure([&] { attestation->verify(fake.model()); }), c.failure);

        // ...and the turn falls back with the sentence, after nothing reached the chat endpoint.
        ProviderTest::LogCapture log;
        // send() itself throws here, before there is a stream to read, because the proof is
        // checked before the chat request goes out.
        const std::optional<ProviderError> error =
            thrownBy([&] { provider->send(conversation(), configuration(), tools()); });
        EXPECT_EQ(error, ProviderError::enclaveUnverified(c.sentence));
        // The fake's counter is not reset between cases, so zero holds for all the refused turns
        // up to this point.
        EXPECT_EQ(fake.chatRequestCount(), 0);
        EXPECT_TRUE(log.contains(u"Venice attestation refused"_s));

        const QList<ProofLedger::Entry> recorded = entries();
        ASSERT_EQ(recorded.size(), entriesBefore + 1);
        const ProofLedger::Entry& refusal = recorded.last();
        EXPECT_EQ(refusal.place, ProofLedger::Place::enclaveRefused(fake.model()));
        // A refusal keeps the reason as its note and carries no attestation, so a reader of the
        // ledger cannot take it for a verified turn.
        EXPECT_EQ(refusal.note, c.sentence);
        EXPECT_FALSE(refusal.attestation);
        EXPECT_EQ(refusal.acceptedServersList, fake.allowlist().source.description());
    }

    // Once the server is sound again, the next turn is verified and answered.
    fake.setFault(Fault::none);
    AIEventStream stream = provider->send(conversation(), configuration(), tools());
    EXPECT_EQ(collect(stream).text(), u"Hello from the enclave."_s);
    // This is the first chat request of the whole test, which confirms once more that the refused
    // turns sent none.
    EXPECT_EQ(fake.chatRequestCount(), 1);
}

TEST_F(PrivateCloudEndToEndTest, AReplyThatCannotBeReadEndsWithItsSentence)
{
    // These faults spoil only the reply. The proof holds and the request is sent, so the error
    // arrives while the stream is read and is not thrown by send().
    const struct {
        const char* name;
        Fault fault;
        QString sentence;
        QString logLine;
    } cases[] = {
        {"a sealed chunk changed on the way", Fault::tamperedReplyChunk, undecryptableSentence,
         u"Venice reply chunk did not decrypt"_s},
        {"an answer in plain text", Fault::unsealedReply, unsealedSentence,
         u"Venice reply carried 2 unsealed chunks and nothing sealed"_s},
    };
    // Two parts, which is where the count in the expected log line about 2 unsealed chunks comes
    // from.
    fake.setAnswer({u"Plain "_s, u"words."_s});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setFault(c.fault);
        ProviderTest::LogCapture log;

        AIEventStream stream = provider->send(conversation(), configuration(), tools());
        const ProviderTest::Collected reply = collect(stream);

        EXPECT_EQ(reply.error, ProviderError::enclaveUnverified(c.sentence));
        // No part of an unreadable reply may reach the user, not even the words that came in plain
        // text.
        EXPECT_EQ(reply.text(), QString());
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(u'\n').toStdString();
        // The request went out under a verified proof.
        EXPECT_EQ(entries().last().place, ProofLedger::Place::verifiedEnclave(fake.model()));
    }
}

TEST_F(PrivateCloudEndToEndTest, ARelayRefusalIsTriedOnceMoreWithAFreshProof)
{
    // Each listed status is spent on one chat request. After the single 500 the fake answers
    // normally, so the second attempt succeeds.
    fake.setChatStatuses({500});
    AIEventStream stream = provider->send(conversation(), configuration(), tools());
    EXPECT_EQ(collect(stream).text(), u"Hello from the enclave."_s);

    // The cached proof was dropped: a second document was fetched, with a nonce of its own.
    const std::vector<FakePrivateCloud::AttestationRequest> asked = fake.attestationRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].nonce, asked[1].nonce);
    // Two chat requests for a single turn: the refused one and its repeat.
    EXPECT_EQ(fake.chatRequestCount(), 2);
    const QList<ProofLedger::Entry> recorded = entries();
    ASSERT_EQ(recorded.size(), 2);
    // Each attempt is recorded with the proof it was sent under, so the second entry holds the
    // second nonce.
    EXPECT_EQ(recorded[1].attestation->nonce, asked[1].nonce);

    // The next turn starts on that cached proof; refused, and refused again with a fresh proof, it
    // ends with the second status and leaves no proof in the cache.
    fake.setChatStatuses({500, 502});
    // The first attempt uses the cached proof and gets 500, the second uses a new proof and gets
    // 502. That makes 2 + 1 = 3 proofs and 2 + 2 = 4 chat requests in this test, and the error
    // carries the later status.
    EXPECT_EQ(thrownBy([&] { provider->send(conversation(), configuration(), tools()); }),
              ProviderError::privateCloudUnavailable(502));
    EXPECT_EQ(fake.attestationRequestCount(), 3);
    EXPECT_EQ(fake.chatRequestCount(), 4);
    EXPECT_TRUE(attestation->cache().isEmpty());
}

TEST_F(PrivateCloudEndToEndTest, ARateLimitedProofIsAskedForOnceMore)
{
    // The first request for a proof gets 429 and the repeat succeeds, so this turn costs two
    // requests.
    fake.setAttestationStatuses({429});
    AIEventStream stream = provider->send(conversation(), configuration(), tools());
    EXPECT_EQ(collect(stream).text(), u"Hello from the enclave."_s);
    EXPECT_EQ(fake.attestationRequestCount(), 2);

    // Without this the next turn would reuse the cached proof and never meet the scripted
    // refusals.
    attestation->forget(fake.model());
    fake.setAttestationStatuses({429, 429});
    EXPECT_EQ(thrownBy([&] { provider->send(conversation(), configuration(), tools()); }),
              ProviderError::privateCloudBusy(busySentence));
    // Two requests from the first turn and two from this one: after the second 429 the provider
    // gives up.
    EXPECT_EQ(fake.attestationRequestCount(), 4);
    // Still the one request of the first turn, since nothing is sent without a proof.
    EXPECT_EQ(fake.chatRequestCount(), 1);
    // A turn that never obtained a proof is recorded too, with the sentence the user sees.
    EXPECT_EQ(entries().last().note, busySentence);
}

}  // namespace
