#include "AbilityFixture.h"

#include "agent/AgentReplyRelay.h"
#include "app/ProviderError.h"
#include "localai/LocalModelService.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "providers/AIRequestRouter.h"
#include "providers/OllamaNativeProvider.h"
#include "providers/OpenAICompatibleProvider.h"
#include "support/RefusingPrivateCloud.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "support/WorkerGate.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using Kind = AgentLoop::Event::Kind;

namespace {

std::shared_ptr<EgressSession> session(EgressFeature feature = EgressFeature::aiModel)
{
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    return AppNetwork::makeSession(feature, {}, options);
}

class AgentReplyRelayTest : public AgentTest::AbilityFixture {
protected:
    void SetUp() override
    {
        AbilityFixture::SetUp();
        router = std::make_unique<AIRequestRouter>(settings, keychain, std::make_unique<OpenAICompatibleProvider>(session()),
                                                   std::make_unique<OllamaNativeProvider>(session()));
        router->setHostedCredentialSource([] { return u"abc123"_s; });
        router->setSetupSession(session(EgressFeature::aiSetup));
        router->setProofLedger(&ledger);
        local = std::make_unique<LocalModelService>(settings, nullptr);
        router->setLocalModel(local.get());
    }
    void TearDown() override
    {
        router.reset();
        local.reset();
        AbilityFixture::TearDown();
    }

    // The model on this computer is ready at the fake server; the private cloud has no runtime
    // version to offer (404), so only the chat replies the test scripted answer.
    void useTheLocalModel()
    {
        server.script(Endpoint::ollamaVersion, Reply::whole(404, "no"));
        server.start();
        router->setLocalRuntimeBaseURL(server.baseURL());
        local->setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    }

    // The user's message, bound for the private cloud.
    static AgentLoop::Arguments privateCloudTurn()
    {
        AgentLoop::Arguments arguments;
        AIMessage user;
        user.content = u"I like tea."_s;
        arguments.messages = {user};
        arguments.configuration.baseURLString = u"https://private.invalid/v1"_s;
        arguments.configuration.model = u"e2ee-glm-5-3-flash"_s;
        return arguments;
    }

    ProofLedger ledger;
    std::unique_ptr<LocalModelService> local;
    std::unique_ptr<AIRequestRouter> router;
    FakeModelServer server;
    QUuid turn = QUuid::createUuid();
};

// The private cloud is not verified in this build: its sentence starts the reply, then a loop over
// the model on this computer runs the same turn, tools and all, and the ledger names this computer.
TEST_F(AgentReplyRelayTest, UnverifiedPrivateCloudHandsTheTurnToTheLocalModel)
{
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIToolFragment(0, "call_1", "remember", R"({"fact":"Likes tea."})"),
                              FakeModelServer::openAIFinish("tool_calls"), "[DONE]"}));
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIText("Noted."), FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    useTheLocalModel();

    AgentLoop::Arguments arguments = privateCloudTurn();
    arguments.configuration.purpose = u"chat"_s;
    arguments.tools = {*ToolRegistry::toolNamed(u"remember"_s)};
    arguments.chatID = u"chat-1"_s;
    arguments.memoryAllowed = true;

    auto stream = streamAgentReply(*router, std::make_shared<RefusingPrivateCloud>(), registry.get(), arguments, turn);
    const AgentTest::LoopRun run = AgentTest::drain(std::move(stream));
    const QList<AgentLoop::Event>& events = run.events;
    const std::optional<ProviderError>& error = run.error;

    ASSERT_FALSE(error) << error->message().toStdString();
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[0], AgentLoop::Event::textPiece(RefusingPrivateCloud::notVerifiedText() + u"\n\n"_s));
    EXPECT_EQ(events[1].kind, Kind::toolStarted);
    EXPECT_EQ(events[2].kind, Kind::toolFinished);
    EXPECT_EQ(events[2].result.content, u"Saved: Likes tea."_s);
    EXPECT_EQ(events[3], AgentLoop::Event::textPiece(u"Noted."_s));
    EXPECT_EQ(memory->facts().size(), 1);
    ASSERT_EQ(ledger.snapshot().entries.size(), 1);
    EXPECT_EQ(ledger.snapshot().entries[0].place, ProofLedgerPlace::thisMac(u"llama3.2:3b"_s));
    EXPECT_EQ(ledger.snapshot().entries[0].turn, turn);
    const auto requests = server.requests("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("\"tools\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"llama3.2:3b\""), std::string::npos);
}

// The private cloud refuses only after the router went (a lock or quit while the turn waited): the
// loop's worker falls back on what it holds, and the model on this computer still answers.
TEST_F(AgentReplyRelayTest, ALoopWhoseRouterGoesBeforeThePrivateCloudRefusesFallsBackWithoutTheRouter)
{
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIText("Noted."), FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    useTheLocalModel();
    const AgentLoop::Arguments arguments = privateCloudTurn();
    TestSupport::WorkerGate gate;
    auto stream = streamAgentReply(*router, std::make_shared<RefusingPrivateCloud>(&gate), nullptr, arguments, turn,
                                   router->routingSettings());
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    router.reset();
    gate.open();
    const AgentTest::LoopRun run = AgentTest::drain(std::move(stream));

    EXPECT_TRUE(entered);
    ASSERT_FALSE(run.error) << run.error->message().toStdString();
    EXPECT_EQ(run.events, (QList<AgentLoop::Event>{
                              AgentLoop::Event::textPiece(RefusingPrivateCloud::notVerifiedText() + u"\n\n"_s),
                              AgentLoop::Event::textPiece(u"Noted."_s)}));
    ASSERT_EQ(ledger.snapshot().entries.size(), 1);
    EXPECT_EQ(ledger.snapshot().entries[0].place, ProofLedgerPlace::thisMac(u"llama3.2:3b"_s));
    EXPECT_EQ(ledger.snapshot().entries[0].turn, turn);
}

}  // namespace
