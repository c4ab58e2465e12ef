/*
 * Checks how the router picks another installed model when the configured one cannot see images or
 * use tools, and how few questions it asks the server for that. Each test scripts the replies of a
 * FakeModelServer for the version, show and tags endpoints, then calls configure, which starts the
 * server and points the router at it. Besides the chosen model, the tests count the received
 * requests, because answers are meant to be cached and shared through ModelCapabilities. The rest
 * covers the plain rules behind the choice: model sizes, token budgets and the server's root
 * address.
 */
#include "RouterTestSupport.h"

#include "support/Clock.h"
#include "support/FakeModelServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;

namespace {

// The list is pasted into the body as it stands, so it must already be a JSON array.
Reply capabilities(const char* list) { return Reply::whole(200, std::string(R"({"capabilities":)") + list + "}"); }

// Names are written without escaping, so one with a quote or a backslash would break the JSON
// body.
Reply installed(const std::vector<std::string>& names)
{
    std::string body = R"({"models":[)";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            body += ',';
        body += R"({"name":")";
        body += names[i];
        body += R"("})";
    }
    return Reply::whole(200, body + "]}");
}

// The image, if there is one, hangs on the first message and never on the latest question, so a
// check that looked at the last message alone would miss it.
QList<ContextBuilder::HistoryItem> history(bool oldImage)
{
    QList<ContextBuilder::HistoryItem> items;
    ContextBuilder::HistoryItem first{MessageRole::user, u"look"_s, {}};
    if (oldImage)
        first.images.append(u"data:image/png;base64,AAAA"_s);
    items.append(first);
    items.append({MessageRole::assistant, u"ok"_s, {}});
    items.append({MessageRole::user, u"and now?"_s, {}});
    return items;
}

// The questions' transfers wait for the loopback server on a clock that never moves: their seconds
// of patience run out only for a server that stopped answering, never because a busy machine was
// slow to schedule it (an unanswered question is asked again, and the counts below would be off).
std::shared_ptr<EgressSession> patientSetupSession()
{
    // Created once and never deleted, so the clock stays valid for any session that still holds
    // it, whichever test made that session.
    static auto* stillClock = new ManualClock;
    return ProviderTest::testSession(EgressFeature::aiSetup, stillClock);
}

class ModelChoiceTest : public RouterTest::RouterFixture {
protected:
    // Call this after scripting the first replies: the server has to be running before its address
    // goes into the settings, and the setup session carries the capability questions.
    void configure(const QString& model)
    {
        server.start();
        useOwnSource(server.baseURL(), model);
        router.setSetupSession(patientSetupSession());
    }

    // Replies for one endpoint are given out in the order they were scripted, so a test has to
    // script them in the order in which the router asks.
    FakeModelServer server;
};

// The three show replies go to llama3.2, qwen2.5:7b and llava in turn. The configured model
// appears in the installed list but is not asked a second time, and the search ends at the model
// that reports vision.
TEST_F(ModelChoiceTest, ImageTurnMovesToAnInstalledVisionModelOnce)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));  // llama3.2
    server.script(Endpoint::ollamaTags, installed({"llama3.2", "qwen2.5:7b", "gpt-oss:20b-cloud", "llava"}));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion","tools"])"));  // qwen2.5:7b
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion","vision"])"));  // llava
    configure(u"llama3.2"_s);

    // The only image is in an old message: still an image turn.
    EXPECT_EQ(router.visionModelForTurn(history(true)), u"llava"_s);
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 3);  // the cloud model was never asked

    const int asked = static_cast<int>(server.requests().size());
    EXPECT_EQ(router.visionModelForTurn(history(true)), u"llava"_s);
    EXPECT_EQ(static_cast<int>(server.requests().size()), asked);  // answered from the caches
    // Without an image the same history needs no other model, although a vision model is already
    // known.
    EXPECT_EQ(router.visionModelForTurn(history(false)), std::nullopt);
    EXPECT_EQ(AIRequestRouter::sensitiveDataInHistory(history(true)), SensitiveDataSet{SensitiveData::image});
    EXPECT_TRUE(AIRequestRouter::sensitiveDataInHistory(history(false)).empty());
}

TEST_F(ModelChoiceTest, VisionModelKeepsItselfWithoutListingModels)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion","vision"])"));
    configure(u"gemma3"_s);

    // Empty here means "stay with the configured model". Its own answer settles the matter, so the
    // list of installed models is not fetched.
    EXPECT_EQ(router.visionModelForTurn(history(true)), std::nullopt);
    EXPECT_EQ(server.received(Endpoint::ollamaTags), 0);
}

TEST_F(ModelChoiceTest, ServerThatIsNotTheRuntimeIsAskedOnlyOnce)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(404, "not found"));
    configure(u"gpt-4o"_s);

    // Empty stands for "not known", which differs from false: a server that is not the runtime
    // says nothing about what its model can do.
    EXPECT_EQ(router.supportsVision(), std::nullopt);
    EXPECT_EQ(router.visionModelForTurn(history(true)), std::nullopt);
    EXPECT_EQ(router.supportsTools(), std::nullopt);
    // The failed version request is the single one. The three questions share its outcome, so an
    // ordinary service is not bothered with runtime endpoints.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelChoiceTest, CapabilityAnswersAreSharedAndOutliveTheRouter)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));  // llama3.2
    server.script(Endpoint::ollamaTags, installed({"llama3.2", "llava"}));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion","vision"])"));  // llava
    configure(u"llama3.2"_s);
    // A router apart from the fixture's, so that it can be destroyed while the capabilities taken
    // from it live on through the shared pointer.
    auto own = std::make_unique<AIRequestRouter>(settings, keychain,
                                                 std::make_unique<OpenAICompatibleProvider>(ProviderTest::testSession()),
                                                 std::make_unique<OllamaNativeProvider>(ProviderTest::testSession()));
    own->setSetupSession(patientSetupSession());
    const std::shared_ptr<ModelCapabilities> shared = own->capabilities();
    EXPECT_EQ(own->supportsVision(), false);
    const std::size_t asked = server.requests().size();

    // A worker that holds the answers asks on after the router is gone, from what it learned.
    own.reset();
    EXPECT_EQ(shared->supportsVision(server.baseURL(), u"llama3.2"_s), false);
    EXPECT_EQ(server.requests().size(), asked);
    // This answer was not learned before, so it costs two requests, the installed list and a
    // question about llava. It also shows that the session still works after its router is gone.
    EXPECT_EQ(shared->visionFallbackModel(server.baseURL(), u"llama3.2"_s), u"llava"_s);

    // A test double's router answers nothing, through the shared answers too.
    router.setInjectedProvider(true);
    EXPECT_EQ(router.capabilities()->supportsVision(server.baseURL(), u"llama3.2"_s), std::nullopt);
    // The two extra requests are those of the fallback search above; the router with the injected
    // provider sent none.
    EXPECT_EQ(server.requests().size(), asked + 2);
}

// A model the runtime cannot describe (one that is not installed) is not asked about at every turn:
// the unanswered question is remembered for a while, for vision and tools alike, then asked again.
TEST_F(ModelChoiceTest, AnUnansweredCapabilityQuestionIsRememberedForAWhile)
{
    ManualClock clock;
    router.setClock(&clock);
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.script(Endpoint::ollamaShow, Reply::whole(404, R"({"error":"model 'gone' not found"})"));
    configure(u"gone"_s);

    // Six questions in three turns lead to one request, because tools and vision are answered by
    // the same show reply and share the remembered failure.
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(router.supportsTools(), std::nullopt);
        EXPECT_EQ(router.supportsVision(), std::nullopt);
    }
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 1);

    // One second short of the limit the failure still holds; the second added below reaches it
    // exactly, and that is enough to ask again.
    clock.advance(ModelCapabilities::failureMemory - std::chrono::seconds(1));
    EXPECT_EQ(router.supportsTools(), std::nullopt);
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 1);

    // Once the while has passed the server is asked again, and a real answer is kept as before.
    clock.advance(std::chrono::seconds(1));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion","tools"])"));
    EXPECT_EQ(router.supportsTools(), true);
    EXPECT_EQ(router.supportsTools(), true);
    // One failed request and one answered one. The repeated tools question came from the cache.
    EXPECT_EQ(server.received(Endpoint::ollamaShow), 2);
}

struct ToolsCase {
    const char* name;
    std::vector<std::string> installed;
    // One entry for each model the search really asks about, so the configured llama3.2 gets none
    // even where it is listed as installed.
    std::vector<const char*> capabilityLists;  // in the order the candidates are asked
    std::optional<QString> expected;
};

class ToolsFallbackTable : public ModelChoiceTest, public ::testing::WithParamInterface<ToolsCase> {};

TEST_P(ToolsFallbackTable, PicksTheLargestToolsModel)
{
    const ToolsCase& c = GetParam();
    // Must be scripted ahead of the candidates' replies, because the configured model is asked
    // first and a model that can use tools itself needs no replacement.
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));  // the configured model
    server.script(Endpoint::ollamaTags, installed(c.installed));
    for (const char* list : c.capabilityLists)
        server.script(Endpoint::ollamaShow, capabilities(list));
    configure(u"llama3.2"_s);

    EXPECT_EQ(router.toolsModelForTurn(history(false), true), c.expected);
}

// A later model replaces the current choice only if it is strictly larger. With a:7b and b:7b the
// second 7 does not beat the first, so a:7b stays. A name without a size counts as 0:
// mistral:latest is taken while it is the first capable model, then gives way to qwen2.5:7b. Size
// matters just among models that report tools, so none is chosen if none does.
INSTANTIATE_TEST_SUITE_P(
    Choices, ToolsFallbackTable,
    ::testing::Values(
        ToolsCase{"largerWins", {"llama3.2", "qwen2.5:7b", "qwen2.5:14b"}, {R"(["tools"])", R"(["tools"])"}, u"qwen2.5:14b"_s},
        ToolsCase{"laterLargerWins",
                  {"qwen2.5:14b", "llama3.1:70b"},
                  {R"(["tools"])", R"(["tools"])"},
                  u"llama3.1:70b"_s},
        ToolsCase{"equalSizeKeepsFirst", {"a:7b", "b:7b"}, {R"(["tools"])", R"(["tools"])"}, u"a:7b"_s},
        ToolsCase{"unsizedOnlyWhenFirst", {"mistral:latest", "qwen2.5:7b"}, {R"(["tools"])", R"(["tools"])"}, u"qwen2.5:7b"_s},
        ToolsCase{"unsizedFirstAndAlone", {"mistral:latest", "phi3:mini"}, {R"(["tools"])", R"(["completion"])"},
                  u"mistral:latest"_s},
        ToolsCase{"noneCapable", {"phi3:mini"}, {R"(["completion"])"}, std::nullopt}),
    [](const ::testing::TestParamInfo<ToolsCase>& param) { return std::string(param.param.name); });

// No reply is scripted, since neither call may reach the server: a turn without tools needs no
// tools model, and an image in the history, even an old one, rules the tools choice out.
TEST_F(ModelChoiceTest, ToolsChoiceAsksNothingWithoutToolsOrWithAnImage)
{
    configure(u"llama3.2"_s);
    EXPECT_EQ(router.toolsModelForTurn(history(false), false), std::nullopt);
    EXPECT_EQ(router.toolsModelForTurn(history(true), true), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
}

// A search that found nothing is not remembered, so a model installed in the meantime is picked up
// on the next turn. qwen2.5:7b can be chosen only if it receives the fourth show reply, which
// makes the script order part of the test.
TEST_F(ModelChoiceTest, FailedToolsSearchIsAskedAgain)
{
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));
    server.script(Endpoint::ollamaTags, installed({"phi3:mini"}));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));
    server.script(Endpoint::ollamaTags, installed({"phi3:mini", "qwen2.5:7b"}));
    server.script(Endpoint::ollamaShow, capabilities(R"(["completion"])"));
    server.script(Endpoint::ollamaShow, capabilities(R"(["tools"])"));
    configure(u"llama3.2"_s);

    EXPECT_EQ(router.toolsModelForTurn(history(false), true), std::nullopt);
    EXPECT_EQ(router.toolsModelForTurn(history(false), true), u"qwen2.5:7b"_s);
    EXPECT_EQ(server.received(Endpoint::ollamaTags), 2);
}

TEST(ParameterSize, Table)
{
    // The size is read after the colon and must be a number followed by b that ends there or at a
    // dash: tiny-1b:70b gives 70, 8b-instruct-q4_0 gives 8, and 7bx gives 0. Fractions and a
    // capital B are read too. Zero means that no size was found.
    const std::vector<std::pair<QString, double>> cases{
        {u"qwen2.5:7b"_s, 7},      {u"llama3.1:8b-instruct-q4_0"_s, 8}, {u"phi3:3.8b"_s, 3.8},
        {u"mistral:latest"_s, 0},  {u"tiny-1b:70b"_s, 70},              {u"QWEN:14B"_s, 14},
        {u"model:7bx"_s, 0},
    };
    for (const auto& [name, size] : cases)
        EXPECT_DOUBLE_EQ(AIRequestRouter::parameterSize(name), size) << name.toStdString();
}

struct BudgetCase {
    QString baseURL;
    qint64 setting;
    qint64 budget;
};

TEST_F(ModelChoiceTest, ContinueBudget)
{
    // Local rows fit four times the setting with a minimum of 8192: 1024 gives 4096, raised to
    // 8192, and 3000 gives 12000. Remote rows fit twice the setting with a maximum of 4096: 1500
    // gives 3000, while 3000 would give 6000 and is cut to 4096. The largest setting must stay at
    // the largest value, as multiplying it would overflow.
    const std::vector<BudgetCase> cases{
        {u"http://localhost:11434/v1"_s, 1024, 8192},   {u"https://api.example.com/v1"_s, 1024, 2048},
        {u"https://api.example.com/v1"_s, 3000, 4096}, {u"http://localhost:11434/v1"_s, 3000, 12000},
        {u"https://api.example.com/v1"_s, 1500, 3000}, {u"http://localhost:11434/v1"_s, std::numeric_limits<qint64>::max(),
                                                         std::numeric_limits<qint64>::max()},
    };
    for (const BudgetCase& c : cases) {
        useOwnSource(c.baseURL, u"m"_s);
        settings.setMaxOutputTokens(c.setting);
        EXPECT_EQ(router.continueTokenBudget(), c.budget) << c.baseURL.toStdString() << " " << c.setting;
    }
    // The private cloud counts as remote even on the default local base URL.
    settings.setHostedChatEnabled(true);
    // The last row left the setting at its maximum, so it is put back to 1024. On this local
    // address that would give 8192; the expected 2048 is the remote result.
    settings.setMaxOutputTokens(1024);
    EXPECT_EQ(router.continueTokenBudget(), 2048);
}

TEST(ServerRoot, Table)
{
    // The port stays while the path and the query go, because the runtime's own endpoints lie
    // beside /v1 and not under it. Text without a host gives no root at all.
    EXPECT_EQ(AIRequestRouter::serverRoot(u"http://localhost:11434/v1"_s), u"http://localhost:11434"_s);
    EXPECT_EQ(AIRequestRouter::serverRoot(u"https://host/v1?x=1"_s), u"https://host"_s);
    EXPECT_EQ(AIRequestRouter::serverRoot(u"not a url"_s), std::nullopt);
}

}  // namespace
