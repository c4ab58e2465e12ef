#pragma once

#include "support/LoopbackHttpServer.h"

#include <QtCore/QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// A model server on 127.0.0.1 that speaks the OpenAI-style chat-completions protocol and the local
// runtime's own interface from replies scripted by the test: streamed text, tool-call fragments
// split across chunks, thinking, errors with a status and body, a stall that only the test ends,
// and a connection cut in the middle of a body. Each endpoint answers its scripted replies in order;
// one without a reply left answers 500.
class FakeModelServer {
public:
    // modelList: the OpenAI-style list of models (GET .../models).
    enum class Endpoint { chatCompletions, ollamaChat, ollamaShow, ollamaVersion, ollamaTags, modelList };

    struct Reply {
        int status = 200;
        std::string contentType = "application/json";
        std::vector<std::string> chunks;  // the body, written and flushed piece by piece
        bool chunked = true;              // false: one body with a Content-Length
        std::optional<std::size_t> stallBefore;  // wait before this chunk until releaseStalls()
        std::optional<std::size_t> cutBefore;    // close the connection before this chunk

        // Server-sent events, one "data: <text>" event per element.
        static Reply sse(const std::vector<std::string>& dataLines);
        // Newline-delimited JSON, one line per element.
        static Reply ndjson(const std::vector<std::string>& lines);
        // A whole body with a Content-Length.
        static Reply whole(int status, std::string body, std::string contentType = "application/json");
    };

    // Chat-completions chunks.
    static std::string openAIText(const std::string& text);
    static std::string openAIToolFragment(int index, const std::string& id, const std::string& name,
                                          const std::string& arguments);
    static std::string openAIFinish(const std::string& reason);
    // A whole chat-completions reply with text (null when absent) and a finish reason.
    static std::string openAIWhole(const std::optional<std::string>& text, const std::string& finishReason = "stop");
    // Runtime chat lines.
    static std::string ollamaText(const std::string& text);
    static std::string ollamaThinking(const std::string& thinking);
    static std::string ollamaDone(const std::string& reason = "stop");

    FakeModelServer();
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    void script(Endpoint endpoint, Reply reply);
    // Listens on `port` of 127.0.0.1 (0: a free one).
    void start(int port = 0);
    void stop();

    // Lets every stalled reply go on, now and from now on.
    void releaseStalls();
    // Waits until a reply has reached its stall (the transfer is then known to be mid-body).
    bool waitUntilStalled(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // "http://127.0.0.1:<port>/v1", as a model server's base URL is configured.
    QString baseURL() const;
    int port() const { return m_http.port(); }
    // Every request, recorded as it arrives (before its reply is sent).
    std::vector<LoopbackHttpServer::RecordedRequest> requests() const;
    // How many requests reached an endpoint.
    int received(Endpoint endpoint) const;
    // The requests to one path.
    std::vector<LoopbackHttpServer::RecordedRequest> requests(const std::string& path) const;

private:
    void answer(Endpoint endpoint, const httplib::Request& request, httplib::Response& response);

    LoopbackHttpServer m_http;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Endpoint, std::deque<Reply>> m_replies;
    std::map<Endpoint, int> m_received;
    std::vector<LoopbackHttpServer::RecordedRequest> m_requests;
    bool m_released = false;
    int m_stalled = 0;
};

}  // namespace TestSupport
