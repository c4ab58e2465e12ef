/*
 * Fixes how AIRequestRouter decides where chat runs, what it tells the user about that place and
 * which configuration it hands out for it. Tests write to the fixture's settings, keychain and
 * refusal state and then question the router, which answers from the current values, so a test can
 * change one setting and ask again without building a new router. The private cloud is considered
 * ahead of the user's own source, and the tests take away its conditions one at a time: sealed
 * relay, configured pins, no added public service, no refused proof. Plain tables cover the static
 * helpers that turn model names into display text or recognise cloud models.
 */
#include "RouterTestSupport.h"

#include "privatecloud/VeniceMeasurementLists.h"
#include "localai/LocalModelService.h"
#include "support/Constants.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using ChatSourceTest = RouterTest::RouterFixture;

// One row of the source table: an address and a model go in, and the source, the status line and
// the privacy notice must come out together. An empty notice means that there is nothing to warn
// about.
struct SourceCase {
    const char* name;
    QString baseURL;
    QString model;
    ChatSource source;
    QString statusLine;
    std::optional<PrivacyNotice> notice;
};

// Joins the router fixture with a row parameter, so each row runs as its own test with a fresh
// router and fresh settings.
class ChatSourceTable : public RouterTest::RouterFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ChatSourceTable, SourceStatusLineAndNotice)
{
    const SourceCase& c = GetParam();
    useOwnSource(c.baseURL, c.model);
    EXPECT_EQ(router.chatSource(), c.source);
    EXPECT_EQ(router.chatSourceStatusLine(), c.statusLine);
    EXPECT_EQ(router.privacyNotice(), c.notice);
    // The row describes the user's own source, so an answer that came from the private cloud would
    // make the comparisons above meaningless.
    EXPECT_FALSE(router.usesPrivateCloud());
}

// The host decides the source and the scheme decides the network warning: mac-mini.local over http
// is reported as unencrypted, over https it gives no notice. A model tag ending in -cloud
// overrides a loopback address, because the runtime passes such a model on. For public services
// the source shows the shortened example.com while the notice names the full api.example.com. The
// status line follows the model, so "not a url" with llama3 is not configured yet still reads
// "Llama 3", whereas a blank model reads "Not set up yet".
INSTANTIATE_TEST_SUITE_P(
    Sources, ChatSourceTable,
    ::testing::Values(
        SourceCase{"loopback", u"http://127.0.0.1:11434/v1"_s, u"llama3.2:3b"_s, ChatSource::thisMac(u"llama3.2:3b"_s),
                   u"Local \u00B7 Llama 3.2"_s, std::nullopt},
        SourceCase{"ipv6Loopback", u"http://[::1]:8080/v1"_s, u"qwen2.5:7b"_s, ChatSource::thisMac(u"qwen2.5:7b"_s),
                   u"Local \u00B7 Qwen 2.5"_s, std::nullopt},
        SourceCase{"ollamaCloudModel", u"http://localhost:11434/v1"_s, u"gpt-oss:120b-cloud"_s,
                   ChatSource::ollamaCloud(u"gpt-oss:120b-cloud"_s), u"GPT-OSS \u00B7 Ollama's cloud"_s,
                   PrivacyNotice::notPrivate(u"ollama.com"_s)},
        SourceCase{"localNamePlainHttp", u"http://mac-mini.local:11434/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"mac-mini"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"mac-mini"_s)},
        SourceCase{"localNameHttps", u"https://mac-mini.local/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"mac-mini"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s, std::nullopt},
        SourceCase{"privateLiteral", u"http://192.168.1.20:11434/v1"_s, u"phi3:mini"_s,
                   ChatSource::network(u"192.168.1.20"_s, u"phi3:mini"_s), u"Network \u00B7 Phi 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"192.168.1.20"_s)},
        SourceCase{"publicService", u"https://api.example.com/v1"_s, u"gpt-4o"_s,
                   ChatSource::customCloud(u"example.com"_s), u"Gpt-4o"_s,
                   PrivacyNotice::notPrivate(u"api.example.com"_s)},
        SourceCase{"publicLiteralIsNotLocal", u"http://8.8.8.8:11434/v1"_s, u"llama3"_s,
                   ChatSource::customCloud(u"8.8.8.8"_s), u"Llama 3"_s, PrivacyNotice::notPrivate(u"8.8.8.8"_s)},
        // Hosts are shown as the address writes them and recognised whatever their letter case.
        SourceCase{"mixedCaseLoopback", u"http://LocalHost:11434/v1"_s, u"llama3"_s, ChatSource::thisMac(u"llama3"_s),
                   u"Local \u00B7 Llama 3"_s, std::nullopt},
        SourceCase{"mixedCaseLocalName", u"http://Mac-Mini.local:11434/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"Mac-Mini"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"Mac-Mini"_s)},
        SourceCase{"mixedCaseIPv6Literal", u"http://[FE80::1]:11434/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"FE80::1"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"FE80::1"_s)},
        SourceCase{"mixedCasePublicService", u"https://api.Example.COM:8443/v1"_s, u"gpt-4o"_s,
                   ChatSource::customCloud(u"Example.COM"_s), u"Gpt-4o"_s,
                   PrivacyNotice::notPrivate(u"api.Example.COM"_s)},
        // A computer named in other letters is shown in them, however the address writes it.
        SourceCase{"localNameInOtherLetters", u"http://B\u00fcr\u00f6-PC.local:11434/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"b\u00fcr\u00f6-pc"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"b\u00fcr\u00f6-pc"_s)},
        SourceCase{"localNameInIdnaForm", u"http://xn--br-pc-kua4b.local:11434/v1"_s, u"gemma3"_s,
                   ChatSource::network(u"b\u00fcr\u00f6-pc"_s, u"gemma3"_s), u"Network \u00B7 Gemma 3"_s,
                   PrivacyNotice::unencryptedOnNetwork(u"b\u00fcr\u00f6-pc"_s)},
        SourceCase{"noModel", u"http://localhost:11434/v1"_s, u"  "_s, ChatSource::notConfigured(),
                   u"Not set up yet"_s, std::nullopt},
        SourceCase{"noHost", u"not a url"_s, u"llama3"_s, ChatSource::notConfigured(), u"Llama 3"_s, std::nullopt}),
    [](const ::testing::TestParamInfo<SourceCase>& param) { return std::string(param.param.name); });

TEST_F(ChatSourceTest, FreshSettingsAreNotSetUp)
{
    // Hosted chat is switched on, but the relay is neither encrypted nor known, so the private
    // cloud cannot be used. With no model either, the local address alone does not count as a
    // configured source.
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(false);
    settings.setHostedRelayStateKnown(false);
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    settings.setModel(QString());

    EXPECT_FALSE(router.usesPrivateCloud());
    EXPECT_FALSE(router.isConfigured());
    EXPECT_EQ(router.chatSource(), ChatSource::notConfigured());
    EXPECT_EQ(router.chatSourceStatusLine(), u"Not set up yet"_s);
    // Nothing is said about the relay being moved while its state is unknown; the status already
    // reports it as not sealed, but the notice waits for a real report.
    EXPECT_EQ(router.relayMoveNotice(), std::nullopt);
    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::relayNotSealed());

    // Once the relay reports it does not seal yet, the move notice names where chat runs.
    settings.setHostedRelayStateKnown(true);
    const std::optional<QString> notice = router.relayMoveNotice();
    ASSERT_TRUE(notice);
    // Just the two ends are compared, which leaves the wording between them open. The ending
    // depends on the base URL, here a loopback one.
    EXPECT_TRUE(notice->startsWith(u"Our relay is being moved to models that are sealed end to end; until then"_s));
    EXPECT_TRUE(notice->endsWith(u" on this computer."_s));
    // Both calls must give the same text, so the settings page and the move notice cannot drift
    // apart.
    EXPECT_EQ(router.privateCloudNotice(router.privateCloudStatus()), *notice);
}

TEST_F(ChatSourceTest, SealedRelayUsesPrivateCloudWithoutAModel)
{
    // A sealed and known relay is enough for a configured chat: the blank model belongs to the
    // user's own source and plays no part here. The blank relay model falls back to a built-in
    // one, which is why the status line can still name GLM 5.3 Flash.
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(true);
    settings.setHostedRelayStateKnown(true);
    settings.setHostedRelayModel(QString());
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    settings.setModel(QString());

    EXPECT_TRUE(router.usesPrivateCloud());
    EXPECT_TRUE(router.isConfigured());
    EXPECT_EQ(router.chatSource(), ChatSource::zaravelCloud());
    EXPECT_EQ(router.chatSourceStatusLine(), u"Private cloud \u00B7 GLM 5.3 Flash"_s);
    EXPECT_EQ(router.privacyNotice(), std::nullopt);
    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::available());
    // An available private cloud needs no explanation, so the notice is empty rather than a
    // reassuring sentence.
    EXPECT_EQ(router.privateCloudNotice(PrivateCloudStatus::available()), std::nullopt);
}

TEST_F(ChatSourceTest, ABuildWithoutThePrivateCloudsPinsSaysSoInsteadOfOfferingIt)
{
    // These are the settings under which a sealed relay is available, so the pins switched off
    // below are what changes the answer.
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(true);
    settings.setHostedRelayStateKnown(true);
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    router.setPrivateCloudPinsConfigured(false);

    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::pinsNotConfigured());
    EXPECT_EQ(router.privateCloudNotice(router.privateCloudStatus()),
              u"This build has no private cloud service configured. Replies run on this computer."_s);
    // Whatever the relay or an added service: a build without a private cloud says that, and where
    // replies run instead.
    settings.setHostedRelayEncrypted(false);
    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::pinsNotConfigured());
    EXPECT_EQ(router.privateCloudNotice(router.privateCloudStatus()),
              u"This build has no private cloud service configured. Replies run on this computer."_s);
    // A public service would normally be reported as ownServiceAdded. Missing pins take precedence
    // over that, and the base URL now affects just the end of the notice, which changes from "on
    // this computer" to "on the service you chose".
    settings.setBaseURLString(u"https://api.example.com/v1"_s);
    settings.setModel(u"gpt-x"_s);
    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::pinsNotConfigured());
    EXPECT_EQ(router.privateCloudNotice(router.privateCloudStatus()),
              u"This build has no private cloud service configured. Replies run on the service you chose."_s);
}

TEST_F(ChatSourceTest, TheRouterKeepsOneAcceptedServersListManager)
{
    // Held by reference and compared by address: callers must reach one shared manager, since a
    // second one would not know what the first had loaded.
    VeniceMeasurementLists& lists = router.acceptedServersLists();
    EXPECT_EQ(&router.acceptedServersLists(), &lists);
    EXPECT_EQ(lists.baseURLString(), AIRequestRouter::acceptedServersBaseURL());
    // Inside a test program it has no folder and no keychain, so it is usable at once.
    EXPECT_TRUE(lists.restore());
}

TEST_F(ChatSourceTest, AddedPublicServiceTurnsThePrivateCloudOff)
{
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(true);
    // The surrounding spaces are deliberate: the address must be recognised as a public service
    // without being trimmed by the user first.
    settings.setBaseURLString(u" https://api.example.com/v1 "_s);
    settings.setModel(u"gpt-4o"_s);

    EXPECT_TRUE(router.hasAddedService());
    EXPECT_FALSE(router.usesPrivateCloud());
    // The relay is sealed here, so the status must give the added service as the reason and not
    // blame the relay.
    EXPECT_EQ(router.privateCloudStatus(), PrivateCloudStatus::ownServiceAdded());
    EXPECT_EQ(router.privateCloudNotice(router.privateCloudStatus()),
              u"Private cloud is off while chat goes to the AI service you added in Settings \u2192 AI."_s);
    // With the private cloud off there is no configuration at all, so a caller has to handle the
    // empty value before it can send anything there.
    EXPECT_EQ(router.privateCloudConfiguration(), std::nullopt);

    // An unreadable base URL counts as an added service too: it cannot be shown to be local.
    settings.setBaseURLString(u"::::"_s);
    EXPECT_TRUE(router.hasAddedService());
    // Blank text is the opposite case: spaces trim to nothing, so no service was added, while
    // "::::" is something the user typed.
    settings.setBaseURLString(u"   "_s);
    EXPECT_FALSE(router.hasAddedService());
}

TEST_F(ChatSourceTest, RefusedProofKeepsThePrivateCloudOffAndSaysWhereRepliesRun)
{
    // A .local host is not an added public service, so this source by itself does not turn the
    // private cloud off. The refusal set below does that.
    useOwnSource(u"http://mac-mini.local:11434/v1"_s, u"llama3"_s);
    settings.setHostedChatEnabled(true);
    router.setLastEnclaveRefusal(u"The proof did not match."_s);

    EXPECT_FALSE(router.usesPrivateCloud());
    EXPECT_EQ(router.chatSource(), ChatSource::network(u"mac-mini"_s, u"llama3"_s));
    const PrivateCloudStatus status = router.privateCloudStatus();
    // The status carries both the reason and the place where replies run. The notice built from it
    // uses the place and a fixed sentence about the proof, and leaves the reason text out.
    EXPECT_EQ(status, PrivateCloudStatus::lastProofRefused(u"The proof did not match."_s, u"on your network"_s));
    EXPECT_EQ(router.privateCloudNotice(status),
              u"Private cloud is off: the last hardware proof did not verify on this computer. Replies run on your network "
              u"until you try Private cloud again."_s);

    // Clearing the refusal brings the private cloud back with no other setting touched, which
    // shows that the refusal alone was holding it off.
    router.setLastEnclaveRefusal(std::nullopt);
    EXPECT_TRUE(router.usesPrivateCloud());
}

TEST(ModelDisplayName, Table)
{
    // The tag after the colon is dropped, as is an e2ee- prefix, and a known family name gets its
    // own spelling followed by a space and the rest. So qwen2.5:7b gives "Qwen 2.5", and
    // deepseek-r1:8b gives "DeepSeek -r1" with its dash kept. For GLM the dashes are read as
    // separators: 5-3-flash becomes "5.3 Flash". A leading colon does not empty the name, and an
    // empty model stays empty.
    const std::vector<std::pair<QString, QString>> cases{
        {u"qwen2.5:7b"_s, u"Qwen 2.5"_s},         {u"llama3.2"_s, u"Llama 3.2"_s},
        {u"deepseek-r1:8b"_s, u"DeepSeek -r1"_s}, {u"phi3:mini"_s, u"Phi 3"_s},
        {u"e2ee-qwen3"_s, u"Qwen 3"_s},           {u"mistral"_s, u"Mistral"_s},
        {u"gpt-oss:20b"_s, u"GPT-OSS"_s},         {u"e2ee-glm-5-3-flash"_s, u"GLM 5.3 Flash"_s},
        {u"GLM-5-3-Flash"_s, u"GLM 5.3 Flash"_s}, {u"claude:latest"_s, u"Claude"_s},
        {u":gemma2"_s, u"Gemma 2"_s},             {QString(), QString()},
    };
    for (const auto& [model, expected] : cases)
        EXPECT_EQ(AIRequestRouter::modelDisplayName(model), expected) << model.toStdString();
}

TEST(CloudModelName, Table)
{
    // The name is trimmed and compared without letter case, and -cloud has to be its very end:
    // my-cloud:latest does not count. A bare "cloud" lacks the dash, and a:b/c-cloud, with a slash
    // after its colon, is not a cloud model despite its ending.
    const std::vector<std::pair<QString, bool>> cases{
        {u"gpt-oss:120b-cloud"_s, true}, {u" Qwen3:CLOUD \n"_s, true}, {u"kimi-cloud"_s, true},
        {u"llama3.2:3b"_s, false},       {u"a:b/c-cloud"_s, false},   {u"cloud"_s, false},
        {u"my-cloud:latest"_s, false},
    };
    for (const auto& [model, expected] : cases)
        EXPECT_EQ(LocalModelService::isCloudModel(model), expected) << model.toStdString();
}

TEST_F(ChatSourceTest, OwnServiceConfigurationReadsSettingsAndKeychain)
{
    // The stray spaces show that the configuration carries the settings as typed; cleaning them up
    // is left to whoever uses the base URL and the model.
    useOwnSource(u" https://api.example.com/v1"_s, u"gpt-4o "_s);
    settings.setTemperature(0.3);
    settings.setMaxOutputTokens(1024);
    // The entry name has to match the one the router reads, otherwise the key comes back empty.
    keychain.save(u"sk-own"_s, u"ai-provider-api-key"_s);

    const AIConfiguration own = router.customConfiguration();
    EXPECT_EQ(own.baseURLString, u" https://api.example.com/v1"_s);
    EXPECT_EQ(own.model, u"gpt-4o "_s);
    EXPECT_EQ(own.apiKey, u"sk-own"_s);
    EXPECT_EQ(own.temperature, 0.3);
    EXPECT_EQ(own.maxOutputTokens, 1024);
    // From here on the values are ones this test never set, so they pin what the router fills in
    // by itself for an ordinary request.
    EXPECT_EQ(own.requestTimeout, 120);
    EXPECT_TRUE(own.preferStreaming);
    EXPECT_FALSE(own.purpose);
    EXPECT_TRUE(own.carrying.empty());
    EXPECT_FALSE(own.thinksLonger);

    // A refused keychain read gives no key and no error.
    keychain.setFailure(KeychainError::readFailed(-1));
    EXPECT_EQ(router.customConfiguration().apiKey, std::nullopt);
}

TEST_F(ChatSourceTest, OutputBudgetsOfTheThreeConfigurations)
{
    // The router belongs to the fixture and outlives this local object, so the pointer given to it
    // is taken back with a null at the end of the test, before the object goes out of scope.
    LocalModelService local(settings, nullptr);
    router.setLocalModel(&local);
    settings.setHostedChatEnabled(true);
    settings.setHostedRelayEncrypted(true);
    settings.setBaseURLString(u"http://localhost:11434/v1"_s);
    settings.setPrivateCloudThinksLonger(true);

    EXPECT_EQ(router.localConfiguration(), std::nullopt);  // not set up
    // A runtime that is starting, unknown or failed gives no configuration, even though the base
    // URL is set. Just the ready phase, which also names the model, makes one available.
    for (auto kind : {LocalModelService::Phase::Kind::startingRuntime, LocalModelService::Phase::Kind::unknown,
                      LocalModelService::Phase::Kind::failed}) {
        local.setPhase(LocalModelService::Phase::of(kind));
        EXPECT_EQ(router.localConfiguration(), std::nullopt);
    }
    local.setPhase(LocalModelService::Phase::ready(u"llama3.2:3b"_s));

    // The two settings lie on either side of the local minimum: 1024 is raised to 4096 for the
    // local runtime, while 8000 is already above it and stays. The user's own service and the
    // private cloud take the setting unchanged in both rounds.
    for (const auto& [setting, localBudget] : std::vector<std::pair<qint64, qint64>>{{1024, 4096}, {8000, 8000}}) {
        settings.setMaxOutputTokens(setting);
        EXPECT_EQ(router.customConfiguration().maxOutputTokens, setting);
        const std::optional<AIConfiguration> runtime = router.localConfiguration();
        ASSERT_TRUE(runtime);
        EXPECT_EQ(runtime->maxOutputTokens, localBudget);
        EXPECT_EQ(runtime->baseURLString, u"http://localhost:11434/v1"_s);
        // The model comes from the ready phase, not from the settings, where this test sets none.
        EXPECT_EQ(runtime->model, u"llama3.2:3b"_s);
        // The local runtime is asked without a key, unlike the private cloud below.
        EXPECT_EQ(runtime->apiKey, std::nullopt);
        const std::optional<AIConfiguration> cloud = router.privateCloudConfiguration();
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->maxOutputTokens, setting);
        EXPECT_EQ(cloud->apiKey, u"zr_abc123"_s);
        EXPECT_EQ(cloud->model, u"e2ee-glm-5-3-flash"_s);
        EXPECT_EQ(cloud->baseURLString, AIRequestRouter::privateCloudBaseURL());
        // Follows the private cloud setting switched on at the start of the test.
        EXPECT_TRUE(cloud->thinksLonger);
    }

    // The runtime going away leaves no local configuration.
    router.setLocalModel(nullptr);
    EXPECT_EQ(router.localConfiguration(), std::nullopt);
}

TEST_F(ChatSourceTest, PrivateCloudModelAndSystemPrompt)
{
    // A relay model of spaces counts as none and gives the built-in one, while a real name is
    // trimmed before use.
    settings.setHostedRelayModel(u"   "_s);
    EXPECT_EQ(router.privateCloudModel(), u"e2ee-glm-5-3-flash"_s);
    settings.setHostedRelayModel(u" e2ee-qwen3 "_s);
    EXPECT_EQ(router.privateCloudModel(), u"e2ee-qwen3"_s);

    // The name sentence is appended whichever prompt is chosen, so custom instructions replace the
    // default prompt but not this ending.
    const QString suffix = u"\n\nYour name is Lumaret."_s;
    EXPECT_EQ(router.systemPrompt(), Constants::defaultSystemPrompt() + suffix);

    std::optional<QString> instructions = u"  Be brief.  "_s;
    // The router keeps the function, not its result, and calls it for each prompt. Capturing by
    // reference lets the assignments below take effect without setting it again.
    router.setCustomInstructions([&] { return instructions; });
    EXPECT_EQ(router.systemPrompt(), u"Be brief."_s + suffix);
    // Blank instructions count as none. Without that rule the prompt would shrink to the name
    // sentence alone.
    instructions = u"   "_s;
    EXPECT_EQ(router.systemPrompt(), Constants::defaultSystemPrompt() + suffix);
    instructions.reset();  // the instructions store is gone
    EXPECT_EQ(router.systemPrompt(), Constants::defaultSystemPrompt() + suffix);
    EXPECT_EQ(router.applicationFolder(), std::nullopt);  // inside a test program
}

TEST(PrivateCloudEndpoint, MatchesOnlyTheExactBase)
{
    const QString base = AIRequestRouter::privateCloudBaseURL();
    // The base may be empty in some builds. An empty base must not match itself, or a
    // configuration without an address would pass for the private cloud.
    EXPECT_EQ(AIRequestRouter::isPrivateCloudEndpoint(base), !base.isEmpty());
    // The comparison is on the exact text: one extra slash or another letter case makes it a
    // different endpoint, even where a server would treat them alike.
    EXPECT_FALSE(AIRequestRouter::isPrivateCloudEndpoint(base + u'/'));
    if (!base.isEmpty()) {
        EXPECT_FALSE(AIRequestRouter::isPrivateCloudEndpoint(base.toUpper()));
    }
    EXPECT_FALSE(AIRequestRouter::isPrivateCloudEndpoint(QString()));
}

}  // namespace
