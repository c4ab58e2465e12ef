/*
 * Answers model requests with replies that a test has queued beforehand, one queue per endpoint.
 * The static helpers build JSON bodies in two API styles, and the Reply factories wrap them in the
 * framing of a stream or of a whole body. Every route leads to answer(), which records the
 * request, takes the next reply and sends it, pausing or breaking off where the reply says so. The
 * queues, records and stall state are shared between the server's threads and the test under
 * m_mutex.
 */
#include "support/FakeModelServer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <memory>

namespace TestSupport {

namespace {

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The default gives a JSON null, marking a chunk in mid-stream; only openAIFinish() passes a
// reason.
std::string chunkWithDelta(const QJsonObject& delta, const QJsonValue& finishReason = QJsonValue::Null)
{
    return compact(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                            {QStringLiteral("delta"), delta},
                                                            {QStringLiteral("finish_reason"), finishReason}}}},
    });
}

}  // namespace

// Each entry becomes one event, so "x" is sent as "data: x" and a blank line. No closing event is
// added, so a test that wants one must list it. Chunk positions equal entry positions, which
// matters for stallBefore and cutBefore.
FakeModelServer::Reply FakeModelServer::Reply::sse(const std::vector<std::string>& dataLines)
{
    Reply reply;
    reply.contentType = "text/event-stream";
    for (const std::string& line : dataLines)
        reply.chunks.push_back("data: " + line + "\n\n");
    return reply;
}

FakeModelServer::Reply FakeModelServer::Reply::ndjson(const std::vector<std::string>& lines)
{
    Reply reply;
    reply.contentType = "application/x-ndjson";
    for (const std::string& line : lines)
        reply.chunks.push_back(line + "\n");
    return reply;
}

// With chunked off, answer() sends the body in one piece and does not look at stallBefore or
// cutBefore.
FakeModelServer::Reply FakeModelServer::Reply::whole(int status, std::string body, std::string contentType)
{
    Reply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.chunks.push_back(std::move(body));
    reply.chunked = false;
    return reply;
}

std::string FakeModelServer::openAIText(const std::string& text)
{
    return chunkWithDelta(QJsonObject{{QStringLiteral("content"), q(text)}});
}

// An empty name or id leaves its key out, so a call can be split: the first fragment carries id
// and name, and later ones with the same index carry only more argument text. The arguments travel
// as a string, so a cut may fall anywhere in their JSON.
std::string FakeModelServer::openAIToolFragment(int index, const std::string& id, const std::string& name,
                                                const std::string& arguments)
{
    QJsonObject function{{QStringLiteral("arguments"), q(arguments)}};
    if (!name.empty())
        function.insert(QStringLiteral("name"), q(name));
    QJsonObject call{{QStringLiteral("index"), index}, {QStringLiteral("function"), function}};
    if (!id.empty()) {
        call.insert(QStringLiteral("id"), q(id));
        call.insert(QStringLiteral("type"), QStringLiteral("function"));
    }
    return chunkWithDelta(QJsonObject{{QStringLiteral("tool_calls"), QJsonArray{call}}});
}

std::string FakeModelServer::openAIFinish(const std::string& reason)
{
    return chunkWithDelta(QJsonObject{}, q(reason));
}

// No text gives a content of null, which a reader must tell apart from an empty string.
std::string FakeModelServer::openAIWhole(const std::optional<std::string>& text, const std::string& finishReason)
{
    const QJsonValue content = text ? QJsonValue(q(*text)) : QJsonValue(QJsonValue::Null);
    return compact(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                        {QStringLiteral("content"), content}}},
                                {QStringLiteral("finish_reason"), q(finishReason)}}}},
    });
}

std::string FakeModelServer::ollamaText(const std::string& text)
{
    return compact(QJsonObject{
        {QStringLiteral("model"), QStringLiteral("fake")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                {QStringLiteral("content"), q(text)}}},
        {QStringLiteral("done"), false},
    });
}

// The content stays present but empty, so the thinking text arrives separately from the visible
// answer.
std::string FakeModelServer::ollamaThinking(const std::string& thinking)
{
    return compact(QJsonObject{
        {QStringLiteral("model"), QStringLiteral("fake")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                {QStringLiteral("content"), QString()},
                                                {QStringLiteral("thinking"), q(thinking)}}},
        {QStringLiteral("done"), false},
    });
}

std::string FakeModelServer::ollamaDone(const std::string& reason)
{
    return compact(QJsonObject{
        {QStringLiteral("model"), QStringLiteral("fake")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                {QStringLiteral("content"), QString()}}},
        {QStringLiteral("done"), true},
        {QStringLiteral("done_reason"), q(reason)},
    });
}

// The leading ".*" accepts any prefix, so "/v1/chat/completions" under baseURL() matches, while
// the "/api" routes are fixed. The handlers capture this object, so the destructor stops the
// server before the members go.
FakeModelServer::FakeModelServer()
{
    const auto route = [this](Endpoint endpoint) {
        return [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            answer(endpoint, request, response);
        };
    };
    m_http.post(".*/chat/completions", route(Endpoint::chatCompletions));
    m_http.post("/api/chat", route(Endpoint::ollamaChat));
    m_http.post("/api/show", route(Endpoint::ollamaShow));
    m_http.get("/api/version", route(Endpoint::ollamaVersion));
    m_http.get("/api/tags", route(Endpoint::ollamaTags));
    m_http.get(".*/models", route(Endpoint::modelList));
}

FakeModelServer::~FakeModelServer() { stop(); }

void FakeModelServer::start(int port) { m_http.start(port); }

void FakeModelServer::stop()
{
    releaseStalls();  // a stalled reply would hold the server's thread
    m_http.stop();
}

// Replies are used up in the order they were queued, one for each request to that endpoint.
void FakeModelServer::script(Endpoint endpoint, Reply reply)
{
    const std::lock_guard lock(m_mutex);
    m_replies[endpoint].push_back(std::move(reply));
}

void FakeModelServer::releaseStalls()
{
    {
        // Setting the flag under the lock keeps a reply from missing the wake-up between testing
        // the flag and going to sleep.
        const std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_changed.notify_all();
}

// The count is not lowered when a stall is released, so this reports that some reply has reached
// its stall, not that one is waiting now.
bool FakeModelServer::waitUntilStalled(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_stalled > 0; });
}

std::vector<LoopbackHttpServer::RecordedRequest> FakeModelServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

int FakeModelServer::received(Endpoint endpoint) const
{
    const std::lock_guard lock(m_mutex);
    // A lookup with find() leaves the map unchanged, as a const method must, and an endpoint never
    // asked for counts as 0.
    const auto it = m_received.find(endpoint);
    return it == m_received.end() ? 0 : it->second;
}

QString FakeModelServer::baseURL() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_http.port()); }

std::vector<LoopbackHttpServer::RecordedRequest> FakeModelServer::requests(const std::string& path) const
{
    std::vector<LoopbackHttpServer::RecordedRequest> matching;
    // Works on the copy that requests() returns. That call takes the lock itself, so this method
    // must not hold it.
    for (auto& request : requests()) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

void FakeModelServer::answer(Endpoint endpoint, const httplib::Request& request, httplib::Response& response)
{
    Reply reply;
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before the queue is looked at, so a request that finds no reply still shows up
        // in requests() and received().
        ++m_received[endpoint];
        m_requests.push_back({request.method, request.path, request.body, request.headers});
        auto& queue = m_replies[endpoint];
        if (queue.empty()) {
            response.status = 500;
            response.set_content(R"({"error":"no scripted reply"})", "application/json");
            return;
        }
        // The reply is taken out under the lock and sent without it, so a slow client does not
        // block other requests or the test.
        reply = std::move(queue.front());
        queue.pop_front();
    }
    response.status = reply.status;
    if (!reply.chunked) {
        response.set_content(reply.chunks.empty() ? std::string() : reply.chunks.front(), reply.contentType);
        return;
    }
    // The provider runs after this method returns and shares ownership of the reply to keep its
    // chunks alive.
    auto shared = std::make_shared<Reply>(std::move(reply));
    response.set_chunked_content_provider(shared->contentType, [this, shared](size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < shared->chunks.size(); ++i) {
            // The stall comes before the cut, so a reply with both at the same position waits for
            // releaseStalls() and then breaks off.
            if (shared->stallBefore == i) {
                std::unique_lock lock(m_mutex);
                ++m_stalled;
                m_changed.notify_all();
                // Waiting gives up the mutex, so other requests and releaseStalls() can proceed.
                // Once the flag is set, later stalls pass straight through.
                m_changed.wait(lock, [this] { return m_released; });
            }
            if (shared->cutBefore == i)
                return false;  // the connection closes without the body's end
            const std::string& chunk = shared->chunks[i];
            if (!sink.write(chunk.data(), chunk.size()))
                return false;
        }
        // The loop never reaches this position. With three chunks, cutBefore 3 sends all of them
        // and withholds only the end of the body, while cutBefore 2 sends the first two.
        if (shared->cutBefore == shared->chunks.size())
            return false;
        sink.done();
        return true;
    });
}

}  // namespace TestSupport
