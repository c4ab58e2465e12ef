/*
 * Checks how the router picks a provider for a configuration, relays its reply, falls back to the
 * model on this computer and notes in the proof ledger where a turn went. A typical test scripts a
 * fake model server, points a configuration at it, resolves or streams, drains the reply and
 * compares events, requests and ledger entries. The fixture connects its ledger and local model
 * service to the inherited router, so a test sets just the phase and addresses it needs. Tests
 * about lifetime build a router of their own, which they can destroy while a worker is still busy.
 */
#include "RouterTestSupport.h"

#include "localai/LocalModelService.h"
#include "network/ProofLedger.h"
#include "support/RefusingPrivateCloud.h"
#include "support/Cancellation.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "support/HeldProvider.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using Place = ProofLedgerPlace;

namespace {

// Leaves the other fields at their defaults; tests that depend on the prompt, the purpose or the
// carried data set those on the result.
AIConfiguration configuration(const QString& baseURL, const QString& model)
{
    AIConfiguration c;
    c.baseURLString = baseURL;
    c.model = model;
    return c;
}

TEST(PlaceForConfiguration, Table)
{
    const std::vector<std::pair<AIConfiguration, Place>> cases{
        {configuration(u"http://localhost:11434/v1"_s, u"llama3"_s), Place::thisMac(u"llama3"_s)},
        {configuration(u"http://[::1]:8080/v1"_s, u"llama3"_s), Place::thisMac(u"llama3"_s)},
        {configuration(u"http://127.0.0.2:8080/v1"_s, u"llama3"_s), Place::network(u"127.0.0.2"_s, u"llama3"_s)},
        {configuration(u"http://nas.local:11434/v1"_s, u"gemma3"_s), Place::network(u"nas.local"_s, u"gemma3"_s)},
        {configuration(u"http://localhost:11434/v1"_s, u"gpt-oss:120b-cloud"_s), Place::ollamaCloud(u"gpt-oss:120b-cloud"_s)},
        {configuration(u"https://api.example.com/v1"_s, u"gpt-4o"_s), Place::yourOwnService(u"api.example.com"_s, u"gpt-4o"_s)},
        {configuration(u"no host here"_s, u"gpt-4o"_s), Place::yourOwnService(u"unknown"_s, u"gpt-4o"_s)},
        // Hosts are recorded as written; they are recognised whatever their letter case.
        {configuration(u"http://LocalHost:11434/v1"_s, u"llama3"_s), Place::thisMac(u"llama3"_s)},
        {configuration(u"http://NAS.Local:11434/v1"_s, u"gemma3"_s), Place::network(u"NAS.Local"_s, u"gemma3"_s)},
        {configuration(u"http://[FE80::1]:8080/v1"_s, u"gemma3"_s), Place::network(u"FE80::1"_s, u"gemma3"_s)},
        {configuration(u"https://key@API.Example.com:8443/v1"_s, u"gpt-4o"_s),
         Place::yourOwnService(u"API.Example.com"_s, u"gpt-4o"_s)},
        // A computer named in other letters is recorded in them, however the address writes it.
        {configuration(u"http://B\u00fcr\u00f6-PC.local:11434/v1"_s, u"gemma3"_s),
         Place::network(u"b\u00fcr\u00f6-pc.local"_s, u"gemma3"_s)},
        {configuration(u"http://xn--br-pc-kua4b.local:11434/v1"_s, u"gemma3"_s),
         Place::network(u"b\u00fcr\u00f6-pc.local"_s, u"gemma3"_s)},
    };
    // A mismatch does not end the loop, so the address in the message is what tells the failing
    // row.
    for (const auto& [c, place] : cases)
        EXPECT_EQ(AIRequestRouter::placeForConfiguration(c), place) << c.baseURLString.toStdString();
}

class RelayTest : public RouterTest::RouterFixture {
protected:
    // The base fixture is built first, so its settings exist when the local service takes them.
    // The router is handed addresses, not copies: both objects have to live as long as a test uses
    // the router.
    RelayTest() : local(settings, nullptr)
    {
        router.setProofLedger(&ledger);
        router.setLocalModel(&local);
    }

    // Reads until the stream ends or throws a ProviderError. Events that came before the error are
    // still returned, so a test can check a partial reply together with its error. After a normal
    // end `error` is left as it was, which is why callers pass an empty one.
    QList<ReplyEvent> drain(AsyncStream<ReplyEvent>::Consumer& stream, std::optional<ProviderError>& error)
    {
        QList<ReplyEvent> events;
        try {
            while (auto event = stream.next())
                events.append(*event);
        } catch (const ProviderError& thrown) {
            error = thrown;
        }
        return events;
    }

    ProofLedger ledger;
    LocalModelService local;
    FakeModelServer server;
    // googletest builds a new fixture object for each test, so this id is fresh each time and ties
    // ledger entries to the test's own turn.
    const QUuid turn = QUuid::createUuid();
    const QList<AIMessage> messages{AIMessage{AIMessage::Role::user, u"Hello"_s, {}, {}, {}, {}}};
};

// Two resolves for one server cause a single version request, because the second choice rests on
// the first answer. The ledger does not share that saving: it gets an entry per resolve, even
// though no message is sent here.
TEST_F(RelayTest, ProviderChoiceProbesOnceAndRecordsEachTurn)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.start();
    AIConfiguration sent = configuration(server.baseURL(), u"llama3"_s);
    sent.carrying = {SensitiveData::memory};

    // A valid version reply marks the server as an Ollama runtime, and that leads to the native
    // provider instead of the compatible one.
    EXPECT_NE(dynamic_cast<OllamaNativeProvider*>(router.resolveProvider(sent, turn).get()), nullptr);
    // Only the purpose changes between the two resolves, so the second entry can be told from the
    // first.
    sent.purpose = u"title"_s;
    EXPECT_NE(dynamic_cast<OllamaNativeProvider*>(router.resolveProvider(sent, turn).get()), nullptr);
    EXPECT_EQ(server.received(Endpoint::ollamaVersion), 1);

    const QList<ProofLedger::Entry> entries = ledger.snapshot().entries;
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].place, Place::thisMac(u"llama3"_s));
    EXPECT_EQ(entries[0].turn, turn);
    // The first configuration named no purpose, so this is the value an entry gets by default.
    EXPECT_EQ(entries[0].purpose, u"chat"_s);
    EXPECT_EQ(entries[0].carrying, SensitiveDataSet{SensitiveData::memory});
    EXPECT_EQ(entries[1].purpose, u"title"_s);
}

// A turn asks its server once before anything else. A computer that does not respond (no route to
// it, as for one that is off) ends the turn at once as unreachable, and nothing of that is kept:
// the next turn asks again. A server that answers is asked no more in the turn.
TEST_F(RelayTest, ATurnAsksItsServerOnceAndEndsAtOnceWhenItsComputerDoesNotRespond)
{
    AIRequestRouter::RoutingSettings off;
    // A multicast address cannot be the far end of a TCP connection, so connecting fails without
    // the test depending on a real computer that is switched off.
    off.baseURLString = u"http://224.0.0.1:11434/v1"_s;
    off.model = u"llama3"_s;
    for (int turnNumber = 0; turnNumber < 2; ++turnNumber) {
        std::optional<ProviderError> thrown;
        try {
            router.askServerFirst(off);
        } catch (const ProviderError& error) {
            thrown = error;
        }
        EXPECT_EQ(thrown, ProviderError::hostUnreachable()) << "turn " << turnNumber;
        // Runtimes are looked up by scheme, host and port, without the /v1 path. The empty result
        // shows that the failed attempt left no verdict behind that the next turn could mistake
        // for an answer.
        EXPECT_EQ(router.capabilities()->knownRuntime(u"http://224.0.0.1:11434"_s), std::nullopt);
    }

    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.start();
    AIRequestRouter::RoutingSettings on;
    on.baseURLString = server.baseURL();
    on.model = u"llama3"_s;
    // The answer is kept for the server's address, so resolving the same address next picks the
    // native provider without asking again and the request count stays at 1.
    router.askServerFirst(on);
    EXPECT_NE(dynamic_cast<OllamaNativeProvider*>(router.resolveProvider(configuration(on.baseURLString, u"llama3"_s), turn).get()),
              nullptr);
    EXPECT_EQ(server.received(Endpoint::ollamaVersion), 1);
}

// Qt takes the message handler as a plain function pointer, so the lambda that collects lines
// cannot capture a local list and writes to this static one instead. It outlives a single test and
// has to be cleared before each use.
std::vector<QString>& loggedLines()
{
    static std::vector<QString> lines;
    return lines;
}

// The probe's log line names the server but never a password in its base URL.
TEST_F(RelayTest, ProbeLogLeavesOutCredentials)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.start();
    loggedLines().clear();
    // The handler applies to the whole process, so the previous one is put back before the checks
    // run; otherwise later messages would land in the list too.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { loggedLines().push_back(text); });
    AIConfiguration sent = configuration(server.baseURL(), u"llama3"_s);
    // The port is known only after the server has started, so the user name and password are put
    // into its finished address.
    sent.baseURLString.replace(u"http://"_s, u"http://me:hunter2@"_s);
    router.resolveProvider(sent, turn);
    qInstallMessageHandler(previous);

    bool probed = false;
    // The two checks belong together: the password must be missing from each line, and at least
    // one line must be the probe's. Without the second check an empty log would pass.
    for (const QString& line : loggedLines()) {
        EXPECT_FALSE(line.contains(u"hunter2"_s)) << line.toStdString();
        probed = probed || line.contains(u"Server probe: http://127.0.0.1:"_s);
    }
    EXPECT_TRUE(probed);
}

// Two ways lead to the compatible provider: a server that answers the version request with 404,
// and an address without a usable host, which has no server to ask.
TEST_F(RelayTest, ServerThatIsNotTheRuntimeGetsTheCompatibleProvider)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(404, "no"));
    server.start();
    EXPECT_NE(dynamic_cast<OpenAICompatibleProvider*>(router.resolveProvider(configuration(server.baseURL(), u"m"_s), turn).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<OpenAICompatibleProvider*>(router.resolveProvider(configuration(u"::bad"_s, u"m"_s), turn).get()),
              nullptr);
    // The last entry belongs to the second resolve, whose address yields no host to record.
    EXPECT_EQ(ledger.snapshot().entries.back().place, Place::yourOwnService(u"unknown"_s, u"m"_s));
}

// The private cloud is not verified in this build: the sentence comes first, then the model on
// this computer answers and the ledger names this computer.
TEST_F(RelayTest, UnverifiedPrivateCloudFallsBackToTheLocalModel)
{
    // With 404 for the version request the fallback takes the compatible provider, so the reply is
    // scripted on the chat completions endpoint and not on the native one.
    server.script(Endpoint::ollamaVersion, Reply::whole(404, "no"));
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIText("Hi "), FakeModelServer::openAIText("there"), "[DONE]"}));
    server.start();
    // The fallback goes to the local runtime's address, so that address must lead to the fake
    // server instead of the usual port 11434.
    router.setLocalRuntimeBaseURL(server.baseURL());
    // The model named in the ready phase is the one the fallback asks for, and the one the ledger
    // shows.
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    AIConfiguration refused = configuration(u"https://private.invalid/v1"_s, u"e2ee-glm-5-3-flash"_s);
    refused.systemPrompt = u"Be kind."_s;
    refused.purpose = u"chat"_s;
    refused.carrying = {};

    // The refusing provider is passed in directly, without a resolve for its configuration. The
    // single ledger entry checked below therefore comes from the fallback.
    auto stream = router.streamReply(std::make_shared<RefusingPrivateCloud>(), messages, refused, turn);
    std::optional<ProviderError> error;
    const QList<ReplyEvent> events = drain(stream, error);

    EXPECT_FALSE(error);
    ASSERT_GE(events.size(), 2);
    EXPECT_EQ(events.first(), ReplyEvent::textPiece(RefusingPrivateCloud::notVerifiedText() + u"\n\n"_s));
    QString rest;
    // How the local reply is cut into events is left open: the pieces after the first event are
    // joined before they are compared.
    for (qsizetype i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, ReplyEvent::Kind::text);
        rest += events[i].text;
    }
    EXPECT_EQ(rest, u"Hi there"_s);
    EXPECT_EQ(router.lastEnclaveRefusal(), RefusingPrivateCloud::notVerifiedText());
    ASSERT_EQ(ledger.snapshot().entries.size(), 1);
    EXPECT_EQ(ledger.snapshot().entries[0].place, Place::thisMac(u"llama3.2:3b"_s));
    EXPECT_EQ(ledger.snapshot().entries[0].turn, turn);

    // The local model got the same messages; the fallback keeps the refused turn's prompt.
    const auto requests = server.requests("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"llama3.2:3b\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("Hello"), std::string::npos);
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    // Asks for the fallback directly, because the request body alone does not show which fields of
    // the refused configuration are carried over. The prompt and the purpose are kept, while the
    // address and model are replaced by the local ones.
    const AIConfiguration fallback = router.localFallback(ProviderError::enclaveUnverified(u"x"_s), refused);
    EXPECT_EQ(fallback.systemPrompt, u"Be kind."_s);
    EXPECT_EQ(fallback.purpose, u"chat"_s);
    EXPECT_EQ(fallback.apiKey, std::nullopt);
}

// From the route to the reply: a screen-text turn while the user's own public service is chosen is
// answered by the model on this computer, and the ledger says so with what the turn carried.
TEST_F(RelayTest, ScreenTextTurnForAPublicServiceIsAnsweredHere)
{
    // Each scripted reply serves another step: the model list is read while routing, the version
    // request is the probe while resolving, and the chat reply is streamed last.
    server.script(Endpoint::ollamaTags, Reply::whole(200, R"({"models":[{"name":"llama3.2:3b"}]})"));
    server.script(Endpoint::ollamaVersion, Reply::whole(404, "no"));
    server.script(Endpoint::chatCompletions, Reply::sse({FakeModelServer::openAIText("Local answer"), "[DONE]"}));
    server.start();
    router.setLocalRuntimeBaseURL(server.baseURL());
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    useOwnSource(u"https://api.example.com/v1"_s, u"gpt-4o"_s);
    // The key has to exist for the later checks to mean anything; with no key saved, its absence
    // from the request would prove nothing.
    keychain.save(u"sk-own"_s, AIRequestRouter::apiKeyAccount());

    // The fields are positional: the set near the end is the data the turn carries, and the final
    // flag says whether memory may be used.
    const TurnRequest request{{{MessageRole::user, u"Explain this error"_s, {}}}, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, {SensitiveData::screenText}, true};
    const PreparedRequest prepared = router.route(request);
    EXPECT_EQ(prepared.configuration.baseURLString, server.baseURL());
    EXPECT_EQ(prepared.configuration.apiKey, std::nullopt);  // the own service's key stays home too

    std::shared_ptr<AIProvider> provider = router.resolveProvider(prepared.configuration, turn);
    auto stream = router.streamReply(provider, prepared.messages, prepared.configuration, turn);
    std::optional<ProviderError> error;
    const QList<ReplyEvent> events = drain(stream, error);
    EXPECT_FALSE(error);
    // The "[DONE]" marker ends the stream and produces no event, so two scripted items give one
    // text piece.
    EXPECT_EQ(events, QList<ReplyEvent>{ReplyEvent::textPiece(u"Local answer"_s)});

    const QList<ProofLedger::Entry> entries = ledger.snapshot().entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].place, Place::thisMac(u"llama3.2:3b"_s));
    // The carried data went from the turn into the prepared configuration, and resolveProvider
    // wrote it to the ledger from there.
    EXPECT_EQ(entries[0].carrying, SensitiveDataSet{SensitiveData::screenText});
    EXPECT_EQ(entries[0].turn, turn);
    const auto chats = server.requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].body.find("sk-own"), std::string::npos);
}

// No ready phase is set, so the refusal finds no local model to fall back on. The turn ends with
// one error that gives both reasons, and without any text event. The refusal is still remembered,
// but the ledger stays empty because no model received the turn.
TEST_F(RelayTest, NoLocalModelEndsTheTurnWithTheReason)
{
    auto stream = router.streamReply(std::make_shared<RefusingPrivateCloud>(), messages,
                                     configuration(u"https://private.invalid/v1"_s, u"m"_s), turn);
    std::optional<ProviderError> error;
    EXPECT_TRUE(drain(stream, error).isEmpty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProviderError::Kind::privateCloudCouldNotAnswer);
    EXPECT_EQ(error->text(), u"Lumaret could not verify the private cloud's hardware proof, and no model is set up on this "
                             u"computer, so this message was not answered. Settings \u2192 AI sets one up."_s);
    EXPECT_TRUE(router.lastEnclaveRefusal());
    EXPECT_TRUE(ledger.snapshot().entries.isEmpty());
}

// A busy cloud falls back just as a refusing one does, but it must not set lastEnclaveRefusal:
// that value records a failed verification, and a shortage says nothing about the proof.
TEST_F(RelayTest, BusyCloudDoesNotTurnThePrivateCloudOff)
{
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    const AIConfiguration fallback = router.localFallback(
        ProviderError::privateCloudBusy(u"The private cloud is busy right now, so this reply is from the model on your computer."_s),
        configuration(u"https://private.invalid/v1"_s, u"m"_s));
    // This test sets no local runtime address, so the usual one is expected.
    EXPECT_EQ(fallback.baseURLString, u"http://localhost:11434/v1"_s);
    EXPECT_FALSE(router.lastEnclaveRefusal());
}

// An HTTP 500 from an ordinary provider is not a private cloud refusal. The relay passes the error
// on without trying the local model's path or recording a refusal.
TEST_F(RelayTest, OtherErrorsPassUnchanged)
{
    server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":"boom"})"));
    server.start();
    auto provider = std::make_shared<OpenAICompatibleProvider>(ProviderTest::testSession());
    auto stream = router.streamReply(provider, messages, configuration(server.baseURL(), u"m"_s), turn);
    std::optional<ProviderError> error;
    drain(stream, error);
    ASSERT_TRUE(error);
    EXPECT_NE(error->kind(), ProviderError::Kind::privateCloudCouldNotAnswer);
    EXPECT_FALSE(router.lastEnclaveRefusal());
}

// The relay's worker holds its provider: the router and the provider's owner may go while a
// request runs, and the reply still comes from a live provider.
TEST_F(RelayTest, ARelayWhoseRouterAndProviderOwnerGoMidRequestFinishesOnTheProvider)
{
    // The test waits until the gate has been entered before it drops its pointers, so they go
    // while the worker is inside the provider's request. Opening the gate lets that request
    // finish.
    TestSupport::WorkerGate gate;
    auto life = std::make_shared<TestSupport::ObjectLife>();
    auto provider = std::make_shared<TestSupport::HeldProvider>(life, gate, u"Hi there"_s);
    auto ownRouter = std::make_unique<AIRequestRouter>(
        settings, keychain, std::make_unique<OpenAICompatibleProvider>(ProviderTest::testSession()),
        std::make_unique<OllamaNativeProvider>(ProviderTest::testSession()));
    auto stream = ownRouter->streamReply(provider, messages, configuration(u"http://localhost:9/v1"_s, u"m"_s), turn,
                                         ownRouter->routingSettings());
    // Kept in a variable and checked after the drain. A fatal assertion here would leave the test
    // before gate.open(), with the worker still held.
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    // After these two resets the test owns neither object, so only what the worker holds can keep
    // the provider alive.
    provider.reset();
    ownRouter.reset();
    gate.open();
    std::optional<ProviderError> error;
    const QList<ReplyEvent> events = drain(stream, error);

    EXPECT_TRUE(entered);
    EXPECT_FALSE(error);
    EXPECT_EQ(events, QList<ReplyEvent>{ReplyEvent::textPiece(u"Hi there"_s)});
    // The worker may let go of the provider a little after the last event, so its destruction is
    // awaited instead of checked at once. This also shows that the finished relay does not keep
    // the provider for good.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return life->destroyed.load(); }));
    EXPECT_FALSE(life->destroyedDuringACall) << "the provider was destroyed under a running request";
}

// The private cloud refuses only after the router went (a lock or quit while the turn waited): the
// relay's worker falls back on what it holds, and the model on this computer still answers.
TEST_F(RelayTest, ARelayWhoseRouterGoesBeforeThePrivateCloudRefusesFallsBackWithoutTheRouter)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(404, "no"));
    server.script(Endpoint::chatCompletions, Reply::sse({FakeModelServer::openAIText("Hi there"), "[DONE]"}));
    server.start();
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    // The inherited router lives until the fixture goes, so this test needs one it can destroy.
    // That router starts without a ledger, local model or runtime address and is given all three
    // before the turn starts.
    auto ownRouter = std::make_unique<AIRequestRouter>(
        settings, keychain, std::make_unique<OpenAICompatibleProvider>(ProviderTest::testSession()),
        std::make_unique<OllamaNativeProvider>(ProviderTest::testSession()));
    ownRouter->setProofLedger(&ledger);
    ownRouter->setLocalModel(&local);
    ownRouter->setLocalRuntimeBaseURL(server.baseURL());
    TestSupport::WorkerGate gate;
    auto stream = ownRouter->streamReply(std::make_shared<RefusingPrivateCloud>(&gate), messages,
                                         configuration(u"https://private.invalid/v1"_s, u"e2ee-glm-5-3-flash"_s),
                                         turn, ownRouter->routingSettings());
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    // The refusal is still held at the gate here. Choosing the fallback, probing the server and
    // writing the ledger entry therefore all happen after the router is gone; the ledger and the
    // local service belong to the fixture and remain.
    ownRouter.reset();
    gate.open();
    std::optional<ProviderError> error;
    const QList<ReplyEvent> events = drain(stream, error);

    EXPECT_TRUE(entered);
    ASSERT_FALSE(error) << error->text().toStdString();
    EXPECT_EQ(events, (QList<ReplyEvent>{ReplyEvent::textPiece(RefusingPrivateCloud::notVerifiedText() + u"\n\n"_s),
                                         ReplyEvent::textPiece(u"Hi there"_s)}));
    ASSERT_EQ(ledger.snapshot().entries.size(), 1);
    EXPECT_EQ(ledger.snapshot().entries[0].place, Place::thisMac(u"llama3.2:3b"_s));
    EXPECT_EQ(ledger.snapshot().entries[0].turn, turn);
}

// The first private-cloud turn has the main thread build the attestation service. Quitting stops
// the turn and waits for its worker without answering it: the worker's wait ends with the turn's
// stop, and the call it left queued never reaches the router that went meanwhile.
TEST_F(RelayTest, AStoppedTurnWaitingForThePrivateCloudProviderEndsWithoutTheMainThread)
{
    // Without a hosted address there is no private cloud provider to build, and so no wait to
    // stop.
    if (AIRequestRouter::privateCloudBaseURL().isEmpty())
        GTEST_SKIP() << "this build has no hosted service";
    auto ownRouter = std::make_unique<AIRequestRouter>(
        settings, keychain, std::make_unique<OpenAICompatibleProvider>(ProviderTest::testSession()),
        std::make_unique<OllamaNativeProvider>(ProviderTest::testSession()));
    const AIConfiguration sent = configuration(AIRequestRouter::privateCloudBaseURL(), u"e2ee-glm-5-3-flash"_s);
    std::stop_source turnStop;
    // The worker reports its return in two ways. The future lets the main thread block without
    // running its event loop, which is the situation under test; the atomic flag can be polled
    // while events are processed if that wait fails.
    std::promise<void> returned;
    std::future<void> hasReturned = returned.get_future();
    std::atomic<bool> done = false;
    bool cancelled = false;
    std::shared_ptr<AIProvider> resolved;
    std::thread worker([&] {
        try {
            resolved = ownRouter->resolveProvider(sent, turn, turnStop.get_token());
        } catch (const CancelledError&) {
            cancelled = true;
        }
        done = true;
        returned.set_value();
    });

    // The stop may come before or after the worker begins to wait. Both orders have to end in
    // CancelledError, so the test needs no timing between the threads.
    turnStop.request_stop();
    // The main thread waits for the worker, as a closing chat does; the limit only guards a hang.
    const bool returnedAlone = hasReturned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Reached only when the worker did not return by itself. Processing events lets its queued
    // call run, so that join() can return and the test reports a failure instead of hanging.
    if (!returnedAlone)
        TestSupport::processEventsUntil([&] { return done.load(); });
    // The join has to come before the router is destroyed, because the worker uses it. It also
    // makes `cancelled` and `resolved`, which are not atomic, readable on this thread.
    worker.join();
    ownRouter.reset();
    // Delivers a call the worker may have left queued, now that the router is gone. Such a call
    // must do nothing; without this line it would not run within the test.
    QCoreApplication::processEvents();

    EXPECT_TRUE(returnedAlone) << "the worker waited for the main thread after its turn stopped";
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(resolved);
}

// An encrypted mode stores the model name with the spaces around it removed. The plain mode clears
// the name even though one is passed along. Both count as a known state, which keeps "not
// encrypted" apart from "not asked yet".
TEST_F(RelayTest, HostedRelayStatus)
{
    AIRequestRouter::applyHostedRelayStatus(u"venice-e2ee"_s, u"  e2ee-qwen3 "_s, settings);
    EXPECT_TRUE(settings.hostedRelayEncrypted());
    EXPECT_EQ(settings.hostedRelayModel(), u"e2ee-qwen3"_s);
    EXPECT_TRUE(settings.hostedRelayStateKnown());
    AIRequestRouter::applyHostedRelayStatus(u"plain"_s, u"e2ee-qwen3"_s, settings);
    EXPECT_FALSE(settings.hostedRelayEncrypted());
    EXPECT_EQ(settings.hostedRelayModel(), QString());
    EXPECT_TRUE(settings.hostedRelayStateKnown());
}

}  // namespace
