#pragma once

#include <QtCore/QString>

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace Bench {

// A model server on 127.0.0.1 in a thread of its own, for the benchmarks that stream a reply
// through the real network stack. Routes are added before start(); a request no route matches is
// answered 404, as a server that is not the local runtime answers its questions.
class LoopbackModelServer {
public:
    // Writes a streamed body into `sink`; false when the client went away.
    using Stream = std::function<bool(httplib::DataSink& sink)>;

    LoopbackModelServer() = default;
    ~LoopbackModelServer();
    LoopbackModelServer(const LoopbackModelServer&) = delete;
    LoopbackModelServer& operator=(const LoopbackModelServer&) = delete;

    // POST requests whose path matches `pattern` get the body `stream` writes, in chunks.
    void streamPost(const std::string& pattern, const char* contentType, Stream stream);
    // POST requests whose path matches `pattern` get `body` whole.
    void answerPost(const std::string& pattern, std::string body, const char* contentType);
    // Binds a free port and starts serving; returns once the server runs.
    void start();

    int port() const { return m_port; }
    // The OpenAI-style base address, ".../v1".
    QString baseURL() const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// Writes `body` into `sink` in 64 KiB pieces and ends it; false when the client went away.
bool writeInPieces(httplib::DataSink& sink, const std::string& body);

// One OpenAI-style streamed chunk that carries `text` (escaped for JSON), as a server-sent event.
std::string openAITextEvent(const std::string& text);
// The OpenAI-style end of a streamed reply: the chunk with the stop reason and the end marker.
std::string openAIEndEvents();

}  // namespace Bench
