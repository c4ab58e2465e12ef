/*
 * Drives the provider against a scripted loopback HTTP server and checks both ends: the requests
 * the server recorded, and the events, errors and log lines the caller got. A typical test queues
 * replies, starts the server, sends a conversation and drains the stream with collect. Replies are
 * used up in the order they were queued, so the order of sends must match the scripts. Failures
 * reach the caller in two ways: thrown by send when no usable reply began, or as the stream's
 * error after that. Header building, the address guard and the error table are checked through
 * direct calls without a server.
 */
#include "providers/OpenAICompatibleProvider.h"

#include "ProviderTestSupport.h"
#include "network/AppNetwork.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using ProviderTest::collect;
using ProviderTest::thrownBy;

namespace {

// GoogleTest builds a new fixture for each test, so queued replies and recorded requests don't
// carry over from one test to the next.
class OpenAICompatibleProviderTest : public ::testing::Test {
protected:
    // With a clock passed in, the test moves time itself; the default null leaves the choice to
    // testSession.
    static std::shared_ptr<EgressSession> session(Clock* clock = nullptr)
    {
        return ProviderTest::testSession(EgressFeature::aiModel, clock);
    }

    // Reads the server's address on each call, so the tests that connect call it after
    // server.start(). The values also end up in request bodies that are compared with golden
    // files, so changing one here means changing those files too.
    AIConfiguration configuration() const
    {
        AIConfiguration c;
        c.baseURLString = server.baseURL();
        c.model = u"local-model"_s;
        c.temperature = 0.5;
        c.maxOutputTokens = 256;
        return c;
    }

    // The system text travels as the first message of the list. Both golden request bodies are
    // built from these two messages.
    static QList<AIMessage> conversation()
    {
        AIMessage system;
        system.role = AIMessage::Role::system;
        system.content = u"You are helpful."_s;
        AIMessage user;
        user.role = AIMessage::Role::user;
        user.content = u"Hi"_s;
        return {system, user};
    }

    // The two parameters differ in their flag and in their value list (empty, and "day" or
    // "week"), so one golden body covers both forms.
    static AITool searchTool()
    {
        AITool tool;
        tool.name = u"search_web"_s;
        tool.description = u"Search the web."_s;
        tool.parameters = {{u"query"_s, AITool::Parameter::Kind::string, u"What to search for."_s, true, {}},
                           {u"freshness"_s, AITool::Parameter::Kind::string, u"How recent."_s, false, {u"day"_s, u"week"_s}}};
        return tool;
    }

    // Returns a copy of what was recorded so far on this one path. A request made later appears
    // only in a new call.
    std::vector<TestSupport::LoopbackHttpServer::RecordedRequest> chatRequests() const
    {
        return server.requests("/v1/chat/completions");
    }

    FakeModelServer server;
};

TEST_F(OpenAICompatibleProviderTest, StreamedRequestAndItsTextArriveAsSent)
{
    // The server sends two pieces of text, a finish reason and the end marker. Only the two texts
    // become events: "stop" is a normal end and produces none.
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIText("Hel"), FakeModelServer::openAIText("lo"),
                              FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    server.start();
    OpenAICompatibleProvider provider(session());
    AIConfiguration c = configuration();
    c.apiKey = u"sk-test"_s;
    c.purpose = u"chat"_s;
    // The system text must come from the conversation. If this field were written into the body,
    // the golden comparison below would fail.
    c.systemPrompt = u"not sent"_s;

    // Capture has to begin before send, because the first expected line announces the start of the
    // request.
    ProviderTest::LogCapture log;
    auto stream = provider.send(conversation(), c, {searchTool()});
    const auto got = collect(stream);

    EXPECT_EQ(got.events, (QList<AIStreamEvent>{AIStreamEvent::text(u"Hel"_s), AIStreamEvent::text(u"lo"_s)}));
    EXPECT_FALSE(got.error);
    ASSERT_EQ(chatRequests().size(), 1u);
    const auto request = chatRequests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(ProviderTest::json(request.body), ProviderTest::golden(u"openai-request-streamed.json"_s));
    // The whole list is compared, so one extra log line, for instance one quoting a message, fails
    // the test.
    EXPECT_EQ(log.lines(), (QStringList{u"Starting streamed request to model local-model"_s,
                                        u"Streamed request completed"_s}));
}

TEST_F(OpenAICompatibleProviderTest, WholeRequestWhenStreamingIsNotPreferred)
{
    // The arguments are JSON inside a JSON string. The raw literals keep the backslashes, and
    // decoding the reply turns them into {"query":"x"}, the text expected in the event.
    const std::string whole =
        R"({"choices":[{"message":{"content":"All at once","tool_calls":[{"id":"c9","type":"function",)"
        R"("function":{"name":"search_web","arguments":"{\"query\":\"x\"}"}}]},"finish_reason":"length"}]})";
    server.script(Endpoint::chatCompletions, Reply::whole(200, whole));
    server.start();
    OpenAICompatibleProvider provider(session());
    AIConfiguration c = configuration();
    c.preferStreaming = false;
    c.apiKey = u""_s;

    // No tools are offered here, yet the call in the reply still has to come out as an event.
    auto stream = provider.send(conversation(), c, {});
    const auto got = collect(stream);

    // One document gives the same order as a stream: text, then calls, then the truncation that
    // finish_reason "length" stands for.
    EXPECT_EQ(got.events, (QList<AIStreamEvent>{
                              AIStreamEvent::text(u"All at once"_s),
                              AIStreamEvent::toolCalls({{u"c9"_s, u"search_web"_s, uR"({"query":"x"})"_s}}),
                              AIStreamEvent::truncatedByTokenLimit()}));
    ASSERT_EQ(chatRequests().size(), 1u);
    // An absent header reads as an empty string from the recorded request. The next test checks on
    // the built request that it is really absent.
    EXPECT_EQ(chatRequests().front().header("Authorization"), "");
    EXPECT_EQ(ProviderTest::json(chatRequests().front().body), ProviderTest::golden(u"openai-request-whole.json"_s));
}

TEST_F(OpenAICompatibleProviderTest, KeyIsSentAsStoredOrNotAtAll)
{
    // The server below trims header values, so the exact header is read from the request built.
    const QList<std::pair<std::optional<QString>, std::optional<QByteArray>>> cases = {
        {u"  "_s, QByteArray("Bearer   ")},
        {u"sk-1 "_s, QByteArray("Bearer sk-1 ")},
        {u""_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [key, header] : cases) {
        AIConfiguration c = configuration();
        c.apiKey = key;
        const HttpRequest request = OpenAICompatibleProvider::makeRequest(conversation(), c, true, {});
        EXPECT_EQ(request.headers.value("Authorization"), header) << key.value_or(u"(none)"_s).toStdString();
        EXPECT_EQ(request.method, QByteArray("POST"));
        // configuration() sets no timeout, so this is the default of two minutes.
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(120'000));
    }
}

// Plain http to a ".local" name connects only to an address on this computer or the local network,
// whatever ordinary DNS answers for the name: the key and the messages never leave unencrypted.
TEST_F(OpenAICompatibleProviderTest, PlainHttpToALocalNameConnectsOnlyToALocalAddress)
{
    // guarded tells whether the built request must carry a refuseAddress check.
    struct Case {
        QString baseURL;
        bool guarded;
    };
    // The second row shows that blanks around the URL, capitals and the trailing dot of a fully
    // qualified name must not bypass the guard. The https row needs none because the connection is
    // encrypted. The last three name localhost or a literal address, so they don't end in
    // ".local".
    const Case cases[] = {
        {u"http://studio.local:11434/v1"_s, true},
        {u"  HTTP://Studio.Local./v1"_s, true},
        {u"https://studio.local/v1"_s, false},
        {u"http://localhost:11434/v1"_s, false},
        {u"http://192.168.1.20:8080/v1"_s, false},
        {u"http://[fd00::5]:8080/v1"_s, false},
    };
    // Private IPv4 ranges, loopback, a link-local address with its interface suffix and a unique
    // local IPv6 address all count as local.
    const QStringList local = {u"192.168.1.20"_s, u"10.0.0.7"_s, u"127.0.0.1"_s, u"fe80::1%eth0"_s, u"fd00::5"_s};
    const QStringList outside = {u"203.0.113.7"_s, u"8.8.8.8"_s, u"2606:4700::1111"_s, u"::ffff:8.8.8.8"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseURL.toStdString());
        // The local variable hides the method of the same name, so the call needs this->.
        AIConfiguration configuration = this->configuration();
        configuration.baseURLString = c.baseURL;
        configuration.apiKey = u"sk-secret"_s;
        const HttpRequest request = OpenAICompatibleProvider::makeRequest(conversation(), configuration, true, {});
        // This must be an ASSERT: the loops below call refuseAddress, which makes sense only when
        // it is set.
        ASSERT_EQ(static_cast<bool>(request.refuseAddress), c.guarded);
        if (!c.guarded)
            continue;
        for (const QString& address : local)
            EXPECT_FALSE(request.refuseAddress(address)) << address.toStdString();
        for (const QString& address : outside)
            EXPECT_TRUE(request.refuseAddress(address)) << address.toStdString();
    }
}

TEST_F(OpenAICompatibleProviderTest, BlankModelFailsBeforeAnyRequest)
{
    // The server runs without a script, so that a request sent by mistake would be recorded and
    // fail the check below.
    server.start();
    OpenAICompatibleProvider provider(session());
    ProviderTest::LogCapture log;
    // A model made of a space and a tab is as blank as an empty one.
    for (const QString& model : {u""_s, u" \t "_s}) {
        AIConfiguration c = configuration();
        c.model = model;
        // The error comes out of send itself, before there is a stream to read.
        EXPECT_EQ(thrownBy([&] { provider.send(conversation(), c, {}); }), ProviderError::notConfigured());
    }
    // Called without a path, so it covers requests to every endpoint and not just chat
    // completions.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(OpenAICompatibleProviderTest, ToolCallFragmentsComeOutOnceAfterTheTextThenTheTruncation)
{
    // Two calls arrive interleaved and are told apart by index. Call 0 is joined from {"qu and
    // ery":"tides"} into {"query":"tides"}; call 1 starts with empty arguments and gets them in
    // its second fragment. The empty id and name in the later fragments must not erase the first
    // ones.
    server.script(Endpoint::chatCompletions,
                  Reply::sse({FakeModelServer::openAIText("Searching"),
                              FakeModelServer::openAIToolFragment(0, "call_a", "search_web", "{\"qu"),
                              FakeModelServer::openAIToolFragment(1, "call_b", "open_link", ""),
                              FakeModelServer::openAIToolFragment(0, "", "", "ery\":\"tides\"}"),
                              FakeModelServer::openAIText("…"),
                              FakeModelServer::openAIToolFragment(1, "", "", "{\"url\":\"https://a.example\"}"),
                              FakeModelServer::openAIFinish("length"), "[DONE]"}));
    server.start();
    OpenAICompatibleProvider provider(session());

    auto stream = provider.send(conversation(), configuration(), {searchTool()});
    const auto got = collect(stream);

    // Text is passed on in arrival order, even the piece between two fragments. The calls are held
    // back until their arguments are complete and come out as a single event.
    EXPECT_EQ(got.events,
              (QList<AIStreamEvent>{AIStreamEvent::text(u"Searching"_s), AIStreamEvent::text(u"…"_s),
                                    AIStreamEvent::toolCalls({{u"call_a"_s, u"search_web"_s, uR"({"query":"tides"})"_s},
                                                              {u"call_b"_s, u"open_link"_s,
                                                               uR"({"url":"https://a.example"})"_s}}),
                                    AIStreamEvent::truncatedByTokenLimit()}));
    EXPECT_FALSE(got.error);
}

TEST_F(OpenAICompatibleProviderTest, StreamWithoutUsableChunks)
{
    // requests counts what this case alone sends, and retryLogged tells whether the fallback to a
    // whole reply must be announced in the log.
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        QList<AIStreamEvent> events;
        std::optional<ProviderError> error;
        std::size_t requests;
        bool retryLogged;
    };
    // The fallback happens once, and only when the stream carried nothing usable. Its own failure
    // ends the matter: an empty second answer is emptyResponse, and a 429 is rateLimited.
    const std::vector<Case> cases = {
        {"a server that ignores stream answers with one document, read without a second request",
         {Reply::whole(200, FakeModelServer::openAIWhole("Whole reply", "length"))},
         {AIStreamEvent::text(u"Whole reply"_s), AIStreamEvent::truncatedByTokenLimit()},
         std::nullopt, 1, false},
        {"only the end marker: one retry without streaming",
         {Reply::sse({"[DONE]"}), Reply::whole(200, FakeModelServer::openAIWhole("Second try"))},
         {AIStreamEvent::text(u"Second try"_s)},
         std::nullopt, 2, true},
        {"the retry's empty answer",
         {Reply::sse({"[DONE]"}), Reply::whole(200, FakeModelServer::openAIWhole(""))},
         {}, ProviderError::emptyResponse(), 2, true},
        {"the retry's failing status",
         {Reply::sse({": ping", "[DONE]"}), Reply::whole(429, "{}")},
         {}, ProviderError::rateLimited(), 2, true},
    };
    // All replies go into one queue before the first case runs. A case that sent more or fewer
    // requests than listed would shift the replies of the cases after it.
    for (const Case& c : cases) {
        for (const Reply& reply : c.replies)
            server.script(Endpoint::chatCompletions, reply);
    }
    server.start();
    OpenAICompatibleProvider provider(session());
    // The server's record grows over the whole test, so each case subtracts the earlier total.
    // After the first case it is 1; the second brings it to 3, and 3 - 1 gives the expected 2.
    std::size_t before = 0;
    for (const Case& c : cases) {
        ProviderTest::LogCapture log;
        auto stream = provider.send(conversation(), configuration(), {});
        const auto got = collect(stream);
        EXPECT_EQ(got.events, c.events) << c.name;
        // Even the 429 arrives as the stream's error here, not as an exception from send, because
        // the retry runs after the stream was handed out.
        EXPECT_EQ(got.error, c.error) << c.name;
        const auto requests = chatRequests();
        ASSERT_EQ(requests.size() - before, c.requests) << c.name;
        if (c.requests == 2) {
            // The retry leaves "stream" out altogether instead of sending it as false.
            const QJsonObject retry = ProviderTest::json(requests.back().body).object();
            EXPECT_FALSE(retry.contains(u"stream"_s)) << c.name;
        }
        before = requests.size();
        EXPECT_EQ(log.lines().contains(u"Stream yielded no tokens; retrying non-streaming"_s), c.retryLogged)
            << c.name;
    }
}

TEST_F(OpenAICompatibleProviderTest, FailingStatusesMapToTheirErrorsAndLogTheServersMessage)
{
    struct Case {
        int status;
        std::string body;
        ProviderError error;
        QString logLine;
    };
    // The rows cover where the logged text comes from: a nested message, a top-level message, or
    // the bare status when the body has neither. The first shows the key being replaced in an
    // echoed message, the third a line feed becoming a space so that the log entry stays on one
    // line.
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"Incorrect API key provided: sk-secret-123"}})",
         ProviderError::authenticationFailed(), u"Provider HTTP error 401: Incorrect API key provided: <redacted>"_s},
        {403, "{}", ProviderError::authenticationFailed(), u"Provider HTTP error 403"_s},
        {429, R"({"error":{"message":"slow\ndown"}})", ProviderError::rateLimited(),
         u"Provider HTTP error 429: slow down"_s},
        {500, R"({"message":"boom"})", ProviderError::serverError(500), u"Provider HTTP error 500: boom"_s},
        {502, "<html><body>Bad gateway</body></html>", ProviderError::serverError(502), u"Provider HTTP error 502"_s},
    };
    // The replies are queued in the same nesting order as the sends below: five for streaming,
    // then five for whole replies.
    for (const bool streaming : {true, false}) {
        for (const Case& c : cases) {
            Reply reply = Reply::whole(c.status, c.body);
            if (streaming)
                reply.chunked = true;  // an error body may also come chunked
            server.script(Endpoint::chatCompletions, reply);
        }
    }
    server.start();
    OpenAICompatibleProvider provider(session());
    for (const bool streaming : {true, false}) {
        for (const Case& c : cases) {
            AIConfiguration config = configuration();
            config.preferStreaming = streaming;
            // Must equal the key quoted in the 401 body, or there would be nothing to redact.
            config.apiKey = u"sk-secret-123"_s;
            ProviderTest::LogCapture log;
            EXPECT_EQ(thrownBy([&] { provider.send(conversation(), config, {}); }), c.error) << c.status;
            EXPECT_TRUE(log.lines().contains(c.logLine)) << c.status << " " << log.lines().join(u" | ").toStdString();
        }
    }
    // Five cases in two modes make 10 requests.
    EXPECT_EQ(chatRequests().size(), 2 * cases.size());  // no retry after a failing status
}

TEST_F(OpenAICompatibleProviderTest, AStreamedErrorBodyIsReadOnlyAsFarAsItIsKept)
{
    // 10 MB without a line feed: only the 65,536 bytes the error is read from may be taken.
    server.script(Endpoint::chatCompletions, Reply::whole(500, std::string(10'000'000, 'x'), "text/plain"));
    server.start();
    // The session reports to the ledger through a raw pointer, so the ledger is declared before
    // the provider and destroyed after it.
    NetworkLedger ledger;
    EgressSession::Options options;
    options.ledger = &ledger;
    OpenAICompatibleProvider provider(AppNetwork::makeSession(EgressFeature::aiModel, {}, options));

    ProviderTest::LogCapture log;
    EXPECT_EQ(thrownBy([&] { provider.send(conversation(), configuration(), {}); }), ProviderError::serverError(500));
    EXPECT_TRUE(log.lines().contains(u"Provider HTTP error 500"_s)) << log.lines().join(u" | ").toStdString();
    const auto entries = ledger.snapshot().entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].outcome.label(), u"HTTP 500"_s);
    // The limit is 65,536 + 65,536 + 1,024 = 132,096 bytes. It allows some data beyond the part
    // that is kept, but reading the 10,000,000 bytes to the end would exceed it many times over.
    EXPECT_LT(entries[0].bytesReceived, 65'536 + 64 * 1024 + 1024);
}

// A reply whose end marker arrived is recorded with its status, whoever closes the connection
// after it: the provider stops reading at the marker, and the server may hold the connection open
// or cut it without ending the body.
TEST_F(OpenAICompatibleProviderTest, AReplyThatEndedIsRecordedWithItsStatusHoweverTheConnectionCloses)
{
    for (const bool serverHolds : {true, false}) {
        SCOPED_TRACE(serverHolds ? "the server holds the connection open" : "the server cuts the connection");
        // Each pass has its own server, because the two replies end differently. The fixture's
        // server is never started here.
        FakeModelServer model;
        // Events are counted from 0, so position 3 is the text behind the marker. The first three
        // go out, then the server either stalls or cuts the connection.
        Reply reply = Reply::sse({FakeModelServer::openAIText("Hello"), FakeModelServer::openAIFinish("stop"), "[DONE]",
                                  FakeModelServer::openAIText("after the end")});
        (serverHolds ? reply.stallBefore : reply.cutBefore) = 3;
        model.script(Endpoint::chatCompletions, reply);
        model.start();
        NetworkLedger ledger;
        EgressSession::Options options;
        options.ledger = &ledger;
        OpenAICompatibleProvider provider(AppNetwork::makeSession(EgressFeature::aiModel, {}, options));
        AIConfiguration c = configuration();
        // configuration() points at the fixture's server, so the address has to be replaced.
        c.baseURLString = model.baseURL();

        auto stream = provider.send(conversation(), c, {});
        const auto got = collect(stream);
        EXPECT_EQ(got.events, QList<AIStreamEvent>{AIStreamEvent::text(u"Hello"_s)});
        EXPECT_FALSE(got.error);
        // The entry may be written only after the stream has ended, so the event loop has to run
        // until it appears. The ASSERT also protects the access to entries[0] below.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return ledger.snapshot().entries.size() == 1; }));
        EXPECT_EQ(ledger.snapshot().entries[0].outcome.label(), u"HTTP 200"_s);
        model.releaseStalls();
    }
}

TEST_F(OpenAICompatibleProviderTest, TransferErrorsMapByOneTable)
{
    using K = NetworkError::Kind;
    // Exceptions are passed as pointers so that types other than NetworkError fit in the table;
    // the last row shows what such a type falls back to. A refused connection and an unreachable
    // host stay separate errors, while the reason given for a refused egress does not reach the
    // result.
    const QList<std::pair<std::exception_ptr, ProviderError>> cases = {
        {std::make_exception_ptr(CancelledError()), ProviderError::cancelled()},
        {std::make_exception_ptr(NetworkError::make(K::timedOut)), ProviderError::networkTimeout()},
        {std::make_exception_ptr(NetworkError::make(K::badURL)), ProviderError::invalidBaseURL(u"the configured URL"_s)},
        {std::make_exception_ptr(NetworkError::make(K::unsupportedURL)),
         ProviderError::invalidBaseURL(u"the configured URL"_s)},
        {std::make_exception_ptr(NetworkError::make(K::cannotConnectToHost)), ProviderError::networkUnavailable()},
        {std::make_exception_ptr(NetworkError::make(K::hostUnreachable)), ProviderError::hostUnreachable()},
        // A computer whose name no longer resolves (asleep long enough for its address to expire).
        {std::make_exception_ptr(NetworkError::make(K::cannotFindHost)), ProviderError::hostUnreachable()},
        {std::make_exception_ptr(NetworkError::make(K::secureConnectionFailed)), ProviderError::networkUnavailable()},
        {std::make_exception_ptr(NetworkError::egressRefused(u"it carries your memory notes"_s)),
         ProviderError::networkUnavailable()},
        {std::make_exception_ptr(std::runtime_error("other")), ProviderError::networkUnavailable()},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(OpenAICompatibleProvider::errorForURLError(error), expected) << expected.message().toStdString();
}

TEST_F(OpenAICompatibleProviderTest, RefusedConnectionAndTimeout)
{
    // The reply is built in a lambda called on the spot, since stallBefore has to be set before
    // the script takes it. With 1, "first" is sent and the body then stands still.
    server.script(Endpoint::chatCompletions, [] {
        Reply reply = Reply::sse({FakeModelServer::openAIText("first"), FakeModelServer::openAIText("never")});
        reply.stallBefore = 1;
        return reply;
    }());
    server.start();

    // Nothing listens on the port of a stopped server.
    AIConfiguration refused = configuration();
    {
        // The server is destroyed at the end of this block, while its address lives on in refused.
        FakeModelServer gone;
        gone.start();
        refused.baseURLString = gone.baseURL();
    }
    OpenAICompatibleProvider provider(session());
    EXPECT_EQ(thrownBy([&] { provider.send(conversation(), refused, {}); }), ProviderError::networkUnavailable());

    // A body that stops moving for longer than the request's timeout.
    ManualClock clock;
    // The clock is declared first, so it outlives the provider whose session holds a pointer to
    // it.
    OpenAICompatibleProvider timed(session(&clock));
    AIConfiguration c = configuration();
    // In seconds: 0.3 is 300 ms, which the 400 ms step below passes without any real waiting.
    c.requestTimeout = 0.3;
    auto stream = timed.send(conversation(), c, {});
    EXPECT_EQ(stream.next(), AIStreamEvent::text(u"first"_s));
    // The clock may move only once the body has stalled; advancing earlier would not test a
    // silence in the middle of a reply.
    ASSERT_TRUE(server.waitUntilStalled());
    clock.advance(400ms);
    const auto got = collect(stream);
    EXPECT_EQ(got.error, ProviderError::networkTimeout());
    // The refused request went to the other server, so this one saw a single request: a timeout
    // isn't retried.
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 1);
}

TEST_F(OpenAICompatibleProviderTest, CancellingMidStreamEndsItWithoutFallback)
{
    Reply reply = Reply::sse({FakeModelServer::openAIText("partial"), FakeModelServer::openAIText("never")});
    reply.stallBefore = 1;
    server.script(Endpoint::chatCompletions, reply);
    server.start();
    OpenAICompatibleProvider provider(session());

    ProviderTest::LogCapture log;
    auto stream = provider.send(conversation(), configuration(), {});
    EXPECT_EQ(stream.next(), AIStreamEvent::text(u"partial"_s));
    // Waiting for the stall makes sure the reply is still open when it is cancelled.
    ASSERT_TRUE(server.waitUntilStalled());
    stream.cancel();
    const auto got = collect(stream);
    // "partial" was already taken by next(), and nothing may follow the cancellation.
    EXPECT_TRUE(got.events.isEmpty());
    EXPECT_EQ(got.error, ProviderError::cancelled());
    // A second request would mean that the cancelled stream was mistaken for one without tokens
    // and sent again.
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 1);
    EXPECT_FALSE(log.lines().contains(u"Streamed request completed"_s));
    // Lets the held reply go before the server is torn down.
    server.releaseStalls();
}

TEST_F(OpenAICompatibleProviderTest, CutConnectionEndsTheStreamWithAnError)
{
    Reply reply = Reply::sse({FakeModelServer::openAIText("half a"), FakeModelServer::openAIText(" reply"), "[DONE]"});
    // The cut comes after the first event, so neither the second text nor the end marker is sent.
    reply.cutBefore = 1;
    server.script(Endpoint::chatCompletions, reply);
    server.start();
    OpenAICompatibleProvider provider(session());

    auto stream = provider.send(conversation(), configuration(), {});
    const auto got = collect(stream);
    // Text that arrived is still delivered, but the missing end must show as an error; otherwise
    // half a reply would pass for a whole one.
    EXPECT_EQ(got.events, (QList<AIStreamEvent>{AIStreamEvent::text(u"half a"_s)}));
    EXPECT_EQ(got.error, ProviderError::networkUnavailable());
    // No retry follows, since some text had already been handed out.
    EXPECT_EQ(chatRequests().size(), 1u);
}

TEST_F(OpenAICompatibleProviderTest, ConnectionTest)
{
    // Four replies for the four testConnection calls below, in this order: text, empty text, a
    // tool call without text, and a refused key.
    server.script(Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("ok")));
    server.script(Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("")));
    server.script(
        Endpoint::chatCompletions,
        Reply::whole(200, R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"f"}}]}}]})"));
    server.script(Endpoint::chatCompletions, Reply::whole(401, "{}"));
    server.start();
    OpenAICompatibleProvider provider(session());
    AIConfiguration c = configuration();
    // Set far above the 8 tokens expected below, to show that the connection test uses its own
    // small limit and not the configured one.
    c.maxOutputTokens = 4000;

    EXPECT_NO_THROW(provider.testConnection(c));
    // back() is the latest request, so this is read before the next call adds another.
    const QJsonObject body = ProviderTest::json(chatRequests().back().body).object();
    EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 8);
    EXPECT_FALSE(body.contains(u"stream"_s));
    EXPECT_EQ(body.value(u"messages"_s).toArray(),
              (QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"Reply with the single word: ok"_s}}}));

    EXPECT_EQ(thrownBy([&] { provider.testConnection(c); }), ProviderError::emptyResponse());
    // The reply with a tool call can be parsed, but without text it still doesn't count as an
    // answer.
    EXPECT_EQ(thrownBy([&] { provider.testConnection(c); }), ProviderError::emptyResponse());
    EXPECT_EQ(thrownBy([&] { provider.testConnection(c); }), ProviderError::authenticationFailed());
}

}  // namespace
