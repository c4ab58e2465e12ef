#include "ChatTurnFixture.h"

#include "app/ProviderError.h"
#include "chat/ChatTurn.h"
#include "support/FakeModelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;

namespace ChatTest {
namespace {

// The two ways a model server streams a reply: the OpenAI-style stream, and the local runtime's
// own, which the router picks for a server that answers the runtime's version query.
struct Protocol {
    const char* name;
    bool runtime;
};
constexpr Protocol protocols[] = {{"OpenAI-style stream", false}, {"runtime stream", true}};

// A reply streaming `pieces` and then ending properly in `protocol`.
Reply streamed(const Protocol& protocol, const std::vector<std::string>& pieces)
{
    std::vector<std::string> lines;
    for (const std::string& piece : pieces)
        lines.push_back(protocol.runtime ? FakeModelServer::ollamaText(piece) : FakeModelServer::openAIText(piece));
    if (protocol.runtime) {
        lines.push_back(FakeModelServer::ollamaDone());
        return Reply::ndjson(lines);
    }
    lines.push_back(FakeModelServer::openAIFinish("stop"));
    lines.push_back("[DONE]");
    return Reply::sse(lines);
}

// A server speaking `protocol` whose next chat reply is `reply`.
void script(FakeModelServer& server, const Protocol& protocol, Reply reply)
{
    if (protocol.runtime) {
        server.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.0"})"));
        server.script(Endpoint::ollamaChat, std::move(reply));
    } else {
        server.script(Endpoint::chatCompletions, std::move(reply));
    }
}

// A model server on plain sockets that answers a chat request with the first piece of a reply and
// then only watches the connection, so that it sees the moment the client closes it (an HTTP
// library's handler learns that only from a write that fails). It answers the runtime's version
// query when it plays the runtime, and every other request with 404.
class WatchingModelServer {
public:
    explicit WatchingModelServer(bool runtime) : m_runtime(runtime)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::pipe2(m_wake, O_CLOEXEC) != 0)
            throw std::runtime_error("the watching server could not listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~WatchingModelServer()
    {
        const char stop = 's';
        [[maybe_unused]] const auto written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    QString baseURL() const { return u"http://127.0.0.1:%1/v1"_s.arg(m_port); }
    // The chat reply's first piece was sent and the server watches its connection.
    bool streaming() const { return m_streaming; }
    // The client closed the chat reply's connection.
    bool closed() const { return m_closed; }

private:
    // Waits until `socket` can be read; false once the server is told to stop.
    bool waitForReading(int socket)
    {
        pollfd watched[2] = {{socket, POLLIN | POLLRDHUP, 0}, {m_wake[0], POLLIN, 0}};
        while (::poll(watched, 2, -1) < 0) {
            if (errno != EINTR)
                return false;
        }
        return watched[1].revents == 0;
    }

    void serve()
    {
        while (waitForReading(m_listener)) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            answer(connection);
            ::close(connection);
        }
    }

    void send(int connection, const std::string& bytes)
    {
        [[maybe_unused]] const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void answer(int connection)
    {
        // The head, and the body as far as its length says.
        std::string request;
        std::size_t headEnd = std::string::npos;
        std::size_t bodyLength = 0;
        char buffer[4096];
        for (;;) {
            if (headEnd != std::string::npos && request.size() >= headEnd + 4 + bodyLength)
                break;
            if (!waitForReading(connection))
                return;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, std::size_t(got));
            if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
                QByteArray head = QByteArray::fromStdString(request.substr(0, headEnd)).toLower();
                const qsizetype at = head.indexOf("content-length:");
                if (at >= 0)
                    bodyLength = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toULongLong();
                // A client that asks before it sends a larger body is told to go on.
                if (head.contains("expect: 100-continue"))
                    send(connection, "HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        const std::string path = request.substr(request.find(' ') + 1, request.find(' ', request.find(' ') + 1)
                                                                            - request.find(' ') - 1);
        if (m_runtime && path == "/api/version") {
            const std::string body = R"({"version":"0.6.0"})";
            send(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                                 + std::to_string(body.size()) + "\r\n\r\n" + body);
            return;
        }
        if (path != (m_runtime ? "/api/chat" : "/v1/chat/completions")) {
            send(connection, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string line = m_runtime ? FakeModelServer::ollamaText("Hello") + "\n"
                                           : "data: " + FakeModelServer::openAIText("Hello") + "\n\n";
        std::ostringstream chunk;
        chunk << std::hex << line.size() << "\r\n" << line << "\r\n";
        send(connection, std::string("HTTP/1.1 200 OK\r\nContent-Type: ")
                             + (m_runtime ? "application/x-ndjson" : "text/event-stream")
                             + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk.str());
        m_streaming = true;
        // Nothing more is sent: only the client's close (or stray bytes) wakes the wait.
        while (waitForReading(connection)) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                m_closed = true;
                return;
            }
        }
    }

    const bool m_runtime;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_streaming = false;
    std::atomic<bool> m_closed = false;
    std::thread m_thread;
};

class ReplyStreamingTest : public ChatTurnFixture {
protected:
    ChatMessage* send(const QString& text)
    {
        chat->setDraft(text);
        chat->send();
        return reply();
    }

    bool streamingShown(const ChatMessage* answer)
    {
        return processEventsUntil([&] { return indicatorOf(answer->id()) == ReplyIndicator::streaming(); });
    }
};

// A model that pauses after its first piece: the piece is shown one write interval after it
// arrived, not when the next one comes.
TEST_F(ReplyStreamingTest, TheFirstPieceIsShownThoughTheModelPausesAfterIt)
{
    for (const Protocol& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        FakeModelServer server;
        Reply paused = streamed(protocol, {"The first line.", " The rest."});
        paused.stallBefore = 1;
        script(server, protocol, std::move(paused));
        server.start();
        useServer(server.baseURL());

        ChatMessage* answer = send(u"Hi"_s);
        ASSERT_TRUE(streamingShown(answer));  // the first piece has reached the turn
        clock.advance(ChatTurn::replyWriteInterval);
        EXPECT_EQ(answer->content(), u"The first line."_s);
        EXPECT_EQ(answer->status(), MessageStatus::streaming);

        clock.advance(2s);
        server.releaseStalls();
        ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
        EXPECT_EQ(answer->content(), u"The first line. The rest."_s);
    }
}

// A burst followed by a stall shows all of the burst within one write interval; when the server
// then closes the connection, the reply keeps its text and says it was cut off, and Retry
// replaces it.
TEST_F(ReplyStreamingTest, AStalledReplyShowsWhatArrivedAndACutOffOneKeepsIt)
{
    for (const Protocol& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        FakeModelServer server;
        std::vector<std::string> pieces;
        QString expected;
        for (int i = 0; i < 669; ++i) {
            pieces.push_back("word" + std::to_string(i) + " ");
            expected += QString::fromStdString(pieces.back());
        }
        Reply burst = streamed(protocol, pieces);
        burst.stallBefore = pieces.size();
        burst.cutBefore = pieces.size();  // once released, the connection closes before the reply's end
        script(server, protocol, std::move(burst));
        server.start();
        useServer(server.baseURL());
        chat->setIsWindowInFront(false);
        notifier.posted.clear();

        ChatMessage* answer = send(u"Tell me everything"_s);
        ASSERT_TRUE(processEventsUntil([&] { return server.waitUntilStalled(0ms); }));
        // However the burst was split on its way, each interval writes what it held.
        EXPECT_TRUE(processEventsUntil([&] {
            clock.advance(ChatTurn::replyWriteInterval);
            return answer->content() == expected;
        }));
        EXPECT_EQ(answer->status(), MessageStatus::streaming);

        server.releaseStalls();
        ASSERT_TRUE(waitForStatus(answer, MessageStatus::failed));
        const ProviderError cutOff = ProviderError::replyCutOff();
        EXPECT_EQ(answer->content(), expected);
        EXPECT_EQ(answer->errorMessage(), cutOff.message());
        ASSERT_TRUE(chat->errorBanner());
        EXPECT_EQ(chat->errorBanner()->message, u"The reply stopped before it was finished."_s);
        EXPECT_EQ(chat->errorBanner()->suggestion, cutOff.suggestion());
        EXPECT_TRUE(chat->errorBanner()->retryable);
        EXPECT_EQ(notifier.posted, QStringList{u"provider-failure: "_s + cutOff.message()});
        EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::done());

        script(server, protocol, streamed(protocol, {"All of it."}));
        chat->retryLastTurn();
        ChatMessage* retried = reply();
        ASSERT_TRUE(waitForStatus(retried, MessageStatus::delivered));
        EXPECT_EQ(retried->content(), u"All of it."_s);
        EXPECT_FALSE(chat->messages().contains(answer));
        chat->setIsWindowInFront(true);
    }
}

// A connection that cannot be made before any text arrived still says the server was not reached.
TEST_F(ReplyStreamingTest, AServerThatCannotBeReachedIsNotACutOffReply)
{
    useServer(u"http://127.0.0.1:9/v1"_s);  // the discard port: nothing answers there
    ChatMessage* answer = send(u"Hi"_s);
    ASSERT_TRUE(waitForStatus(answer, MessageStatus::failed));
    EXPECT_EQ(answer->errorMessage(), ProviderError::networkUnavailable().message());
    EXPECT_TRUE(answer->content().isEmpty());
}

// Stop closes the reply's connection: the server sees it go without writing anything more.
TEST_F(ReplyStreamingTest, StopClosesTheConnectionOfTheReply)
{
    for (const Protocol& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        WatchingModelServer server(protocol.runtime);
        useServer(server.baseURL());

        ChatMessage* answer = send(u"Hi"_s);
        ASSERT_TRUE(streamingShown(answer));
        ASSERT_TRUE(server.streaming());
        EXPECT_FALSE(server.closed());

        chat->stopResponding();
        EXPECT_TRUE(processEventsUntil([&] { return server.closed(); }));
        ASSERT_TRUE(waitForStatus(answer, MessageStatus::cancelled));
        EXPECT_EQ(answer->content(), u"Hello"_s);
    }
}

}  // namespace
}  // namespace ChatTest
