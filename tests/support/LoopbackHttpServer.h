#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A real HTTP server on 127.0.0.1 and a random free port, for tests of code that talks HTTP.
// Handlers run on the server's threads; every request is recorded for later assertions.
class LoopbackHttpServer {
public:
    struct RecordedRequest {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
        std::string header(const std::string& name) const;
    };

    using Handler = httplib::Server::Handler;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Register routes before start(); `pattern` is a regular expression over the path.
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    void del(const std::string& pattern, Handler handler);

    // Binds `port` (0: a free one) and starts serving; returns when the server accepts connections.
    void start(int port = 0);
    void stop();

    int port() const { return m_port; }
    QUrl baseUrl() const;  // http://127.0.0.1:<port>
    std::vector<RecordedRequest> requests() const;

    // Responds with `chunks` sent one by one with chunked transfer encoding, as a streaming server does.
    static void respondStreamed(httplib::Response& response, const std::string& contentType,
                                std::vector<std::string> chunks);
    // Server-sent events: each text becomes one "data: <text>" event.
    static void respondServerSentEvents(httplib::Response& response, const std::vector<std::string>& dataLines);
    // Newline-delimited JSON: each text becomes one line.
    static void respondNdjson(httplib::Response& response, const std::vector<std::string>& jsonLines);

private:
    void record(const httplib::Request& request);
    Handler recordingFirst(Handler handler);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

}  // namespace TestSupport
