/*
 * Checks what a service configuration and a chat message turn into on their way to a server. A
 * base URL is first validated, then extended to the chat completions address, and messages become
 * JSON that is compared with a golden file. Those tests work on plain values and start no server.
 * The last test does start one: it scripts an event stream on a FakeModelServer and reads it back
 * through OpenAICompatibleProvider, with withBase supplying the configuration as in the URL tests.
 */
#include "providers/AIConfiguration.h"
#include "providers/AIMessage.h"
#include "providers/OpenAICompatibleProvider.h"

#include "ProviderTestSupport.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "support/FakeModelServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;

namespace {

// The base goes in exactly as given, so trimming and checking are left to the calls under test. No
// expectation depends on the model name.
AIConfiguration withBase(const QString& base)
{
    AIConfiguration configuration;
    configuration.baseURLString = base;
    configuration.model = u"m"_s;
    return configuration;
}

TEST(AIConfigurationTest, BaseURLIsCheckedBeforeAnythingIsSent)
{
    enum class Verdict { accepted, invalid, insecure };
    struct Case {
        QString base;
        Verdict verdict;
        QString parsed;  // for accepted ones
    };
    const QList<Case> cases = {
        {u"  https://api.example.com/v1\n"_s, Verdict::accepted, u"https://api.example.com/v1"_s},
        {u"HTTPS://api.example.com/v1"_s, Verdict::accepted, u"https://api.example.com/v1"_s},
        {u"http://LocalHost:11434/v1"_s, Verdict::accepted, u"http://localhost:11434/v1"_s},
        {u"http://localhost.:8080/v1"_s, Verdict::accepted, u"http://localhost.:8080/v1"_s},
        {u"http://127.0.0.1:8080/v1"_s, Verdict::accepted, u"http://127.0.0.1:8080/v1"_s},
        {u"http://192.168.1.20:1234/v1"_s, Verdict::accepted, u"http://192.168.1.20:1234/v1"_s},
        {u"http://[::1]:8080/v1"_s, Verdict::accepted, u"http://[::1]:8080/v1"_s},
        {u"http://[fd12::5]/v1"_s, Verdict::accepted, u"http://[fd12::5]/v1"_s},
        {u"http://studio.local:1234/v1"_s, Verdict::accepted, u"http://studio.local:1234/v1"_s},
        {u""_s, Verdict::invalid, {}},
        {u"   "_s, Verdict::invalid, {}},
        {u"ftp://files.example.com/v1"_s, Verdict::invalid, {}},
        {u"ftp://192.168.1.2/v1"_s, Verdict::invalid, {}},
        {u"not a url"_s, Verdict::invalid, {}},
        {u"https://"_s, Verdict::invalid, {}},
        {u"http://8.8.8.8/v1"_s, Verdict::insecure, {}},
        {u"http://api.example.com/v1"_s, Verdict::insecure, {}},
        {u"http://[2001:db8::1]/v1"_s, Verdict::insecure, {}},
    };
    for (const Case& c : cases) {
        const AIConfiguration configuration = withBase(c.base);
        switch (c.verdict) {
        case Verdict::accepted:
            EXPECT_EQ(configuration.validatedBaseURL().toString(), c.parsed) << c.base.toStdString();
            break;
        case Verdict::invalid:
            // The expected error is built from the base as typed, so a base of three spaces must
            // be reported as three spaces, not as the trimmed, empty text.
            EXPECT_EQ(ProviderTest::thrownBy([&] { configuration.validatedBaseURL(); }),
                      ProviderError::invalidBaseURL(c.base))
                << c.base.toStdString();
            break;
        case Verdict::insecure:
            EXPECT_EQ(ProviderTest::thrownBy([&] { configuration.validatedBaseURL(); }),
                      ProviderError::insecureBaseURL(c.base))
                << c.base.toStdString();
            break;
        }
    }
}

TEST(AIConfigurationTest, ChatCompletionsURLIsAppendedOnce)
{
    const QList<std::pair<QString, QString>> cases = {
        {u"https://api.example.com/v1"_s, u"https://api.example.com/v1/chat/completions"_s},
        {u"https://api.example.com/v1/"_s, u"https://api.example.com/v1/chat/completions"_s},
        {u"https://api.example.com"_s, u"https://api.example.com/chat/completions"_s},
        {u"https://api.example.com/openai/v1/chat/completions"_s, u"https://api.example.com/openai/v1/chat/completions"_s},
        {u"https://api.example.com/v1?api-version=2"_s, u"https://api.example.com/v1/chat/completions?api-version=2"_s},
    };
    for (const auto& [base, expected] : cases)
        EXPECT_EQ(withBase(base).chatCompletionsURL().toString(), expected) << base.toStdString();
}

TEST(AIMessageTest, MessagesInTheChatCompletionsDialect)
{
    AIMessage imagesOnly;
    imagesOnly.role = AIMessage::Role::user;
    imagesOnly.imageDataURLs = {u"data:image/png;base64,AAA="_s, u"data:image/jpeg;base64,BBB="_s};

    // Copying keeps the user role; the two images are then replaced by one, so this message
    // differs in having both text and a picture.
    AIMessage imageWithText = imagesOnly;
    imageWithText.content = u"What is this?"_s;
    imageWithText.imageDataURLs = {u"data:image/png;base64,AAA="_s};

    AIMessage callsOnly;
    callsOnly.role = AIMessage::Role::assistant;
    // The arguments are JSON text held in a string, quotes included, not a parsed object.
    callsOnly.toolCalls = {{u"call_1"_s, u"search_web"_s, uR"({"query":"tides"})"_s}};

    AIMessage toolAnswer;
    toolAnswer.role = AIMessage::Role::tool;
    toolAnswer.content = u"High tide at 6."_s;
    toolAnswer.toolCallID = u"call_1"_s;
    toolAnswer.toolName = u"search_web"_s;

    AIMessage plain;
    plain.role = AIMessage::Role::system;
    plain.content = u"Be brief."_s;

    // The golden file holds one array, so the order of the messages in the loop is part of what is
    // compared.
    QJsonArray all;
    for (const AIMessage& message : {imagesOnly, imageWithText, callsOnly, toolAnswer, plain})
        all.append(message.openAIJSON());
    EXPECT_EQ(QJsonDocument(all), ProviderTest::golden(u"openai-messages.json"_s));
}

TEST(AIMessageTest, RolesReadFromTheirRawText)
{
    for (const auto role : {AIMessage::Role::system, AIMessage::Role::user, AIMessage::Role::assistant,
                            AIMessage::Role::tool})
        EXPECT_EQ(aiMessageRoleFromRaw(rawValue(role)), role);
    // Role text is matched with its letter case, and unknown text gives no role instead of falling
    // back to one.
    EXPECT_EQ(aiMessageRoleFromRaw(u"User"_s), std::nullopt);
}

TEST(AIProviderTest, TextStreamKeepsOnlyTheText)
{
    FakeModelServer server;
    // The tool fragment and the "length" finish stand in the stream so that they would show up as
    // extra pieces if streamText let them through.
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::sse({FakeModelServer::openAIText("Let me "),
                                               FakeModelServer::openAIText("check."),
                                               FakeModelServer::openAIToolFragment(0, "c1", "search_web", "{}"),
                                               FakeModelServer::openAIFinish("length"), "[DONE]"}));
    server.start();
    OpenAICompatibleProvider provider(ProviderTest::testSession());

    auto text = provider.streamText({AIMessage{}}, withBase(server.baseURL()));
    QStringList pieces;
    // An empty optional ends the stream. The pieces are collected separately, which also shows
    // that the trailing space of "Let me " survives and that the two deltas are not merged.
    while (auto piece = text.next())
        pieces.append(*piece);
    EXPECT_EQ(pieces, (QStringList{u"Let me "_s, u"check."_s}));
}

}  // namespace
