/*
 * Runs OllamaNativeProvider against a fake model server on the same machine and checks both
 * directions: the JSON it sends and the events, errors, log lines and ledger entries that replies
 * turn into. A test queues replies per endpoint with script(), starts the server, then makes its
 * calls. Replies to one endpoint are used up in the order they were queued, so the order of calls
 * has to match the order of the scripts. Chats travel over the provider's first session, while
 * capability lookups and the static queries use the setup session.
 */
#include "providers/OllamaNativeProvider.h"

#include "ProviderTestSupport.h"
#include "network/AppNetwork.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using ProviderTest::collect;
using ProviderTest::thrownBy;

namespace {

// The list is pasted in as raw JSON, so callers pass the array text itself: "[]" becomes
// {"capabilities":[]}. Nothing is escaped or checked, which also lets a test pass a malformed list
// such as one holding a number.
std::string capabilities(const char* list) { return std::string(R"({"capabilities":)") + list + "}"; }

class OllamaNativeProviderTest : public ::testing::Test {
protected:
    static std::shared_ptr<EgressSession> session(EgressFeature feature = EgressFeature::aiModel)
    {
        return ProviderTest::testSession(feature);
    }

    // Each call builds a provider with a new model session but the fixture's one setup session.
    // Tests that depend on what an earlier send learned therefore keep a single provider for all
    // their sends.
    OllamaNativeProvider provider() { return OllamaNativeProvider(session(), setup); }

    // The base URL is read from the fixture's server at the moment of the call. A test that runs
    // another server has to replace it afterwards.
    AIConfiguration configuration(const QString& model = u"llama3.2"_s) const
    {
        AIConfiguration c;
        c.baseURLString = server.baseURL();
        c.model = model;
        c.temperature = 0.2;
        c.maxOutputTokens = 300;
        return c;
    }

    static QList<AIMessage> hello()
    {
        AIMessage user;
        user.content = u"Hello"_s;
        return {user};
    }

    // Parses the newest chat request, so at least one must have reached the server: back() on an
    // empty list is undefined.
    QJsonObject lastChatBody() const
    {
        return ProviderTest::json(server.requests("/api/chat").back().body).object();
    }

    FakeModelServer server;
    // Declared after the server, so it is destroyed first: the fixture lets go of its session
    // before the server goes away.
    std::shared_ptr<EgressSession> setup = session(EgressFeature::aiSetup);
};

// A reply whose last line ("done": true) arrived is recorded with its status, whoever closes the
// connection after it: the provider stops reading there, and the server may hold the connection
// open or cut it without ending the body.
TEST_F(OllamaNativeProviderTest, AReplyThatEndedIsRecordedWithItsStatusHoweverTheConnectionCloses)
{
    for (const bool serverHolds : {true, false}) {
        SCOPED_TRACE(serverHolds ? "the server holds the connection open" : "the server cuts the connection");
        FakeModelServer model;
        model.script(Endpoint::ollamaShow, Reply::whole(200, capabilities(R"(["completion"])")));
        // The index counts lines from zero: 0 is the text, 1 is the done line, 2 is the text
        // behind it. Stalling or cutting before 2 thus delivers the done line and withholds the
        // rest.
        Reply reply = Reply::ndjson({FakeModelServer::ollamaText("Hello"), FakeModelServer::ollamaDone(),
                                     FakeModelServer::ollamaText("after the end")});
        (serverHolds ? reply.stallBefore : reply.cutBefore) = 2;
        model.script(Endpoint::ollamaChat, reply);
        model.start();
        NetworkLedger ledger;
        EgressSession::Options options;
        options.ledger = &ledger;
        OllamaNativeProvider ollama(AppNetwork::makeSession(EgressFeature::aiModel, {}, options), setup);
        AIConfiguration c = configuration();
        // The fixture's own server is never started in this test, so its address has to give way
        // to that of the local one.
        c.baseURLString = model.baseURL();

        auto stream = ollama.send(hello(), c, {});
        const auto got = collect(stream);
        EXPECT_EQ(got.events, QList<AIStreamEvent>{AIStreamEvent::text(u"Hello"_s)});
        EXPECT_FALSE(got.error);
        // The ledger entry may come after the stream has ended, so the event loop is run until it
        // appears. The assertion also guards the index on the next line.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return ledger.snapshot().entries.size() == 1; }));
        EXPECT_EQ(ledger.snapshot().entries[0].outcome.label(), u"HTTP 200"_s);
        // Released only after the check, so in the holding case the entry has to be written while
        // the server still keeps the connection open.
        model.releaseStalls();
    }
}

TEST_F(OllamaNativeProviderTest, ChatRequestGoesToTheServerRootInTheRuntimesDialect)
{
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities(R"(["completion","tools"])")));
    server.script(Endpoint::ollamaChat, Reply::ndjson({FakeModelServer::ollamaText("Hi"), FakeModelServer::ollamaDone()}));
    server.start();

    AIMessage system;
    system.role = AIMessage::Role::system;
    system.content = u"Be brief."_s;
    AIMessage user;
    user.content = u"What is in these?"_s;
    // Three forms of image: a data URL, a bare payload and a web address. The address contains a
    // comma, so code that just cut at the first comma would send "b" as image data.
    user.imageDataURLs = {u"data:image/png;base64,iVBORw0KGgo="_s, u"rawbase64payload"_s, u"https://x.example/a,b"_s};
    AIMessage assistant;
    assistant.role = AIMessage::Role::assistant;
    // Arguments are kept as strings, and only the first of these parses to a JSON object; the
    // second is an array and the third no JSON at all. The golden file fixes what each becomes in
    // the request.
    assistant.toolCalls = {{u"call_1"_s, u"remember"_s, uR"({"note":"likes tea"})"_s},
                           {u"call_2"_s, u"forget"_s, u"[1,2]"_s},
                           {u"call_3"_s, u"open_link"_s, u"not json"_s}};
    AIMessage tool;
    tool.role = AIMessage::Role::tool;
    tool.content = u"Saved."_s;
    tool.toolCallID = u"call_1"_s;
    tool.toolName = u"remember"_s;

    AITool remember;
    remember.name = u"remember"_s;
    remember.description = u"Remember a note."_s;
    remember.parameters = {{u"note"_s, AITool::Parameter::Kind::string, u"The note."_s, true, {}}};

    AIConfiguration c = configuration();
    // The query must not disturb the path: the request still has to arrive at /api/chat.
    c.baseURLString = server.baseURL() + u"?tenant=a"_s;
    // A configured key must not turn into an Authorization header; the header is checked to be
    // empty below.
    c.apiKey = u"sk-never-sent"_s;
    auto ollama = provider();
    auto stream = ollama.send({system, user, assistant, tool}, c, {remember});
    EXPECT_FALSE(collect(stream).error);

    const auto chats = server.requests("/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats.front().header("Authorization"), "");
    EXPECT_EQ(chats.front().header("Content-Type"), "application/json");
    EXPECT_EQ(ProviderTest::json(chats.front().body), ProviderTest::golden(u"ollama-request.json"_s));
    EXPECT_EQ(ProviderTest::json(server.requests("/api/show").front().body).object(),
              (QJsonObject{{u"model"_s, u"llama3.2"_s}}));

    // A base without any path reaches the same endpoint.
    EXPECT_EQ(OllamaNativeProvider::endpointURL(u"http://127.0.0.1:11434"_s, u"api/chat"_s),
              QUrl(u"http://127.0.0.1:11434/api/chat"_s));
    // Path and query of the base are both dropped before the endpoint is added: "/v1?x=1" with
    // "api/tags" gives "/api/tags", not "/v1/api/tags".
    EXPECT_EQ(OllamaNativeProvider::endpointURL(u"http://127.0.0.1:11434/v1?x=1"_s, u"api/tags"_s),
              QUrl(u"http://127.0.0.1:11434/api/tags"_s));
}

TEST_F(OllamaNativeProviderTest, ThinkingIsAskedOncePerServerAndModel)
{
    struct Case {
        QString model;
        std::optional<Reply> show;  // none: answered from the cache
        // No value means the key must be missing from the request, which is not the same as
        // sending false.
        std::optional<QJsonValue> think;
    };
    // The mixed-case GPT-OSS name gets the string "low", while another thinking model gets true. A
    // model without the capability, or whose lookup failed, gets no key, and the chat itself still
    // succeeds. The last two cases repeat earlier models and queue no lookup reply.
    const std::vector<Case> cases = {
        {u"GPT-OSS:20b"_s, Reply::whole(200, capabilities(R"(["completion","thinking"])")), QJsonValue(u"low"_s)},
        {u"qwen3:8b"_s, Reply::whole(200, capabilities(R"(["thinking","tools"])")), QJsonValue(true)},
        {u"llama3.2"_s, Reply::whole(200, capabilities(R"(["completion"])")), std::nullopt},
        {u"broken"_s, Reply::whole(500, "oops"), std::nullopt},
        {u"qwen3:8b"_s, std::nullopt, QJsonValue(true)},
        {u"broken"_s, std::nullopt, std::nullopt},  // an answer that failed stays false
    };
    for (const Case& c : cases) {
        if (c.show)
            server.script(Endpoint::ollamaShow, *c.show);
        server.script(Endpoint::ollamaChat, Reply::ndjson({FakeModelServer::ollamaText("ok"), FakeModelServer::ollamaDone()}));
    }
    server.start();
    auto ollama = provider();
    // Counts the lookups expected so far. Over the six cases it runs 1, 2, 3, 4, 4, 4, so a
    // repeated lookup for either returning model, the failed one included, breaks the comparison.
    std::size_t shows = 0;
    for (const Case& c : cases) {
        auto stream = ollama.send(hello(), configuration(c.model), {});
        EXPECT_FALSE(collect(stream).error) << c.model.toStdString();
        const QJsonObject body = lastChatBody();
        EXPECT_EQ(body.contains(u"think"_s), c.think.has_value()) << c.model.toStdString();
        if (c.think) {
            EXPECT_EQ(body.value(u"think"_s), *c.think) << c.model.toStdString();
        }
        // Temperature and num_predict come from the configuration (0.2 and 300). The configuration
        // sets no context size, yet 16384 is expected for every model.
        EXPECT_EQ(body.value(u"options"_s).toObject(),
                  (QJsonObject{{u"num_ctx"_s, 16384}, {u"temperature"_s, 0.2}, {u"num_predict"_s, 300}}));
        if (c.show)
            ++shows;
        EXPECT_EQ(server.requests("/api/show").size(), shows) << c.model.toStdString();
    }
}

TEST_F(OllamaNativeProviderTest, StreamedLinesBecomeEvents)
{
    using E = AIStreamEvent;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        QList<E> events;
        std::optional<ProviderError> error;
    };
    // Blank lines and lines that are not JSON objects are skipped. Thinking is reported once, and
    // not again after text; thinking without any text ends in emptyResponse. Tool entries lacking
    // a string name are dropped and do not count towards made-up ids: "forget" is the fourth entry
    // but the second kept, hence "call_2". Its arguments arrive as a string instead of an object
    // and become "{}".
    const std::vector<Case> cases = {
        {"text pieces pass as they arrive",
         {FakeModelServer::ollamaText("Hel"), "", "  ", "not json", "[1]", FakeModelServer::ollamaText("lo"),
          FakeModelServer::ollamaDone()},
         {E::text(u"Hel"_s), E::text(u"lo"_s)}, std::nullopt},
        {"only thinking, then done",
         {FakeModelServer::ollamaThinking("hmm"), FakeModelServer::ollamaThinking("still"), FakeModelServer::ollamaDone()},
         {E::thinking()}, ProviderError::emptyResponse()},
        {"thinking, text, thinking again",
         {FakeModelServer::ollamaThinking("a"), FakeModelServer::ollamaText("Answer"), FakeModelServer::ollamaThinking("b"),
          FakeModelServer::ollamaDone()},
         {E::thinking(), E::text(u"Answer"_s)}, std::nullopt},
        {"cut by the token limit",
         {FakeModelServer::ollamaText("Long"), FakeModelServer::ollamaDone("length")},
         {E::text(u"Long"_s), E::truncatedByTokenLimit()}, std::nullopt},
        {"tool calls over several lines come out once at the end",
         {R"({"message":{"content":"","tool_calls":[{"id":"t1","function":{"name":"remember","arguments":{"note":"tea"}}}]},"done":false})",
          R"({"message":{"content":"","tool_calls":[{"function":{}},{"function":{"name":7}},{"function":{"name":"forget","arguments":"{\"x\":1}"}}]},"done":false})",
          R"({"message":{"content":""},"done":true,"done_reason":"stop"})"},
         {E::toolCalls({{u"t1"_s, u"remember"_s, uR"({"note":"tea"})"_s}, {u"call_2"_s, u"forget"_s, u"{}"_s}})},
         std::nullopt},
        {"an error line after text",
         {FakeModelServer::ollamaText("Par"), R"({"error":"model runner crashed"})", FakeModelServer::ollamaText("never")},
         {E::text(u"Par"_s)}, ProviderError::modelError(u"model runner crashed"_s)},
        {"a body that ends without done",
         {FakeModelServer::ollamaText("no end")},
         {E::text(u"no end"_s)}, std::nullopt},
    };
    for (const Case& c : cases)
        server.script(Endpoint::ollamaChat, Reply::ndjson(c.lines));
    // Every case uses the same model, so one lookup reply serves the whole loop.
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities("[]")));
    server.start();
    auto ollama = provider();
    for (const Case& c : cases) {
        auto stream = ollama.send(hello(), configuration(), {});
        const auto got = collect(stream);
        EXPECT_EQ(got.events, c.events) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
    }
}

TEST_F(OllamaNativeProviderTest, FailingStatusesAndTransferFailures)
{
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities("[]")));
    // This reply and the next show that the vision error is recognised by the words in the
    // message, in any letter case and under either status, 400 or 500.
    server.script(Endpoint::ollamaChat, Reply::whole(400, R"({"error":"this model does not support Images"})"));
    server.script(Endpoint::ollamaChat, Reply::whole(500, R"({"error":"no VISION projector"})"));
    server.script(Endpoint::ollamaChat, Reply::whole(500, "<html>Internal error</html>", "text/html"));
    server.script(Endpoint::ollamaChat, Reply::whole(404, R"({"error":"model 'x' not found"})"));
    Reply cut = Reply::ndjson({FakeModelServer::ollamaText("half"), FakeModelServer::ollamaText("never")});
    cut.cutBefore = 1;
    server.script(Endpoint::ollamaChat, cut);
    Reply stalled = Reply::ndjson({FakeModelServer::ollamaText("first"), FakeModelServer::ollamaText("never")});
    stalled.stallBefore = 1;
    server.script(Endpoint::ollamaChat, stalled);
    server.start();
    auto ollama = provider();

    ProviderTest::LogCapture log;
    // These failures are thrown by send() itself, before there is a stream to read.
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), ProviderError::modelLacksVision());
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), ProviderError::modelLacksVision());
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), ProviderError::serverError(500));
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), ProviderError::serverError(404));
    // The log names the status but masks the body, since a server's error text could repeat what
    // the user wrote.
    EXPECT_TRUE(log.lines().contains(u"Native Ollama HTTP 500: <private>"_s));

    auto cutStream = ollama.send(hello(), configuration(), {});
    const auto cutGot = collect(cutStream);
    EXPECT_EQ(cutGot.events, (QList<AIStreamEvent>{AIStreamEvent::text(u"half"_s)}));
    EXPECT_EQ(cutGot.error, ProviderError::networkUnavailable());

    // Cancelling mid-stream ends the stream with cancelled and no completion line.
    auto stream = ollama.send(hello(), configuration(), {});
    EXPECT_EQ(stream.next(), AIStreamEvent::text(u"first"_s));
    // Waiting for the stall makes sure the cancel hits a reply that is still open, not one that is
    // about to end.
    ASSERT_TRUE(server.waitUntilStalled());
    stream.cancel();
    const auto got = collect(stream);
    EXPECT_EQ(got.error, ProviderError::cancelled());
    // The capture covers every send above, and all of them failed. A successful send added earlier
    // in this test would make this check fail.
    EXPECT_FALSE(log.lines().contains(u"Native Ollama request completed"_s));
    server.releaseStalls();

    // A model name made only of whitespace counts as not set.
    AIConfiguration blank = configuration(u" \t"_s);
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), blank, {}); }), ProviderError::notConfigured());
    AIConfiguration bad = configuration();
    bad.baseURLString = u"::not a url"_s;
    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), bad, {}); }), ProviderError::invalidBaseURL(u"::not a url"_s));
}

// A refused key, a rate limit, an unknown model and a server failure read as they do on the
// OpenAI-style path.
TEST_F(OllamaNativeProviderTest, FailingStatusesMapAsOnTheOpenAIStylePath)
{
    struct Case {
        int status;
        std::string body;
        ProviderError error;
    };
    // 401 and 403 give the same error. An unknown model stays a plain 404, and a body that is HTML
    // instead of JSON does not change how the status is mapped.
    const std::vector<Case> cases = {
        {401, R"({"error":"unauthorized"})", ProviderError::authenticationFailed()},
        {403, "{}", ProviderError::authenticationFailed()},
        {429, R"({"error":"too many requests"})", ProviderError::rateLimited()},
        {404, R"({"error":"model \"llama3.2\" not found, try pulling it first"})", ProviderError::serverError(404)},
        {503, "<html>busy</html>", ProviderError::serverError(503)},
    };
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities("[]")));
    for (const Case& c : cases)
        server.script(Endpoint::ollamaChat, Reply::whole(c.status, c.body));
    server.start();
    auto ollama = provider();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), c.error);
    }
}

TEST_F(OllamaNativeProviderTest, AnErrorBodyIsReadOnlyAsFarAsItIsKept)
{
    // 10 MB without a line feed: only the 4,097 bytes the error is read from may be taken.
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities("[]")));
    server.script(Endpoint::ollamaChat, Reply::whole(500, std::string(10'000'000, 'x'), "text/plain"));
    server.start();
    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    OllamaNativeProvider ollama(AppNetwork::makeSession(EgressFeature::aiModel, {}, options), setup);

    EXPECT_EQ(thrownBy([&] { ollama.send(hello(), configuration(), {}); }), ProviderError::serverError(500));
    const auto entries = ledger.snapshot().entries;
    // The capability lookup ran too, but over the setup session, which does not write to this
    // ledger; only the chat is recorded. The entry must already be there when send() throws.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].outcome.label(), u"HTTP 500"_s);
    // The bound comes to 70,657 bytes, far below the 10 MB body, so reading the body to its end
    // would fail here.
    EXPECT_LT(entries[0].bytesReceived, 4097 + 64 * 1024 + 1024);
}

TEST_F(OllamaNativeProviderTest, ImagesAndThinkingReachTheTextStream)
{
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities(R"(["completion","vision","thinking"])")));
    server.script(Endpoint::ollamaChat, Reply::ndjson({FakeModelServer::ollamaThinking("looking"),
                                                        FakeModelServer::ollamaText("A cat."), FakeModelServer::ollamaDone()}));
    server.start();
    auto ollama = provider();
    AIMessage user;
    user.content = u"What is this?"_s;
    user.imageDataURLs = {u"data:image/jpeg;base64,/9j/4AAQ"_s};

    int thoughts = 0;
    // The text stream carries only text; thinking is announced through the callback, which must
    // run once for the single thinking line.
    auto text = ollama.streamText({user}, configuration(u"qwen2.5vl"_s), [&thoughts] { ++thoughts; });
    QString all;
    while (auto piece = text.next())
        all += *piece;
    EXPECT_EQ(all, u"A cat."_s);
    EXPECT_EQ(thoughts, 1);
    const QJsonObject message = lastChatBody().value(u"messages"_s).toArray().first().toObject();
    // Only the part after the comma of the data URL is sent; the type prefix is stripped.
    EXPECT_EQ(message.value(u"images"_s).toArray(), QJsonArray{u"/9j/4AAQ"_s});
    EXPECT_EQ(lastChatBody().value(u"think"_s), QJsonValue(true));
}

TEST_F(OllamaNativeProviderTest, ServerQueries)
{
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
    server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":6})"));
    server.script(Endpoint::ollamaVersion, Reply::whole(204, ""));
    server.script(Endpoint::ollamaTags, Reply::whole(200, R"({"models":[{"name":"llama3.2:latest","size":2019393189}]})"));
    server.script(Endpoint::ollamaTags, Reply::whole(200, R"({"models":[1]})"));
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities(R"(["completion","vision"])")));
    server.script(Endpoint::ollamaShow, Reply::whole(200, capabilities(R"(["completion",3])")));
    server.script(Endpoint::ollamaShow, Reply::whole(404, R"({"error":"not found"})"));
    server.start();
    EgressSession& probe = *setup;
    const QString base = server.baseURL();

    // Only a version given as a string counts. The number 6, an empty 204 reply and an unusable
    // base URL all come back as no version, without throwing.
    EXPECT_TRUE(OllamaNativeProvider::version(base, probe));
    EXPECT_FALSE(OllamaNativeProvider::version(base, probe));
    EXPECT_FALSE(OllamaNativeProvider::version(base, probe));
    EXPECT_FALSE(OllamaNativeProvider::version(u"::"_s, probe));

    const auto models = OllamaNativeProvider::installedModels(base, probe);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->size(), 1);
    EXPECT_EQ(models->front().value(u"name"_s).toString(), u"llama3.2:latest"_s);
    EXPECT_EQ(models->front().value(u"size"_s).toDouble(), 2019393189.0);
    // One entry that is not an object voids the whole list instead of being left out.
    EXPECT_EQ(OllamaNativeProvider::installedModels(base, probe), std::nullopt);

    EXPECT_EQ(OllamaNativeProvider::capabilities(u"m"_s, base, probe), (QSet<QString>{u"completion"_s, u"vision"_s}));
    // The 3 in the list voids the answer, although "completion" was valid; the 404 on the next
    // call gives the same result. Three calls for one model use three replies, so this static
    // query keeps no memory of earlier answers.
    EXPECT_EQ(OllamaNativeProvider::capabilities(u"m"_s, base, probe), std::nullopt);
    EXPECT_EQ(OllamaNativeProvider::capabilities(u"m"_s, base, probe), std::nullopt);
}

TEST_F(OllamaNativeProviderTest, ConnectionTest)
{
    server.script(Endpoint::ollamaTags, Reply::whole(200, R"({"models":[]})"));
    server.script(Endpoint::ollamaTags, Reply::whole(503, "busy", "text/plain"));
    server.start();
    auto ollama = provider();

    // An empty model list still passes: the test asks whether the server answers, not whether a
    // model is installed.
    EXPECT_NO_THROW(ollama.testConnection(configuration()));
    EXPECT_EQ(thrownBy([&] { ollama.testConnection(configuration()); }), ProviderError::serverError(503));
    AIConfiguration bad = configuration();
    bad.baseURLString = u"::"_s;
    EXPECT_EQ(thrownBy([&] { ollama.testConnection(bad); }), ProviderError::invalidBaseURL(u"::"_s));

    // A transfer failure reaches the caller as the network's own error.
    AIConfiguration refused = configuration();
    {
        // The server is destroyed at the end of this block, but its address is kept, which leaves
        // a URL that nothing is listening on.
        FakeModelServer gone;
        gone.start();
        refused.baseURLString = gone.baseURL();
    }
    // Callers must be ready for NetworkError here as well as ProviderError, unlike a connection
    // cut during a chat stream, which is reported as ProviderError::networkUnavailable.
    EXPECT_THROW(ollama.testConnection(refused), NetworkError);
}

}  // namespace
