/*
 * Serves prepared model replies over real HTTP on 127.0.0.1. Routes are registered first, then
 * start() binds a port and runs the listening loop in a thread, which the destructor ends. The
 * free functions at the end build event texts and write a body piece by piece into the sink a
 * stream function receives.
 */
#include "LoopbackModelServer.h"

#include <algorithm>

namespace Bench {

LoopbackModelServer::~LoopbackModelServer()
{
    // Stopping makes the listen call return so that the join can end; destroying a thread that is
    // still joinable would terminate the program.
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

void LoopbackModelServer::streamPost(const std::string& pattern, const char* contentType, Stream stream)
{
    // The content type is kept as a bare pointer, so it must outlive the server, as a string
    // literal does.
    m_server.Post(pattern, [contentType, stream = std::move(stream)](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(contentType, [stream](size_t, httplib::DataSink& sink) {
            if (!stream(sink))
                return false;
            sink.done();
            return true;
        });
    });
}

void LoopbackModelServer::answerPost(const std::string& pattern, std::string body, const char* contentType)
{
    m_server.Post(pattern, [contentType, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, contentType);
    });
}

void LoopbackModelServer::start()
{
    // Binding before the thread starts means the port is known by the time start() returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::yield();
}

QString LoopbackModelServer::baseURL() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

bool writeInPieces(httplib::DataSink& sink, const std::string& body)
{
    constexpr std::size_t piece = 64 * 1024;
    // A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!sink.write(body.data() + at, std::min(piece, body.size() - at)))
            return false;
    }
    return true;
}

std::string openAITextEvent(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // A raw newline would break both the JSON string and the event's single data line. Other
    // control characters pass through unescaped.
    for (const char c : text) {
        if (c == '\n')
            escaped += "\\n";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped += c;
    }
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{"content":")" +
           escaped + "\"},\"finish_reason\":null}]}\n\n";
}

std::string openAIEndEvents()
{
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
           "\n\ndata: [DONE]\n\n";
}

}  // namespace Bench
