/*
 * Checks how the router turns a question, the settings and the data a turn carries into a prepared
 * request, or refuses it before a message is sent. Tests fill tables with host addresses and model
 * lists, choose a source and a runtime phase, and call route(), which picks the destination.
 * Others call prepare() with a fixed verdict to see which tools, memory and prompt result. The
 * later tests cover the output budget, the settings a turn takes at its start, and the wait for
 * the local runtime, which runs on manual clocks and takes no real time.
 */
#include "RouterTestSupport.h"

#include "localai/LocalModelService.h"
#include "support/Clock.h"
#include "support/FakeModelServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using Inventory = AIRequestRouter::ModelInventory;

namespace {

// Also the key under which the local runtime's models stand in the `servers` table, so it has to
// match the router's own address for that runtime exactly.
const QString runtimeBase = u"http://localhost:11434/v1"_s;

// The tools made here differ only in their name and the description built from it, so which of
// them the router keeps depends on the name.
AITool tool(const QString& name) { return AITool{name, u"does "_s + name, {}, AITool::Risk::safe(), {}, {}}; }

QList<ContextBuilder::HistoryItem> oneQuestion()
{
    return {{MessageRole::user, u"What is on my screen?"_s, {}}};
}

// Keeps the order of the tools, so a comparison with an expected list also checks that filtering
// did not rearrange them.
QStringList names(const QList<AITool>& tools)
{
    QStringList result;
    for (const AITool& t : tools)
        result.append(t.name);
    return result;
}

// A router with offered tools, grounding and memory, a runtime that can be made ready, and name
// lookups and model lists answered from tables (no system resolver, no real runtime).
class RoutingTest : public RouterTest::RouterFixture {
protected:
    RoutingTest() : local(settings, nullptr)
    {
        router.setLocalModel(&local);
        router.setOfferedTools([] {
            return QList<AITool>{tool(u"web_search"_s), tool(u"look_at_screen"_s), tool(u"remember"_s), tool(u"forget"_s)};
        });
        // The text contains the number of tools it was given. The finished prompt thereby shows
        // whether grounding was built from the tools that were kept or from those that were
        // offered.
        router.setToolGrounding([](const QList<AITool>& tools) { return u"[grounding for %1 tools]"_s.arg(tools.size()); });
        router.setMemoryBlock([] { return u"[memory notes]"_s; });
        // A host missing from the table gives no answer at all, which is not the same as an empty
        // address list. A test that wants a name such as nas.local treated as local has to enter
        // its addresses.
        router.setHostAddressLookup([this](const QString& host) -> std::optional<QStringList> {
            if (auto found = addresses.find(host); found != addresses.end())
                return found->second;
            return std::nullopt;
        });
        // With no subnets reported, the results do not depend on the network of the computer that
        // runs the tests.
        router.setLocalSubnetsLookup([] { return std::vector<PrivateNetworkAddress::Subnet>{}; });
        // The key is the complete base URL including /v1, and an unknown one gives no inventory
        // instead of an empty one.
        router.setModelInventoryLookup([this](const QString& baseURL) -> std::optional<Inventory> {
            if (auto found = servers.find(baseURL); found != servers.end())
                return found->second;
            return std::nullopt;
        });
        // The first list holds the models that run on the server itself, the second the names it
        // lists; a name found only in the second is one the server passes on elsewhere.
        servers[runtimeBase] = {{u"llama3.2:3b"_s}, {u"llama3.2:3b"_s}};
        // Lower than the 4096 that a turn on a local server gets at least, so a test can tell the
        // raised budget from the plain setting.
        settings.setMaxOutputTokens(1024);
    }

    // Names the same model that the table lists for `runtimeBase`, so a turn moved to the local
    // runtime finds its model there.
    void runtimeReady() { local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s)); }

    LocalModelService local;
    // The lookups read both tables when they are called, not when they are installed, so a test
    // may fill them at any point before it routes.
    std::map<QString, QStringList> addresses;
    std::map<QString, Inventory> servers;
};

// One turn given to prepare() with its expected result. The verdict is an input here and is not
// worked out from the address; `tools` must be in the order in which the fixture offers them.
struct PrepareCase {
    const char* name;
    QString baseURL;
    PrivateModeVerdict verdict;
    bool memoryEligible;
    bool visionModel;
    QStringList tools;
    bool memoryAllowed;
};

class PrepareTable : public RoutingTest, public ::testing::WithParamInterface<PrepareCase> {};

// Calls prepare() directly, so the choice of destination plays no part and each row checks only
// what the given verdict and turn allow.
TEST_P(PrepareTable, ToolsMemoryAndPrompt)
{
    const PrepareCase& c = GetParam();
    AIConfiguration configuration = router.customConfiguration();
    configuration.baseURLString = c.baseURL;
    configuration.model = u"llama3.2:3b"_s;
    configuration.systemPrompt = u"Be kind."_s;
    TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, c.memoryEligible};
    if (c.visionModel)
        turn.visionModel = u"llava"_s;

    const PreparedRequest prepared = router.prepare(configuration, c.verdict, turn);
    EXPECT_EQ(names(prepared.tools), c.tools);
    EXPECT_EQ(prepared.memoryAllowed, c.memoryAllowed);
    // Blocks are joined by blank lines in a fixed order: system prompt, grounding, memory notes.
    // For ghostChat two tools remain, so the text is "Be kind.", then "[grounding for 2 tools]",
    // and no notes follow; runtimeOrdinaryChat has 4 in the grounding and ends with the notes.
    const QString expectedPrompt = u"Be kind.\n\n[grounding for %1 tools]"_s.arg(c.tools.size())
        + (c.memoryAllowed ? u"\n\n[memory notes]"_s : QString());
    EXPECT_EQ(prepared.configuration.systemPrompt, expectedPrompt);
    ASSERT_FALSE(prepared.messages.isEmpty());
    // The prompt stands both in the configuration and as the first message, and the two must not
    // drift apart.
    EXPECT_EQ(prepared.messages.first().content, expectedPrompt);
    // The set repeats what the turn declared. It stays empty even in the rows where memory notes
    // were added to the prompt.
    EXPECT_TRUE(prepared.configuration.carrying.empty());
}

// The rows change one condition at a time. Without memory eligibility, remember, forget and the
// notes go. When the turn leaves the network, look_at_screen goes as well and only web_search is
// left. A vision model loses all its tools but keeps the notes.
INSTANTIATE_TEST_SUITE_P(
    Turns, PrepareTable,
    ::testing::Values(
        PrepareCase{"runtimeOrdinaryChat", runtimeBase, PrivateModeVerdict::staysLocal(), true, false,
                    {u"web_search"_s, u"look_at_screen"_s, u"remember"_s, u"forget"_s}, true},
        PrepareCase{"ghostChat", runtimeBase, PrivateModeVerdict::staysLocal(), false, false,
                    {u"web_search"_s, u"look_at_screen"_s}, false},
        PrepareCase{"serverOffTheNetwork", u"http://mixed.local:11434/v1"_s, PrivateModeVerdict::leavesNetwork(), true,
                    false, {u"web_search"_s}, false},
        PrepareCase{"publicService", u"https://api.example.com/v1"_s, PrivateModeVerdict::leavesNetwork(), true, false,
                    {u"web_search"_s}, false},
        PrepareCase{"visionModelGetsNoTools", runtimeBase, PrivateModeVerdict::staysLocal(), true, true, {}, true}),
    [](const ::testing::TestParamInfo<PrepareCase>& param) { return std::string(param.param.name); });

// A configuration that prepare() must refuse, with the kind of error that tells the user why.
struct PrepareErrorCase {
    const char* name;
    QString baseURL;
    QString model;
    PrivateModeVerdict verdict;
    SensitiveDataSet carrying;
    ProviderError::Kind error;
};

class PrepareErrors : public RoutingTest, public ::testing::WithParamInterface<PrepareErrorCase> {};

// thrownBy already fails the test when nothing is thrown; the assertion after it keeps the empty
// result from being read.
TEST_P(PrepareErrors, RefusesBeforeAnythingIsSent)
{
    const PrepareErrorCase& c = GetParam();
    AIConfiguration configuration;
    configuration.baseURLString = c.baseURL;
    configuration.model = c.model;
    const TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.carrying, true};
    const std::optional<ProviderError> error = ProviderTest::thrownBy([&] { router.prepare(configuration, c.verdict, turn); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.error);
}

// A model name of one space counts as no model. Plain HTTP to a public host is refused even when
// the turn carries nothing. For carried data the error depends on the cause: a server off the
// network or an unlisted model gives localModelRequired, while a model that is relayed or has the
// "-cloud" tag gives cloudModelInPrivateMode.
INSTANTIATE_TEST_SUITE_P(
    Turns, PrepareErrors,
    ::testing::Values(
        PrepareErrorCase{"localWithoutModel", runtimeBase, u" "_s, PrivateModeVerdict::staysLocal(), {},
                         ProviderError::Kind::notConfigured},
        PrepareErrorCase{"plainHttpToPublicHost", u"http://api.example.com/v1"_s, u"gpt-4o"_s,
                         PrivateModeVerdict::leavesNetwork(), {}, ProviderError::Kind::insecureBaseURL},
        PrepareErrorCase{"screenTextOffTheNetwork", u"https://api.example.com/v1"_s, u"gpt-4o"_s,
                         PrivateModeVerdict::leavesNetwork(), {SensitiveData::screenText},
                         ProviderError::Kind::localModelRequired},
        PrepareErrorCase{"memoryToUnlistedModel", runtimeBase, u"mistral"_s, PrivateModeVerdict::modelNotListed(),
                         {SensitiveData::memory}, ProviderError::Kind::localModelRequired},
        PrepareErrorCase{"imageToRelayedModel", runtimeBase, u"kimi"_s, PrivateModeVerdict::cloudModel(u"kimi"_s),
                         {SensitiveData::image}, ProviderError::Kind::cloudModelInPrivateMode},
        // A verdict that says local is not trusted on its own: the host is checked again.
        PrepareErrorCase{"staleVerdictForPublicHost", u"https://api.example.com/v1"_s, u"gpt-4o"_s,
                         PrivateModeVerdict::staysLocal(), {SensitiveData::screenText},
                         ProviderError::Kind::localModelRequired},
        PrepareErrorCase{"staleVerdictForCloudTag", runtimeBase, u"gpt-oss:120b-cloud"_s,
                         PrivateModeVerdict::staysLocal(), {SensitiveData::memory},
                         ProviderError::Kind::cloudModelInPrivateMode}),
    [](const ::testing::TestParamInfo<PrepareErrorCase>& param) { return std::string(param.param.name); });

// The promise: a turn with the user's data goes only to a model server on this computer or the
// local network, whichever source is configured and whichever kind of data it carries.
struct PromiseCase {
    const char* name;
    bool privateCloud;
    QString baseURL;
    QString model;
    // Says whether the model on this computer can take over a turn that the configured source must
    // not receive.
    bool runtimeReady;
    std::optional<ProviderError::Kind> error;  // none: the turn goes to `sentTo`
    // Left empty in the rows that expect an error, where it is not read.
    QString sentTo;
};

// Builds names such as "publicLiteral_memory". The array is indexed by the enum's number, so its
// order has to follow the values of SensitiveData, and a kind added to the table below needs a
// name here too, or the index runs past the end.
std::string promiseName(const ::testing::TestParamInfo<std::tuple<PromiseCase, SensitiveData>>& param)
{
    static const char* const kinds[] = {"screenText", "memory", "image"};
    return std::string(std::get<0>(param.param).name) + "_" + kinds[static_cast<int>(std::get<1>(param.param))];
}

class PromiseTable : public RoutingTest, public ::testing::WithParamInterface<std::tuple<PromiseCase, SensitiveData>> {};

// Runs route() from the saved settings to the prepared request, with one kind of user data per run
// and no verdict supplied by the test.
TEST_P(PromiseTable, UserDataStaysLocal)
{
    const auto& [c, kind] = GetParam();
    // One private and one public address: the single public one is enough for the name not to
    // count as local, so the turn must move to the runtime on this computer.
    addresses[u"mixed.local"_s] = {u"192.168.1.5"_s, u"8.8.8.8"_s};
    addresses[u"nas.local"_s] = {u"192.168.1.9"_s};
    // kimi is missing from the first list, so this server relays it instead of running it, and a
    // turn with user data is refused although the server itself is on the local network.
    servers[u"http://nas.local:11434/v1"_s] = {{u"gemma3"_s}, {u"gemma3"_s, u"kimi"_s}};
    settings.setHostedChatEnabled(c.privateCloud);
    settings.setHostedRelayEncrypted(true);
    settings.setBaseURLString(c.baseURL);
    settings.setModel(c.model);
    if (c.runtimeReady)
        runtimeReady();
    TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, {kind}, true};

    // An error row ends here, since a refused turn leaves no prepared request to look at.
    if (c.error) {
        const std::optional<ProviderError> error = ProviderTest::thrownBy([&] { router.route(turn); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *c.error);
        return;
    }
    const PreparedRequest prepared = router.route(turn);
    EXPECT_EQ(prepared.configuration.baseURLString, c.sentTo);
    // Checked separately from `sentTo`, so a row that by mistake expected a public host would
    // still fail.
    EXPECT_TRUE(AIRequestRouter::isLocalHost(prepared.configuration.validatedBaseURL().host()));
    EXPECT_EQ(prepared.configuration.carrying, SensitiveDataSet{kind});
    // The saved setting is 1024; reaching 4096 shows that the turn got the larger budget of a
    // local server.
    EXPECT_GE(prepared.configuration.maxOutputTokens, 4096);
    EXPECT_EQ(prepared.configuration.purpose, u"chat"_s);
}

// Nine sources combined with three kinds of data give 27 tests. Where the runtime is ready, a turn
// that may not go to its source moves to `runtimeBase`. Where it is not, the same turn is refused,
// and a local server that may keep the data, as in networkServerKeepsTheTurn, needs no runtime at
// all.
INSTANTIATE_TEST_SUITE_P(
    Sources, PromiseTable,
    ::testing::Combine(
        ::testing::Values(
            PromiseCase{"privateCloudMovesToRuntime", true, runtimeBase, QString(), true, std::nullopt, runtimeBase},
            PromiseCase{"privateCloudWithoutRuntime", true, runtimeBase, QString(), false,
                        ProviderError::Kind::localModelRequired, {}},
            PromiseCase{"publicServiceMovesToRuntime", false, u"https://api.example.com/v1"_s, u"gpt-4o"_s, true,
                        std::nullopt, runtimeBase},
            PromiseCase{"publicServiceWithoutRuntime", false, u"https://api.example.com/v1"_s, u"gpt-4o"_s, false,
                        ProviderError::Kind::localModelRequired, {}},
            PromiseCase{"publicLiteral", false, u"http://8.8.8.8:11434/v1"_s, u"llama3"_s, false,
                        ProviderError::Kind::localModelRequired, {}},
            PromiseCase{"localNameWithPublicAddress", false, u"http://mixed.local:11434/v1"_s, u"llama3"_s, true,
                        std::nullopt, runtimeBase},
            PromiseCase{"relayedCloudModel", false, u"http://nas.local:11434/v1"_s, u"kimi"_s, false,
                        ProviderError::Kind::cloudModelInPrivateMode, {}},
            PromiseCase{"cloudTagOnRuntimeServer", false, runtimeBase, u"gpt-oss:120b-cloud"_s, false,
                        ProviderError::Kind::cloudModelInPrivateMode, {}},
            PromiseCase{"networkServerKeepsTheTurn", false, u"http://nas.local:11434/v1"_s, u"gemma3"_s, false,
                        std::nullopt, u"http://nas.local:11434/v1"_s}),
        ::testing::Values(SensitiveData::screenText, SensitiveData::memory, SensitiveData::image)),
    promiseName);

// A vision or tools model named by the turn takes the place of the configured gemma3, while the
// server stays the same.
TEST_F(RoutingTest, VisionAndToolsModelsReplaceTheConfiguredOne)
{
    useOwnSource(u"http://nas.local:11434/v1"_s, u"gemma3"_s);
    addresses[u"nas.local"_s] = {u"192.168.1.9"_s};
    servers[u"http://nas.local:11434/v1"_s] = {{u"gemma3"_s, u"llava"_s, u"qwen2.5:14b"_s}, {}};

    TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, u"llava"_s, std::nullopt, {}, true};
    PreparedRequest prepared = router.route(turn);
    EXPECT_EQ(prepared.configuration.model, u"llava"_s);
    EXPECT_TRUE(prepared.tools.isEmpty());

    // The turn is used again, so the vision model has to be cleared for the tools model to be
    // tested alone. All four tools are then back, which shows that the vision model was the reason
    // they were missing.
    turn.visionModel.reset();
    turn.toolsModel = u"qwen2.5:14b"_s;
    prepared = router.route(turn);
    EXPECT_EQ(prepared.configuration.model, u"qwen2.5:14b"_s);
    EXPECT_EQ(prepared.tools.size(), 4);
}

// Private cloud in use and no user data: its own configuration, no tools, no memory, and a vision
// model found on the own service is not applied.
TEST_F(RoutingTest, PrivateCloudTurnWithoutUserData)
{
    // A build without a hosted address has no private cloud configuration to compare with.
    if (AIRequestRouter::privateCloudBaseURL().isEmpty())
        GTEST_SKIP() << "this build has no hosted service";
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(true);
    settings.setBaseURLString(runtimeBase);
    const TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, u"llava"_s, std::nullopt, {}, true};
    const PreparedRequest prepared = router.route(turn);
    EXPECT_EQ(prepared.configuration.baseURLString, AIRequestRouter::privateCloudBaseURL());
    EXPECT_EQ(prepared.configuration.model, u"e2ee-glm-5-3-flash"_s);
    // The setting is used as it is: the raise to 4096 is for servers on this computer or the local
    // network.
    EXPECT_EQ(prepared.configuration.maxOutputTokens, 1024);
    EXPECT_TRUE(prepared.tools.isEmpty());
    EXPECT_FALSE(prepared.memoryAllowed);
    // Grounding is the last block, so no memory notes follow it, and the 0 shows that it was built
    // after the tools had been removed.
    EXPECT_TRUE(prepared.configuration.systemPrompt.endsWith(u"[grounding for 0 tools]"_s));
}

// A limit given by the turn wins, even below the local minimum: 2048 on nas.local stays 2048.
// Without one, the setting of 1024 holds for the public service and is raised to 4096 on a local
// server. Carried memory changes neither rule.
TEST_F(RoutingTest, OutputBudget)
{
    struct Case {
        QString baseURL;
        std::optional<qint64> maxTokens;
        SensitiveDataSet carrying;
        qint64 expected;
    };
    addresses[u"nas.local"_s] = {u"192.168.1.9"_s};
    const std::vector<Case> cases{
        {u"https://api.example.com/v1"_s, std::nullopt, {}, 1024},
        {u"http://nas.local:11434/v1"_s, std::nullopt, {}, 4096},
        {u"https://api.example.com/v1"_s, 2048, {}, 2048},
        {u"http://nas.local:11434/v1"_s, 2048, {}, 2048},
        {runtimeBase, 8192, {SensitiveData::memory}, 8192},
        {runtimeBase, std::nullopt, {SensitiveData::memory}, 4096},
    };
    for (const Case& c : cases) {
        useOwnSource(c.baseURL, u"llama3.2:3b"_s);
        // Each address gets its own entry, because inventories are found by the complete base URL
        // and the model must be listed before a turn with user data may go to it.
        servers[c.baseURL] = {{u"llama3.2:3b"_s}, {u"llama3.2:3b"_s}};
        const TurnRequest turn{oneQuestion(), std::nullopt, c.maxTokens, std::nullopt, std::nullopt, c.carrying, true};
        EXPECT_EQ(router.route(turn).configuration.maxOutputTokens, c.expected) << c.baseURL.toStdString();
    }
}

// Against a model server: the server that keeps the turn is asked only for its model list.
TEST_F(RoutingTest, LocalServerIsAskedOnlyForItsModels)
{
    // Takes the table away, so the router has to ask the fake server itself for its models.
    router.setModelInventoryLookup(nullptr);
    FakeModelServer server;
    // Scripted twice, one list for each of the two route() calls. The remote_model field is what
    // marks kimi as a model that the server only passes on.
    server.script(Endpoint::ollamaTags,
                  Reply::whole(200, R"({"models":[{"name":"gemma3"},{"name":"kimi","remote_model":"kimi-k2"}]})"));
    server.script(Endpoint::ollamaTags,
                  Reply::whole(200, R"({"models":[{"name":"gemma3"},{"name":"kimi","remote_model":"kimi-k2"}]})"));
    server.start();
    useOwnSource(server.baseURL(), u"gemma3"_s);

    const TurnRequest turn{oneQuestion(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, {SensitiveData::screenText}, true};
    EXPECT_EQ(router.route(turn).configuration.baseURLString, server.baseURL());

    settings.setModel(u"kimi"_s);
    const std::optional<ProviderError> error = ProviderTest::thrownBy([&] { router.route(turn); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProviderError::Kind::cloudModelInPrivateMode);
    EXPECT_EQ(error->model(), u"kimi"_s);
    // Routing decides without sending the message, so neither chat endpoint sees a request for the
    // accepted turn or for the refused one.
    EXPECT_EQ(server.received(Endpoint::chatCompletions) + server.received(Endpoint::ollamaChat), 0);
}

// A turn routes with the settings it took before its worker started: what the user changes while
// the turn routes reaches the next turn, not this one.
TEST_F(RoutingTest, ATurnRoutesWithTheSettingsItTookBeforeItStarted)
{
    useOwnSource(u"http://nas.local:11434/v1"_s, u"gemma3"_s);
    addresses[u"nas.local"_s] = {u"192.168.1.9"_s};
    addresses[u"other.local"_s] = {u"192.168.1.10"_s};
    servers[u"http://nas.local:11434/v1"_s] = {{u"gemma3"_s}, {u"gemma3"_s}};
    settings.setTemperature(0.2);
    // Both this value and the later 6000 lie above the local minimum of 4096. With smaller numbers
    // the raise would hide which of the two settings the turn used.
    settings.setMaxOutputTokens(5000);
    settings.setMaxContextMessages(4);
    runtimeReady();
    // Takes a copy of the settings; the changes that follow must not reach a turn that is routed
    // with it.
    const AIRequestRouter::RoutingSettings taken = router.routingSettings();

    settings.setBaseURLString(u"http://other.local:11434/v1"_s);
    settings.setModel(u"llava"_s);
    settings.setTemperature(1.5);
    settings.setMaxOutputTokens(6000);
    settings.setMaxContextMessages(10);

    const QList<ContextBuilder::HistoryItem> history{{MessageRole::user, u"one"_s, {}},
                                                     {MessageRole::assistant, u"two"_s, {}},
                                                     {MessageRole::user, u"three"_s, {}},
                                                     {MessageRole::assistant, u"four"_s, {}},
                                                     {MessageRole::user, u"five"_s, {}},
                                                     {MessageRole::assistant, u"six"_s, {}}};
    const TurnRequest turn{history, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, true};
    const PreparedRequest prepared = router.route(turn, taken);
    EXPECT_EQ(prepared.configuration.baseURLString, u"http://nas.local:11434/v1"_s);
    EXPECT_EQ(prepared.configuration.model, u"gemma3"_s);
    EXPECT_EQ(prepared.configuration.temperature, 0.2);
    EXPECT_EQ(prepared.configuration.maxOutputTokens, 5000);
    // Six messages against a limit of four: "one" and "two" are left out and the summary stands in
    // for them, which makes six entries with the prompt.
    EXPECT_EQ(prepared.messages.size(), 1 + 1 + 4) << "the system prompt, the summary and the last four messages";

    // The fallback to the model on this computer takes the same settings.
    const AIConfiguration fallback =
        router.localFallback(ProviderError::privateCloudBusy(u"busy"_s), prepared.configuration, taken);
    // The address is the local runtime's, not the server the turn had chosen; temperature and
    // budget still come from the copy taken at the start.
    EXPECT_EQ(fallback.baseURLString, runtimeBase);
    EXPECT_EQ(fallback.temperature, 0.2);
    EXPECT_EQ(fallback.maxOutputTokens, 5000);

    // The next turn takes the settings as they are now.
    const PreparedRequest next = router.route(turn, router.routingSettings());
    EXPECT_EQ(next.configuration.baseURLString, u"http://other.local:11434/v1"_s);
    EXPECT_EQ(next.configuration.model, u"llava"_s);
    EXPECT_EQ(next.configuration.temperature, 1.5);
    // The new limit of ten is above the six messages, so nothing is summarised and only the prompt
    // is added.
    EXPECT_EQ(next.messages.size(), 1 + 6);
}

TEST_F(RoutingTest, WaitForTheRuntime)
{
    using Kind = LocalModelService::Phase::Kind;
    ManualClock clock;  // its sleeps move its time on at once
    router.setClock(&clock);
    // Measures the wait in the manual clock's time, so thirty seconds pass at once. The default
    // token is never stopped, so a call without an argument tests the phase alone.
    const auto waited = [&](std::stop_token stop = {}) {
        const Clock::Instant start = clock.monotonicNow();
        router.waitForLocalModel(stop);
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start);
    };

    // In these phases the wait ends at once: the runtime is ready already, or it is in a state
    // that the turn does not wait out, a model download included.
    for (Kind kind : {Kind::notSetUp, Kind::failed, Kind::ready, Kind::downloadingModel}) {
        local.setPhase(LocalModelService::Phase::of(kind));
        EXPECT_EQ(waited(), std::chrono::milliseconds(0)) << static_cast<int>(kind);
    }
    // Only these two phases are waited for. With a poll every 250 ms, thirty seconds come to 120
    // polls.
    for (Kind kind : {Kind::startingRuntime, Kind::unknown}) {
        local.setPhase(LocalModelService::Phase::of(kind));
        EXPECT_EQ(waited(), std::chrono::seconds(30));  // polled every 250 ms, then gives up
    }
    // The phase is still `unknown` from the loop above, which alone would mean thirty seconds, so
    // a wait of zero can only come from the stop.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(waited(stop.get_token()), std::chrono::milliseconds(0));  // a cancelled turn does not wait

    // Taking the service away while the phase is unchanged shows that a router without a local
    // model has nothing to wait for.
    router.setLocalModel(nullptr);
    EXPECT_EQ(waited(), std::chrono::milliseconds(0));
}

// A clock whose sleeps move manual time on and, after a given number of them, run a step: here the
// runtime becomes ready while the turn waits.
class SteppingClock final : public Clock {
public:
    // Sleeps are counted from 1, so the default of 0 matches none and the step does not run.
    int sleepsBeforeStep = 0;
    std::function<void()> step;
    int sleeps = 0;

    QDateTime now() const override { return m_clock.now(); }
    Instant monotonicNow() const override { return m_clock.monotonicNow(); }
    // Moves the time first and runs the step afterwards, so the step sees the time at the end of
    // the sleep and the waiting code meets the change at its next poll. The equality test makes
    // the step run once, not on each later sleep. The result is the inner clock's own.
    bool sleepFor(Duration duration, std::stop_token token = {}) override
    {
        const bool slept = m_clock.sleepFor(duration, token);
        if (++sleeps == sleepsBeforeStep && step)
            step();
        return slept;
    }
    std::unique_ptr<Timer> startTimer(Duration after, std::function<void()> fire, bool repeating = false) override
    {
        return m_clock.startTimer(after, std::move(fire), repeating);
    }

private:
    ManualClock m_clock;
};

TEST_F(RoutingTest, TheWaitEndsWhenTheRuntimeBecomesReady)
{
    SteppingClock clock;
    router.setClock(&clock);
    local.setPhase(LocalModelService::Phase::of(LocalModelService::Phase::Kind::startingRuntime));
    clock.sleepsBeforeStep = 3;
    // The step runs inside the router's own sleep call, on the same thread, so the phase changes
    // at a fixed point of the wait and no second thread is needed.
    clock.step = [&] { local.setPhase(LocalModelService::Phase::ready(u"llama3.2"_s)); };

    const Clock::Instant start = clock.monotonicNow();
    router.waitForLocalModel({});
    EXPECT_EQ(clock.sleeps, 3) << "the wait stops at the first poll after the runtime is ready";
    // Three sleeps of 250 ms: the third one makes the runtime ready, and the check that follows it
    // ends the wait far short of the thirty-second limit.
    EXPECT_EQ(clock.monotonicNow() - start, std::chrono::milliseconds(750));
}

}  // namespace
