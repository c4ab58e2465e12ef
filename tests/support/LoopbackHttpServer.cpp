#include "support/LoopbackHttpServer.h"

#include <stdexcept>

namespace TestSupport {

std::string LoopbackHttpServer::RecordedRequest::header(const std::string& name) const
{
    const auto it = headers.find(name);  // the header map compares names without case
    return it == headers.end() ? std::string() : it->second;
}

namespace {
// Set by a route's wrapper once it recorded the request on this server thread, so the logger (which
// runs after the response was sent) records only requests that reached no route.
thread_local bool recordedByRoute = false;
}  // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    m_server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        if (!recordedByRoute)
            record(request);
        recordedByRoute = false;
    });
    m_server.set_keep_alive_max_count(1);
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

// A routed request is recorded before its handler answers, so a client that has its reply always
// finds the request among requests().
void LoopbackHttpServer::get(const std::string& pattern, Handler handler)
{
    m_server.Get(pattern, recordingFirst(std::move(handler)));
}

void LoopbackHttpServer::post(const std::string& pattern, Handler handler)
{
    m_server.Post(pattern, recordingFirst(std::move(handler)));
}

void LoopbackHttpServer::del(const std::string& pattern, Handler handler)
{
    m_server.Delete(pattern, recordingFirst(std::move(handler)));
}

LoopbackHttpServer::Handler LoopbackHttpServer::recordingFirst(Handler handler)
{
    return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        record(request);
        recordedByRoute = true;
        handler(request, response);
    };
}

void LoopbackHttpServer::start(int port)
{
    if (port > 0)
        m_port = m_server.bind_to_port("127.0.0.1", port) ? port : -1;
    else
        m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // The socket already listens; wait until the accept loop runs so that stop() reaches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the loopback server did not start");
        std::this_thread::yield();
    }
}

void LoopbackHttpServer::stop()
{
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

std::vector<LoopbackHttpServer::RecordedRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttpServer::record(const httplib::Request& request)
{
    const std::lock_guard lock(m_mutex);
    m_requests.push_back({request.method, request.path, request.body, request.headers});
}

void LoopbackHttpServer::respondStreamed(httplib::Response& response, const std::string& contentType,
                                         std::vector<std::string> chunks)
{
    auto shared = std::make_shared<std::vector<std::string>>(std::move(chunks));
    // Each chunk is written and flushed on its own, so a client sees the events arrive one by one.
    response.set_chunked_content_provider(contentType, [shared](size_t, httplib::DataSink& sink) {
        for (const std::string& chunk : *shared) {
            if (!sink.write(chunk.data(), chunk.size()))
                return false;
        }
        sink.done();
        return true;
    });
}

void LoopbackHttpServer::respondServerSentEvents(httplib::Response& response, const std::vector<std::string>& dataLines)
{
    std::vector<std::string> chunks;
    chunks.reserve(dataLines.size());
    for (const std::string& line : dataLines)
        chunks.push_back("data: " + line + "\n\n");
    respondStreamed(response, "text/event-stream", std::move(chunks));
}

void LoopbackHttpServer::respondNdjson(httplib::Response& response, const std::vector<std::string>& jsonLines)
{
    std::vector<std::string> chunks;
    chunks.reserve(jsonLines.size());
    for (const std::string& line : jsonLines)
        chunks.push_back(line + "\n");
    respondStreamed(response, "application/x-ndjson", std::move(chunks));
}

}  // namespace TestSupport
