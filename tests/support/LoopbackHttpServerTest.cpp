/*
 * Runs the test HTTP server against a real httplib client over the loopback interface. Each test
 * that sends requests registers its routes, starts the server and takes the port from it, as the
 * port is unknown until start() has bound one. The checks then compare what the client received
 * and, for the echo route, what the server recorded.
 */
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace {

using TestSupport::LoopbackHttpServer;

TEST(LoopbackHttpServerTest, ServesOnLoopbackAndRecordsRequests)
{
    LoopbackHttpServer server;
    server.post("/v1/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "application/json");
    });
    server.start();
    EXPECT_EQ(server.baseUrl().host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(server.port(), 0);

    httplib::Client client("127.0.0.1", server.port());
    const auto result = client.Post("/v1/echo", httplib::Headers{{"Authorization", "Bearer t"}}, "{\"a\":1}",
                                    "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "{\"a\":1}");

    const auto requests = server.requests();
    // Exactly one entry: the route's wrapper records the request, and the logger that runs after
    // the response must not add it again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/echo");
    // Sent as "Authorization" and looked up in lower case, since header names compare without
    // case.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t");
}

TEST(LoopbackHttpServerTest, StreamsServerSentEventsAndNdjsonChunkByChunk)
{
    LoopbackHttpServer server;
    server.get("/sse", [](const httplib::Request&, httplib::Response& response) {
        LoopbackHttpServer::respondServerSentEvents(response, {"{\"n\":1}", "{\"n\":2}", "[DONE]"});
    });
    server.get("/ndjson", [](const httplib::Request&, httplib::Response& response) {
        LoopbackHttpServer::respondNdjson(response, {"{\"done\":false}", "{\"done\":true}"});
    });
    server.start();

    httplib::Client client("127.0.0.1", server.port());
    std::string sse;
    std::size_t pieces = 0;
    // Returning true keeps the transfer going; false would cancel it and fail the request.
    const auto sseResult = client.Get("/sse", [&](const char* data, size_t length) {
        sse.append(data, length);
        ++pieces;
        return true;
    });
    ASSERT_TRUE(sseResult);
    EXPECT_EQ(sseResult->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(sse, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
    // Chunks may be merged on their way, so the number of pieces has no fixed value.
    EXPECT_GE(pieces, 1u);

    const auto ndjson = client.Get("/ndjson");
    ASSERT_TRUE(ndjson);
    EXPECT_EQ(ndjson->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(ndjson->body, "{\"done\":false}\n{\"done\":true}\n");
}

TEST(LoopbackHttpServerTest, StopsCleanlyWithoutRequests)
{
    LoopbackHttpServer server;
    server.start();
    server.stop();
    // The second call finds no joinable thread and does nothing; the destructor's own stop()
    // relies on the same check.
    server.stop();
}

}  // namespace
