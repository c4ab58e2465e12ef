/*
 * Checks how the router decides whether a turn may run in private mode, and what it does when the
 * answer is no. The first fixture swaps the router's address, subnet and model list lookups for
 * tables, and the number of questions asked is part of the expected result, so a check that asks
 * too much fails even with the right verdict. The enforcement tests build on the same tables and
 * add a local runtime to fall back on. The last fixture replaces only the system resolver and the
 * clock, so that the router's own caches do the answering and their lifetime can be measured.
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

AIConfiguration configuration(const QString& baseURL, const QString& model)
{
    AIConfiguration c;
    c.baseURLString = baseURL;
    c.model = model;
    return c;
}

// Name lookups and model lists answered from tables; every question is counted.
class PrivacyCheckTest : public RouterTest::RouterFixture {
protected:
    PrivacyCheckTest()
    {
        // The lookups read the tables when they are called, so a test can fill them after
        // construction as long as it does so before asking the router. A host without an entry
        // gives nullopt, which stands for a failed lookup and not for an empty address list.
        router.setHostAddressLookup([this](const QString& host) -> std::optional<QStringList> {
            ++lookups;
            if (auto found = addresses.find(host); found != addresses.end())
                return found->second;
            return std::nullopt;
        });
        // An empty subnet list keeps the network of the machine running the tests out of the
        // verdicts.
        router.setLocalSubnetsLookup([] { return std::vector<PrivateNetworkAddress::Subnet>{}; });
        // The base URL is compared as an exact string. A URL handed over in another spelling
        // misses the table and looks like a server that gave no list.
        router.setModelInventoryLookup([this](const QString& baseURL) -> std::optional<Inventory> {
            ++inventories;
            if (auto found = servers.find(baseURL); found != servers.end())
                return found->second;
            return std::nullopt;
        });
    }

    std::map<QString, QStringList> addresses;
    std::map<QString, Inventory> servers;
    int lookups = 0;
    int inventories = 0;
};

// One row gives an address, a model, the verdict and how far the check may go. Counts of 0 and 0
// mean the URL or the model name settled it, 1 and 0 mean the resolved addresses did, and a second
// count of 1 means the server's model list was asked for.
struct VerdictCase {
    // Becomes part of the test's name, so it must be unique in its table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    QString baseURL;
    QString model;
    PrivateModeVerdict verdict;
    int lookups;
    int inventories;
};

// The fixture already brings in ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class VerdictTable : public PrivacyCheckTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTable, Verdict)
{
    const VerdictCase& c = GetParam();
    // One private and one public address: a single public one is enough for leavesNetwork.
    addresses[u"mixed.local"_s] = {u"192.168.1.5"_s, u"8.8.8.8"_s};
    addresses[u"nas.local"_s] = {u"192.168.1.9"_s, u"fe80::1"_s};
    // The first set holds the models that run on the server, the second every name it lists.
    // kimi:remote is in the second alone, which is what turns its verdict into cloudModel.
    servers[u"http://localhost:11434/v1"_s] = {{u"llama3.2:latest"_s, u"qwen2.5:7b"_s},
                                               {u"llama3.2:latest"_s, u"qwen2.5:7b"_s, u"kimi:remote"_s}};
    servers[u"http://nas.local:11434/v1"_s] = {{u"gemma3:4b"_s}, {u"gemma3:4b"_s}};

    EXPECT_EQ(router.privateModeCheck(configuration(c.baseURL, c.model)), c.verdict);
    // Each row runs on a new fixture, so both counters start at 0 and count this one check.
    EXPECT_EQ(lookups, c.lookups);
    EXPECT_EQ(inventories, c.inventories);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, VerdictTable,
    ::testing::Values(
        VerdictCase{"localNameWithOnePublicAddress", u"http://mixed.local:11434/v1"_s, u"llama3"_s,
                    PrivateModeVerdict::leavesNetwork(), 1, 0},
        VerdictCase{"localNameAllPrivate", u"http://nas.local:11434/v1"_s, u"gemma3:4b"_s,
                    PrivateModeVerdict::staysLocal(), 1, 1},
        VerdictCase{"localNameThatDoesNotResolve", u"http://gone.local:11434/v1"_s, u"llama3"_s,
                    PrivateModeVerdict::leavesNetwork(), 1, 0},
        VerdictCase{"publicLiteral", u"http://8.8.8.8:11434/v1"_s, u"llama3"_s, PrivateModeVerdict::leavesNetwork(), 0, 0},
        VerdictCase{"publicName", u"https://api.example.com/v1"_s, u"gpt-4o"_s, PrivateModeVerdict::leavesNetwork(), 0, 0},
        VerdictCase{"privateLiteralWithoutList", u"http://192.168.1.20:8080/v1"_s, u"anything"_s,
                    PrivateModeVerdict::staysLocal(), 0, 1},
        VerdictCase{"unreadableURL", u"::not a url"_s, u"llama3"_s, PrivateModeVerdict::leavesNetwork(), 0, 0},
        VerdictCase{"capitalLocalhostUntaggedModel", u" http://LOCALHOST:11434/v1 \n"_s, u"llama3.2"_s,
                    PrivateModeVerdict::staysLocal(), 0, 1},
        VerdictCase{"cloudTagAsksNothing", u"http://localhost:11434/v1"_s, u"gpt-oss:120b-cloud"_s,
                    PrivateModeVerdict::cloudModel(u"gpt-oss:120b-cloud"_s), 0, 0},
        VerdictCase{"listedOnlyAsRemote", u"http://localhost:11434/v1"_s, u"kimi:remote"_s,
                    PrivateModeVerdict::cloudModel(u"kimi:remote"_s), 0, 1},
        VerdictCase{"notListed", u"http://localhost:11434/v1"_s, u"mistral"_s, PrivateModeVerdict::modelNotListed(), 0, 1},
        VerdictCase{"blankModelIsNeverFound", u"http://localhost:11434/v1"_s, u"  "_s,
                    PrivateModeVerdict::modelNotListed(), 0, 1}),
    [](const ::testing::TestParamInfo<VerdictCase>& param) { return std::string(param.param.name); });

TEST(InventoryContainsModel, Table)
{
    // An untagged name stands for its :latest entry, so llama3.2 matches but qwen2.5 does not
    // match qwen2.5:7b. A name also matches when a listed one continues it with a dot, as llama3
    // does with llama3.2:latest; llama fails because a 3 follows it. Surrounding white space is
    // ignored.
    const QSet<QString> names{u"llama3.2:latest"_s, u"qwen2.5:7b"_s, u"phi3.5:mini"_s};
    const std::vector<std::pair<QString, bool>> cases{
        {u"qwen2.5:7b"_s, true}, {u" llama3.2\n"_s, true}, {u"phi3"_s, true},  // "phi3." begins a listed name
        {u"qwen2.5"_s, false},   {u"llama3"_s, true},  {u"llama"_s, false},     {QString(), false}, {u"qwen2.5:7"_s, false},
    };
    for (const auto& [model, expected] : cases)
        EXPECT_EQ(AIRequestRouter::inventoryContainsModel(names, model), expected) << model.toStdString();
}

// The private cloud never counts as local, however its turn would be protected.
TEST_F(PrivacyCheckTest, PrivateCloudLeavesTheNetwork)
{
    const QString base = AIRequestRouter::privateCloudBaseURL();
    if (base.isEmpty())
        GTEST_SKIP() << "this build has no hosted service";
    EXPECT_EQ(router.privateModeCheck(configuration(base, u"e2ee-glm-5-3-flash"_s)), PrivateModeVerdict::leavesNetwork());
}

// One row describes the turn asked for, the state of the local runtime, and either the error or
// the configuration that must come out.
struct EnforceCase {
    const char* name;
    QString baseURL;
    QString model;
    bool localReady;
    bool localListed;  // the runtime's own list holds its ready model
    std::optional<ProviderError::Kind> error;  // none: the turn runs
    // Read only when no error is expected; the refused rows leave it false.
    bool movedToLocal;
};

class EnforceTable : public PrivacyCheckTest, public ::testing::WithParamInterface<EnforceCase> {};

TEST_P(EnforceTable, KeepsTheTurnLocalOrRefuses)
{
    const EnforceCase& c = GetParam();
    LocalModelService local(settings, nullptr);
    router.setLocalModel(&local);
    if (c.localReady)
        local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));
    // This address is the local runtime's own server. When its list holds only another model, the
    // runtime counts as unusable although its phase is ready.
    servers[u"http://localhost:11434/v1"_s] = c.localListed ? Inventory{{u"llama3.2:3b"_s}, {u"llama3.2:3b"_s}}
                                                            : Inventory{{u"other"_s}, {u"other"_s}};
    // One server gives three outcomes: gemma3 stays, mistral is not listed and moves to the local
    // model, and kimi:remote is refused as a cloud model.
    servers[u"http://192.168.1.4:11434/v1"_s] = {{u"gemma3"_s}, {u"gemma3"_s, u"kimi:remote"_s}};
    const AIConfiguration asked = configuration(c.baseURL, c.model);

    if (c.error) {
        const std::optional<ProviderError> error = ProviderTest::thrownBy([&] { router.enforcePrivateMode(asked); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *c.error);
        // Only the cloud model refusal names the model; localModelRequired carries an empty one.
        EXPECT_EQ(error->model(), *c.error == ProviderError::Kind::cloudModelInPrivateMode ? c.model : QString());
        return;
    }
    const AIConfiguration chosen = router.enforcePrivateMode(asked);
    // localConfiguration() is dereferenced just for rows that move, and those have a ready
    // runtime.
    EXPECT_EQ(chosen, c.movedToLocal ? *router.localConfiguration() : asked);
}

// The kimi:remote row also has a runtime whose list lacks its model. Trying the local model first
// would end in localModelRequired, so the expected cloudModelInPrivateMode shows that the first
// verdict ends the turn without a fallback.
INSTANTIATE_TEST_SUITE_P(
    Turns, EnforceTable,
    ::testing::Values(
        EnforceCase{"localStaysAsIs", u"http://192.168.1.4:11434/v1"_s, u"gemma3"_s, true, true, std::nullopt, false},
        EnforceCase{"publicMovesToLocal", u"https://api.example.com/v1"_s, u"gpt-4o"_s, true, true, std::nullopt, true},
        EnforceCase{"publicWithoutRuntimeRefused", u"https://api.example.com/v1"_s, u"gpt-4o"_s, false, true,
                    ProviderError::Kind::localModelRequired, false},
        EnforceCase{"notListedMovesToLocal", u"http://192.168.1.4:11434/v1"_s, u"mistral"_s, true, true, std::nullopt,
                    true},
        EnforceCase{"notListedWithoutRuntimeRefused", u"http://192.168.1.4:11434/v1"_s, u"mistral"_s, false, true,
                    ProviderError::Kind::localModelRequired, false},
        EnforceCase{"cloudModelRefusedByFirstVerdict", u"http://192.168.1.4:11434/v1"_s, u"kimi:remote"_s, true, false,
                    ProviderError::Kind::cloudModelInPrivateMode, false},
        EnforceCase{"publicRefusedWhenRuntimeListLacksItsModel", u"https://api.example.com/v1"_s, u"gpt-4o"_s, true,
                    false, ProviderError::Kind::localModelRequired, false}),
    [](const ::testing::TestParamInfo<EnforceCase>& param) { return std::string(param.param.name); });

// The caches under the system paths, timed on a manual clock.
class PrivacyCacheTest : public RouterTest::RouterFixture {
protected:
    PrivacyCacheTest()
    {
        router.setClock(&clock);
        router.setLocalSubnetsLookup([] { return std::vector<PrivateNetworkAddress::Subnet>{}; });
        // Sits below the router's cache, unlike the address lookup replaced in the other fixture.
        // The counter therefore rises only when the cache could not answer.
        router.setSystemResolver([this](const QString& host) -> std::optional<QStringList> {
            ++resolutions;
            if (host == u"mixed.local"_s)
                return QStringList{u"10.0.0.2"_s, u"1.1.1.1"_s};
            if (host == u"nas.local"_s)
                return QStringList{u"10.0.0.3"_s};
            return std::nullopt;
        });
    }

    ManualClock clock;
    int resolutions = 0;
};

TEST_F(PrivacyCacheTest, NameLookupsAreKeptForSixtySeconds)
{
    for (const auto& [host, expected] : std::vector<std::pair<QString, bool>>{
             {u"Mixed.local"_s, false}, {u"nas.local"_s, true}, {u"gone.local"_s, false}}) {
        // For each host the first call resolves, the call at 59 seconds is served from the cache,
        // and the one at exactly 60 seconds resolves again. The failed lookup of gone.local is
        // kept just like a successful one.
        resolutions = 0;
        EXPECT_EQ(router.hostIsOnLocalNetwork(host), expected);
        clock.advance(std::chrono::seconds(59));
        // Asked in lower case on purpose: Mixed.local and mixed.local must share one cache entry.
        EXPECT_EQ(router.hostIsOnLocalNetwork(host.toLower()), expected);
        EXPECT_EQ(resolutions, 1) << host.toStdString();
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(router.hostIsOnLocalNetwork(host), expected);
        EXPECT_EQ(resolutions, 2) << host.toStdString();
    }
}

TEST_F(PrivacyCacheTest, ModelListsAreKeptForSixtySecondsPerServer)
{
    FakeModelServer server;
    // The entry with a remote_host is listed but does not run on the server, so kimi ends up in
    // the second set only.
    const std::string list = R"({"models":[{"name":"llama3.2:3b"},{"name":"kimi","remote_host":"https://x"}]})";
    // Replies are used in the order they are scripted: the failure, the list that gets cached, and
    // the list fetched after it expires.
    server.script(Endpoint::ollamaTags, Reply::whole(500, "busy"));
    server.script(Endpoint::ollamaTags, Reply::whole(200, list));
    server.script(Endpoint::ollamaTags, Reply::whole(200, list));
    server.start();
    const QString root = server.baseURL().chopped(3);  // without "/v1"

    EXPECT_EQ(router.modelInventory(server.baseURL()), std::nullopt);  // a failed list is not kept
    const Inventory expected{{u"llama3.2:3b"_s}, {u"llama3.2:3b"_s, u"kimi"_s}};
    EXPECT_EQ(router.modelInventory(server.baseURL()), expected);
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(router.modelInventory(root), expected);  // one entry per server root
    // Two requests so far, the failed one and the one that filled the cache. The call with the
    // bare root address added none.
    EXPECT_EQ(server.received(Endpoint::ollamaTags), 2);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(router.modelInventory(server.baseURL()), expected);
    EXPECT_EQ(server.received(Endpoint::ollamaTags), 3);
}

}  // namespace
