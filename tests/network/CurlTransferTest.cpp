// A round trip over libcurl leaves nothing behind on the thread that ran it: its connection is
// closed when run() returns, whichever way curl ended the transfer, and the thread runs its next
// transfer and ends cleanly.

#include "network/CurlTransfer.h"
#include "network/NetworkError.h"

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/SilentLoopbackPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How the response marks the end of its body.
enum class Framing { contentLength, chunked, heldOpen };

const QByteArray body = QByteArray(100, 'x');

QByteArray response(Framing framing)
{
    switch (framing) {
    case Framing::contentLength:
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    case Framing::chunked:
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16)
            + "\r\n" + body + "\r\n0\r\n\r\n";
    case Framing::heldOpen:
        // No length and no chunks: the body ends when the server closes, which it never does.
        return "HTTP/1.1 200 OK\r\n\r\n" + body;
    }
    return {};
}

// A listener on 127.0.0.1 whose connections the test serves by hand, so that it can hold one open
// and see when the client closes it.
class Listener {
public:
    Listener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_socket, 4) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the test listener could not listen");
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_socket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/reply"_s.arg(m_port)); }

    // Accepts the next connection, reads the request's head and sends `answer`; the connection is
    // left open. -1 when no request came.
    int serve(const QByteArray& answer) const
    {
        const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return -1;
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(connection);
                return -1;
            }
            head.append(buffer, qsizetype(got));
        }
        if (::send(connection, answer.constData(), std::size_t(answer.size()), MSG_NOSIGNAL) != answer.size()) {
            ::close(connection);
            return -1;
        }
        return connection;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// Whether the client closed `connection`: its end of file arrives. The client closed it before
// run() returned, so the end is already on its way; the limit only keeps a failing test from
// waiting for ever.
bool clientClosed(int connection)
{
    char byte = 0;
    for (;;) {
        pollfd watched{connection, POLLIN, 0};
        if (::poll(&watched, 1, 10'000) <= 0)
            return false;
        const ssize_t got = ::recv(connection, &byte, 1, MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            return true;  // reset: closed as well
    }
}

// Takes the body in and never says the reply it carries has ended.
class CountingSink final : public CurlTransfer::Sink {
public:
    bool head(const CurlTransfer::Head&) override { return true; }
    bool write(const char*, std::size_t size) override
    {
        m_received += qsizetype(size);
        return true;
    }
    std::exception_ptr error() const override { return nullptr; }
    qsizetype received() const { return m_received; }

private:
    std::atomic<qsizetype> m_received{0};
};

// A thread of its own that runs one transfer after another when asked and stays alive in between,
// as a worker does; its thread-local state ends with it, when the test lets it.
class TransferThread {
public:
    TransferThread() : m_thread([this] { loop(); }) {}
    ~TransferThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TransferThread(const TransferThread&) = delete;
    TransferThread& operator=(const TransferThread&) = delete;

    // Starts `work` on the thread; wait() waits for it to end.
    void start(std::function<void()> work)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_work = std::move(work);
            m_done = false;
        }
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_work; });
            if (!m_work)
                return;
            std::function<void()> work = std::exchange(m_work, nullptr);
            lock.unlock();
            work();
            lock.lock();
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_work;
    bool m_done = false;
    bool m_quit = false;
    std::thread m_thread;
};

CurlTransfer::Options options(const QUrl& url, Clock& clock)
{
    static const QByteArray get = "GET";
    CurlTransfer::Options options;
    options.url = url;
    options.method = get;
    options.maxResponseBytes = 1 << 20;
    options.clock = &clock;
    return options;
}

bool isCancelled(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// A stop that lands as the response ends: on the first, second, third or fourth progress report
// after the body's last byte (the third comes after curl has marked the transfer done), or never.
// Whatever the framing of the body, the connection is closed when run() returns, the thread's next
// transfer runs, and the thread ends without anything of the transfer left to close.
TEST(CurlTransferTest, AStopAsTheResponseEndsLeavesNoConnectionBehind)
{
    const struct {
        const char* name;
        Framing framing;
        int stopAt;  // the progress report after the last byte that sees the stop; 0: none does
    } cases[] = {
        {"length, no stop", Framing::contentLength, 0},
        {"length, 1st report", Framing::contentLength, 1},
        {"length, 2nd report", Framing::contentLength, 2},
        {"length, 3rd report", Framing::contentLength, 3},
        {"length, 4th report", Framing::contentLength, 4},
        {"chunked, no stop", Framing::chunked, 0},
        {"chunked, 1st report", Framing::chunked, 1},
        {"chunked, 2nd report", Framing::chunked, 2},
        {"chunked, 3rd report", Framing::chunked, 3},
        {"chunked, 4th report", Framing::chunked, 4},
        {"held open, 1st report", Framing::heldOpen, 1},
        {"held open, 2nd report", Framing::heldOpen, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Listener listener;
        ManualClock clock;
        TransferThread thread;
        for (int transfer = 0; transfer < 2; ++transfer) {
            // The first transfer meets the stop; the thread's next one runs as any other.
            const bool stopped = transfer == 0 && c.stopAt > 0;
            const Framing framing = transfer == 0 ? c.framing : Framing::contentLength;
            CountingSink sink;
            int reports = 0;
            CurlTransfer::Options o = options(listener.url(), clock);
            o.stopCheck = [&] {
                if (sink.received() < body.size())
                    return false;
                return ++reports >= c.stopAt && stopped;
            };
            CurlTransfer::Result result;
            thread.start([&] { result = CurlTransfer::run(o, sink); });
            const int connection = listener.serve(response(framing));
            thread.wait();
            ASSERT_GE(connection, 0);
            EXPECT_TRUE(clientClosed(connection)) << "transfer " << transfer << ": the connection is still open";
            ::close(connection);
            EXPECT_EQ(sink.received(), body.size());
            if (stopped)
                EXPECT_TRUE(!result.error || isCancelled(result.error));
            else
                EXPECT_FALSE(result.error) << "transfer " << transfer;
        }
    }
}

// A connect that timed out leaves nothing open either, and the thread's next transfer runs.
TEST(CurlTransferTest, AConnectThatTimedOutLeavesNothingBehind)
{
    const TestSupport::SilentLoopbackPort silent;
    const Listener listener;
    ManualClock clock;  // only curl's own connect timer ends the wait
    TransferThread thread;

    CountingSink sink;
    CurlTransfer::Options o = options(QUrl(u"http://127.0.0.1:%1/reply"_s.arg(silent.port())), clock);
    o.timeout = 100ms;
    CurlTransfer::Result result;
    thread.start([&] { result = CurlTransfer::run(o, sink); });
    thread.wait();
    ASSERT_TRUE(result.error);
    try {
        std::rethrow_exception(result.error);
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::hostUnreachable);
    } catch (...) {
        ADD_FAILURE() << "not a network error";
    }

    CountingSink next;
    CurlTransfer::Options again = options(listener.url(), clock);
    thread.start([&] { result = CurlTransfer::run(again, next); });
    const int connection = listener.serve(response(Framing::chunked));
    thread.wait();
    ASSERT_GE(connection, 0);
    EXPECT_TRUE(clientClosed(connection));
    ::close(connection);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(next.received(), body.size());
}

}  // namespace
