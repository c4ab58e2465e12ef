#include "network/AppNetwork.h"
#include "network/CurlTransfer.h"
#include "network/EgressGate.h"
#include "network/EgressSession.h"
#include "network/LocalNameLookup.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"
#include "network/PrivateNetworkAddress.h"

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "support/SilentLoopbackPort.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::LoopbackHttpServer;

namespace {

const QString offNetwork = u" is not on this computer or your network, and this request carries your own data"_s;

// Holds a server handler back until the test lets it go on: step n may run once n steps are allowed.
class Gate {
public:
    void allow(int steps = 1)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allowed += steps;
        }
        m_changed.notify_all();
    }
    void wait(int step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_allowed >= step; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
};

// Sends the first chunk at once and every further chunk only when the gate allows its step.
void respondPaced(httplib::Response& response, std::shared_ptr<Gate> gate, std::vector<std::string> chunks,
                  const char* contentType = "text/event-stream")
{
    response.set_chunked_content_provider(contentType, [gate, chunks](size_t, httplib::DataSink& sink) {
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            gate->wait(int(i));
            if (!sink.write(chunks[i].data(), chunks[i].size()))
                return false;
        }
        sink.done();
        return true;
    });
}

// The socket of this process bound to 127.0.0.1:`port`, the client's end of a loopback connection
// whose server saw that port; -1 when there is none.
int clientSocketBoundTo(int port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 && bound.sin_family == AF_INET
            && ntohs(bound.sin_port) == port && ntohl(bound.sin_addr.s_addr) == INADDR_LOOPBACK)
            return fd;
    }
    return -1;
}

int socketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

NetworkError::Kind errorKind(const std::function<void()>& call)
{
    try {
        call();
    } catch (const NetworkError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no NetworkError was thrown";
    return NetworkError::Kind::transferFailed;
}

class EgressSessionTest : public ::testing::Test {
protected:
    ~EgressSessionTest() override
    {
        gate->allow(1 << 20);  // let every held handler end before the servers stop
        server.stop();
        other.stop();
    }

    std::shared_ptr<EgressSession> session(SensitiveDataSet carrying = {}, Clock* withClock = nullptr,
                                           QStringList pinned = {})
    {
        EgressSession::Options options;
        options.ledger = &ledger;
        options.clock = withClock;
        options.pinnedAddresses = std::move(pinned);
        return AppNetwork::makeSession(EgressFeature::aiModel, std::move(carrying), std::move(options));
    }
    HttpRequest get(const QString& path, QUrl base = {}) const
    {
        HttpRequest request;
        request.url = (base.isEmpty() ? server.baseUrl() : base).resolved(QUrl(path));
        return request;
    }
    QList<NetworkLedger::Entry> entries() const { return ledger.snapshot().entries; }
    QStringList labels() const
    {
        QStringList list;
        for (const auto& e : entries())
            list.append(e.outcome.label());
        return list;
    }
    QString pin(const QString& host, const QString& addresses) const
    {
        return u"%1:%2:%3"_s.arg(host).arg(server.port()).arg(addresses);
    }

    LoopbackHttpServer server;
    LoopbackHttpServer other;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    NetworkLedger ledger;
    const SensitiveDataSet memory{SensitiveData::memory};
};

TEST_F(EgressSessionTest, SendReadsTheWholeResponseAndRecordsIt)
{
    server.get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Answer", "42");
        response.set_content("hi there", "text/plain");
    });
    server.post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 201;
        response.set_content(request.body, "application/json");
    });
    server.start();
    const auto egress = session(memory);

    const HttpResponse hello = egress->send(get(u"/hello"_s));
    EXPECT_EQ(hello.statusCode, 200);
    EXPECT_EQ(hello.body, "hi there");
    EXPECT_EQ(hello.headers.value("x-answer"), QByteArray("42"));

    HttpRequest post = get(u"/echo"_s);
    post.method = "POST";
    post.headers.set("Content-Type", "application/json");
    post.body = R"({"model":"llama"})";
    const HttpResponse echo = egress->send(post);
    EXPECT_EQ(echo.statusCode, 201);
    EXPECT_EQ(echo.body, post.body);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(server.requests()[1].body, post.body.toStdString());
    EXPECT_EQ(server.requests()[1].header("Cookie"), "");

    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(labels(), (QStringList{u"HTTP 200"_s, u"HTTP 201"_s}));
    for (const auto& e : recorded) {
        EXPECT_EQ(e.host, u"127.0.0.1"_s);
        EXPECT_EQ(e.feature, EgressFeature::aiModel);
        EXPECT_EQ(e.carrying, memory);
        EXPECT_GT(e.bytesSent, 0);
    }
    EXPECT_GT(recorded[0].bytesReceived, qint64(hello.body.size()));
    EXPECT_GT(recorded[1].bytesSent, recorded[0].bytesSent + post.body.size() - 1);
}

TEST_F(EgressSessionTest, StreamDeliversEachLineBeforeTheServerFinishes)
{
    server.get("/events", [this](const httplib::Request&, httplib::Response& response) {
        respondPaced(response, gate, {"data: one\n\n", "data: two\r\n\r\npar", "tial\n{\"done\":true}"});
    });
    server.start();

    StreamedResponse streamed = session()->stream(get(u"/events"_s));
    EXPECT_EQ(streamed.statusCode, 200);
    EXPECT_EQ(streamed.headers.value("Content-Type"), QByteArray("text/event-stream"));

    // The server holds its second chunk until the first line has been read here.
    EXPECT_EQ(streamed.lines.next(), QByteArray("data: one"));
    EXPECT_EQ(streamed.lines.next(), QByteArray(""));
    gate->allow();
    EXPECT_EQ(streamed.lines.next(), QByteArray("data: two"));
    EXPECT_EQ(streamed.lines.next(), QByteArray(""));
    gate->allow();
    EXPECT_EQ(streamed.lines.next(), QByteArray("partial"));
    EXPECT_EQ(streamed.lines.next(), QByteArray("{\"done\":true}"));  // the last line has no line feed
    EXPECT_EQ(streamed.lines.next(), std::nullopt);
    EXPECT_EQ(labels(), QStringList{u"HTTP 200"_s});
}

TEST_F(EgressSessionTest, StopEndsAStreamedTransferAtOnce)
{
    server.get("/held", [this](const httplib::Request&, httplib::Response& response) {
        respondPaced(response, gate, {"data: one\n", "data: never\n"});
    });
    server.start();

    enum class Stop { callerToken, readerCancels, readerDropped };
    for (const Stop how : {Stop::callerToken, Stop::readerCancels, Stop::readerDropped}) {
        ledger.clear();
        std::stop_source caller;
        auto streamed = std::make_unique<StreamedResponse>(session()->stream(get(u"/held"_s), caller.get_token()));
        ASSERT_EQ(streamed->lines.next(), QByteArray("data: one"));

        // The server sends nothing more until the test ends, so only the stop can end the transfer.
        switch (how) {
        case Stop::callerToken:
            caller.request_stop();
            EXPECT_THROW(streamed->lines.next(), CancelledError);
            break;
        case Stop::readerCancels:
            streamed->lines.cancel();
            EXPECT_THROW(streamed->lines.next(), CancelledError);
            break;
        case Stop::readerDropped:
            streamed.reset();
            break;
        }
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return entries().size() == 1; })) << int(how);
        EXPECT_EQ(labels(), QStringList{u"Stopped by Lumaret"_s}) << int(how);
    }
}

TEST_F(EgressSessionTest, TheLedgerTellsAWholeReplyFromAStoppedOrBrokenOne)
{
    // The server sends the reply's pieces one by one and then ends the way the case says: it ends
    // the body, cuts the connection without ending it, or holds it open until the test ends.
    enum class Server { endsBody, cutsConnection, holdsOpen };
    server.get("/reply/(\\w+)/(\\w+)", [this](const httplib::Request& request, httplib::Response& response) {
        const bool whole = request.matches[1] == "whole";
        const std::string how = request.matches[2];
        std::vector<std::string> pieces{"data: {\"text\":\"one\"}\n\n", std::string(2000, 'x') + "\n"};
        if (whole)
            pieces.push_back("data: [DONE]\n\n");
        response.set_chunked_content_provider("text/event-stream", [gate = gate, pieces, how](size_t, httplib::DataSink& sink) {
            for (const std::string& piece : pieces) {
                if (!sink.write(piece.data(), piece.size()))
                    return false;
            }
            if (how == "cut")
                return false;  // the connection closes without the body's last chunk
            if (how == "hold")
                gate->wait(1);
            sink.done();
            return true;
        });
    });
    server.get("/refused", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("data: {\"error\":\"the model is not loaded\"}\n", "text/event-stream");
    });
    server.start();

    // How this side reads: to the body's end, or up to the reply's end marker and then stops
    // reading (closing the connection), or the user presses Stop at the end marker or before it.
    enum class Reader { toTheEnd, closesAtMarker, stopsAtMarker, stopsMidReply };
    struct Case {
        const char* name;
        QString path;
        Reader reader;
        QString outcome;
    };
    const QList<Case> cases{
        {"the server ends the body after the end marker", u"/reply/whole/end"_s, Reader::toTheEnd, u"HTTP 200"_s},
        {"the server cuts the connection after the end marker", u"/reply/whole/cut"_s, Reader::toTheEnd, u"HTTP 200"_s},
        {"this side closes after the end marker", u"/reply/whole/hold"_s, Reader::closesAtMarker, u"HTTP 200"_s},
        {"the user stops just as the end marker arrives", u"/reply/whole/hold"_s, Reader::stopsAtMarker, u"HTTP 200"_s},
        {"the user stops in the middle of the reply", u"/reply/part/hold"_s, Reader::stopsMidReply,
         u"Stopped by Lumaret"_s},
        {"the connection breaks in the middle of the reply", u"/reply/part/cut"_s, Reader::toTheEnd,
         u"Failed: The network connection was lost."_s},
        {"the server answers with an error status", u"/refused"_s, Reader::toTheEnd, u"HTTP 500"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ledger.clear();
        std::stop_source user;
        HttpRequest request = get(c.path);
        request.endOfReply = [](QByteArrayView line) { return line == "data: [DONE]"; };
        StreamedResponse streamed = session()->stream(request, user.get_token());
        try {
            while (const std::optional<QByteArray> line = streamed.lines.next()) {
                if (*line == "data: [DONE]" && c.reader == Reader::closesAtMarker)
                    streamed.lines.cancel();
                if (*line == "data: [DONE]" && c.reader == Reader::stopsAtMarker)
                    user.request_stop();
                if (line->startsWith("xx") && c.reader == Reader::stopsMidReply)
                    user.request_stop();
            }
        } catch (const CancelledError&) {
            EXPECT_NE(c.reader, Reader::toTheEnd);
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.kind(), NetworkError::Kind::connectionLost);
        }
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return entries().size() == 1; }));
        EXPECT_EQ(labels(), QStringList{c.outcome});
        EXPECT_GT(entries().constFirst().bytesReceived, 0);
    }
}

TEST_F(EgressSessionTest, RedirectIsFollowedByHandWithOneEntryPerHop)
{
    server.get("/start", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final"); });
    server.get("/final", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("landed", "text/plain");
    });
    server.get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    server.start();
    const auto egress = session();

    const HttpResponse response = egress->send(get(u"/start"_s));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "landed");
    EXPECT_EQ(response.url.path(), u"/final"_s);
    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(labels(), (QStringList{u"HTTP 302"_s, u"HTTP 200"_s}));
    EXPECT_EQ(recorded[0].host, u"127.0.0.1"_s);
    EXPECT_GT(recorded[0].bytesReceived, 0);

    ledger.clear();
    EXPECT_EQ(errorKind([&] { egress->send(get(u"/loop"_s)); }), NetworkError::Kind::tooManyRedirects);
    const QStringList loop = labels();
    ASSERT_EQ(loop.size(), EgressSession::maximumRedirects + 1);
    EXPECT_EQ(loop.last(), u"Failed: The server redirected the request too many times."_s);
}

TEST_F(EgressSessionTest, RedirectsChangeTheMethodAsHttpDefines)
{
    server.post(R"(/r/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect("/landing", std::stoi(request.matches[1]));
    });
    const auto landing = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + " " + request.body + " " + request.get_header_value("Content-Type"),
                             "text/plain");
    };
    server.get("/landing", landing);
    server.post("/landing", landing);
    server.start();

    const struct {
        int status;
        QByteArray landedWith;
    } cases[] = {
        {301, "GET  "},
        {302, "GET  "},
        {303, "GET  "},
        {307, "POST {\"q\":1} application/json"},
        {308, "POST {\"q\":1} application/json"},
    };
    for (const auto& c : cases) {
        HttpRequest request = get(u"/r/%1"_s.arg(c.status));
        request.method = "POST";
        request.headers.set("Content-Type", "application/json");
        request.body = R"({"q":1})";
        EXPECT_EQ(session()->send(request).body, c.landedWith) << c.status;
    }
}

TEST_F(EgressSessionTest, CredentialsStayBehindOnARedirectToAnotherOrigin)
{
    other.get("/land", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "text/plain");
    });
    other.start();
    const std::string elsewhere = other.baseUrl().toString().toStdString() + "/land";
    server.get("/away", [elsewhere](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(elsewhere);
    });
    server.get("/same", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/land"); });
    server.get("/land", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "text/plain");
    });
    server.start();

    const auto withCredentials = [this](const QString& path) {
        HttpRequest request = get(path);
        request.headers.set("Authorization", "Bearer sk-secret");
        request.headers.set("X-Subscription-Token", "token");
        request.headers.set("X-ZR-Client", "lumaret");
        request.headers.set("X-Api-Key", "key-secret");
        request.headers.set("Cookie", "session=1");
        request.headers.set("Accept", "application/json");
        return request;
    };
    const auto egress = session();
    egress->send(withCredentials(u"/away"_s));
    egress->send(withCredentials(u"/same"_s));

    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return other.requests().size() == 1 && server.requests().size() == 3; }));
    const auto atOther = other.requests()[0];
    EXPECT_EQ(atOther.header("Authorization"), "");
    EXPECT_EQ(atOther.header("X-Subscription-Token"), "");
    // Every header set for the first origin stays behind, whatever its name; those that describe
    // the request go on.
    EXPECT_EQ(atOther.header("X-ZR-Client"), "");
    EXPECT_EQ(atOther.header("X-Api-Key"), "");
    EXPECT_EQ(atOther.header("Cookie"), "");
    EXPECT_EQ(atOther.header("Accept"), "application/json");

    const auto sameOrigin = server.requests();
    const auto landed =
        std::find_if(sameOrigin.begin(), sameOrigin.end(), [](const auto& r) { return r.path == "/land"; });
    ASSERT_NE(landed, sameOrigin.end());
    EXPECT_EQ(landed->header("Authorization"), "Bearer sk-secret");
    EXPECT_EQ(landed->header("X-Subscription-Token"), "token");
    EXPECT_EQ(landed->header("X-Api-Key"), "key-secret");
}

TEST_F(EgressSessionTest, RefusedRequestIsOneBlockedEntryAndSendsNothing)
{
    server.get("/.*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    server.start();
    // The public name is pinned to the loopback server: were the gate to let it through, the server
    // would see the request.
    const QStringList pinned{pin(u"api.example.com"_s, u"127.0.0.1"_s)};
    const struct {
        SensitiveDataSet carrying;
        QString url;
        QString reason;
    } cases[] = {
        {memory, u"http://api.example.com:%1/v1/chat"_s, u"api.example.com"_s + offNetwork},
        {{}, u"ftp://127.0.0.1:%1/file"_s, u"ftp is not a web address"_s},
        {{}, u"http:///nothing"_s, u"a request with no host"_s},
    };
    for (const auto& c : cases) {
        ledger.clear();
        HttpRequest request;
        request.url = QUrl(c.url.arg(server.port()));
        try {
            session(c.carrying, nullptr, pinned)->send(request);
            ADD_FAILURE() << "sent " << qPrintable(c.url);
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.kind(), NetworkError::Kind::egressRefused);
            EXPECT_EQ(error.reason(), c.reason);
        }
        const auto recorded = entries();
        ASSERT_EQ(recorded.size(), 1) << qPrintable(c.url);
        EXPECT_EQ(recorded[0].outcome.label(), u"Blocked: Lumaret did not send this request: "_s + c.reason + u'.');
        EXPECT_EQ(recorded[0].bytesSent, 0);
        EXPECT_EQ(recorded[0].bytesReceived, 0);
    }
    EXPECT_TRUE(server.requests().empty());

    // The same public name goes in a session that carries nothing.
    HttpRequest request;
    request.url = QUrl(u"http://api.example.com:%1/v1/models"_s.arg(server.port()));
    EXPECT_EQ(session({}, nullptr, pinned)->send(request).statusCode, 200);
}

TEST_F(EgressSessionTest, RedirectOffTheNetworkIsRefusedWhenCarryingPersonalData)
{
    const std::string target = u"http://api.example.com:%1/final"_s.arg(server.port()).toStdString();
    server.get(
        "/start", [target](const httplib::Request&, httplib::Response& response) { response.set_redirect(target); });
    server.get("/final", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    server.start();

    const auto egress = session(memory, nullptr, {pin(u"api.example.com"_s, u"127.0.0.1"_s)});
    EXPECT_EQ(errorKind([&] { egress->send(get(u"/start"_s)); }), NetworkError::Kind::egressRefused);

    const auto recorded = entries();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].outcome.label(), u"HTTP 302"_s);
    EXPECT_EQ(recorded[1].host, u"api.example.com"_s);
    EXPECT_EQ(recorded[1].outcome.label(),
              u"Blocked: Lumaret did not send this request: api.example.com"_s + offNetwork + u'.');
    EXPECT_EQ(recorded[1].bytesSent, 0);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.requests().size() == 1; }));
    EXPECT_EQ(server.requests()[0].path, "/start");
}

TEST_F(EgressSessionTest, TheConnectedAddressIsCheckedWhenCarryingPersonalData)
{
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();
    // A public address reserved for documentation that is not on this computer's own subnets (a
    // network may number itself from these ranges). The ".local" names pass the gate by name; only
    // the address they resolve to tells them apart.
    const auto subnets = PrivateNetworkAddress::localSubnets();
    QString outside;
    for (const QString& candidate : {u"203.0.113.10"_s, u"198.51.100.10"_s, u"192.0.2.10"_s}) {
        if (!PrivateNetworkAddress::isOnLocalNetwork(candidate, subnets)) {
            outside = candidate;
            break;
        }
    }
    if (outside.isEmpty())
        GTEST_SKIP() << "every documentation range is a subnet of this computer";
    const QStringList pinned{pin(u"printer.local"_s, outside), pin(u"studio.local"_s, outside + u",127.0.0.1"_s)};
    const auto egress = session(memory, nullptr, pinned);

    // Generous: a refusal comes before any connection, and a busy machine must not turn it into a
    // time-out (an address wrongly let through would still end in a failure, only later).
    HttpRequest request = get(u"/v1/models"_s, QUrl(u"http://printer.local:%1"_s.arg(server.port())));
    request.timeout = 5s;
    try {
        egress->send(request);
        ADD_FAILURE() << "sent to a public address";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::egressRefused);
        EXPECT_EQ(error.reason(), u"printer.local"_s + offNetwork);
    }
    ASSERT_EQ(entries().size(), 1);
    EXPECT_TRUE(labels()[0].startsWith(u"Blocked: "_s));
    EXPECT_EQ(entries()[0].bytesSent, 0);

    // A name with a public and a loopback address connects to the loopback one only.
    request.url = QUrl(u"http://studio.local:%1/v1/models"_s.arg(server.port()));
    EXPECT_EQ(egress->send(request).statusCode, 200);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.requests().size() == 1; }));
}

TEST_F(EgressSessionTest, IdleTimeoutEndsAStalledBodyButNotASlowSteadyOne)
{
    server.get("/stalled", [this](const httplib::Request&, httplib::Response& response) {
        respondPaced(response, gate, {"data: one\n", "data: never\n"});
    });
    // Each case paces its body with a gate of its own, handed to the server's thread under a lock.
    struct SteadyGate {
        std::mutex mutex;
        std::shared_ptr<Gate> current = std::make_shared<Gate>();
        std::shared_ptr<Gate> get()
        {
            const std::lock_guard lock(mutex);
            return current;
        }
        void renew()
        {
            const std::lock_guard lock(mutex);
            current = std::make_shared<Gate>();
        }
    };
    const auto steady = std::make_shared<SteadyGate>();
    server.get("/steady", [steady](const httplib::Request&, httplib::Response& response) {
        respondPaced(response, steady->get(), {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n"}, "application/x-ndjson");
    });
    server.start();

    {
        ManualClock clock;
        HttpRequest request = get(u"/stalled"_s);
        request.timeout = 300ms;
        StreamedResponse streamed = session({}, &clock)->stream(request);
        ASSERT_EQ(streamed.lines.next(), QByteArray("data: one"));
        clock.advance(400ms);
        try {
            streamed.lines.next();
            ADD_FAILURE() << "a stalled body did not time out";
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.kind(), NetworkError::Kind::timedOut);
        }
        EXPECT_EQ(labels(), QStringList{u"Failed: The request timed out."_s});
    }

    // Six lines 200 ms apart: 1.2 s in all, never 300 ms without a byte. A deadline bounds the whole.
    const struct {
        std::optional<std::chrono::milliseconds> deadline;
        int linesRead;
        bool timesOut;
    } cases[] = {{std::nullopt, 6, false}, {700ms, 4, true}};
    for (const auto& c : cases) {
        const std::shared_ptr<Gate> steadyGate = steady->get();
        ManualClock clock;
        HttpRequest request = get(u"/steady"_s);
        request.timeout = 300ms;
        request.deadline = c.deadline;
        StreamedResponse streamed = session({}, &clock)->stream(request);
        int read = 0;
        bool timedOut = false;
        try {
            while (streamed.lines.next()) {
                ++read;
                clock.advance(200ms);
                steadyGate->allow();
            }
        } catch (const NetworkError& error) {
            timedOut = error.kind() == NetworkError::Kind::timedOut;
        }
        EXPECT_EQ(timedOut, c.timesOut);
        EXPECT_EQ(read, c.linesRead);
        steady->renew();
        steadyGate->allow(1 << 20);
    }
}

// Another computer of the network that goes quiet is watched by the kernel's probes, which a
// computer asleep leaves unanswered and one that is awake answers however slow its server: its reply
// goes on after minutes of silence. A server on this computer keeps the idle timeout and no probes.
TEST_F(EgressSessionTest, AnotherComputerOfTheNetworkIsProbedWhileSilentAndNotCutByTheIdleTimeout)
{
    const auto clientPort = std::make_shared<std::atomic<int>>(0);
    const auto hereGate = std::make_shared<Gate>();
    const auto serve = [clientPort](std::shared_ptr<Gate> paced) {
        return [clientPort, paced](const httplib::Request& request, httplib::Response& response) {
            clientPort->store(request.remote_port);
            respondPaced(response, paced, {"{\"n\":1}\n", "{\"n\":2}\n", "{\"n\":3}\n"}, "application/x-ndjson");
        };
    };
    server.get("/network", serve(gate));
    server.get("/here", serve(hereGate));
    server.start();
    const struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->allow(1 << 20); }
    } openAtEnd{hereGate};

    using Watch = CurlTransfer::PeerWatch;
    const int silenceMs = int(std::chrono::milliseconds(Watch::silence()).count());
    const struct {
        const char* name;
        QString path;
        bool anotherComputer;
        std::vector<int> expected;  // SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT, TCP_USER_TIMEOUT
    } cases[] = {
        {"another computer", u"/network"_s, true,
         {1, int(Watch::idle.count()), int(Watch::interval.count()), Watch::probes, silenceMs}},
        {"this computer", u"/here"_s, false, {0}},
    };
    // A computer that went to sleep is told within about 15 s of its last byte.
    EXPECT_LE(Watch::silence(), 15s);
    for (const auto& c : cases) {
        EgressSession::Options options;
        options.ledger = &ledger;
        ManualClock clock;
        options.clock = &clock;
        options.loopbackIsAnotherComputer = c.anotherComputer;
        HttpRequest request = get(c.path);
        request.timeout = 120s;
        StreamedResponse streamed =
            AppNetwork::makeSession(EgressFeature::aiModel, {}, std::move(options))->stream(request);
        ASSERT_EQ(streamed.lines.next(), QByteArray("{\"n\":1}")) << c.name;

        // The server holds its next line: the transfer waits on its connection now.
        const int client = clientSocketBoundTo(clientPort->load());
        ASSERT_GE(client, 0) << c.name;
        const struct {
            int level;
            int option;
        } options_[] = {{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE}, {IPPROTO_TCP, TCP_KEEPINTVL},
                        {IPPROTO_TCP, TCP_KEEPCNT}, {IPPROTO_TCP, TCP_USER_TIMEOUT}};
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(socketOption(client, options_[i].level, options_[i].option), c.expected[i]) << c.name << " " << i;

        // Ten minutes without a byte.
        clock.advance(10min);
        if (c.anotherComputer) {
            gate->allow(2);
            EXPECT_EQ(streamed.lines.next(), QByteArray("{\"n\":2}"));
            EXPECT_EQ(streamed.lines.next(), QByteArray("{\"n\":3}"));
            EXPECT_EQ(streamed.lines.next(), std::nullopt);
        } else {
            EXPECT_EQ(errorKind([&] { streamed.lines.next(); }), NetworkError::Kind::timedOut);
        }
    }
    EXPECT_EQ(labels(), (QStringList{u"HTTP 200"_s, u"Failed: The request timed out."_s}));
}

// What a failed read or write of a standing connection means: the kernel gave up on an other end
// that stopped answering (its probes or data unanswered; an ICMP error it met stands in for
// ETIMEDOUT), or the other end broke the connection off.
TEST(CurlTransferTest, AConnectionWhoseOtherEndStoppedAnsweringTimedOut)
{
    using Kind = NetworkError::Kind;
    const struct {
        const char* name;
        CURLcode code;
        long osError;
        Kind kind;
    } cases[] = {
        {"probes unanswered, reading", CURLE_RECV_ERROR, ETIMEDOUT, Kind::timedOut},
        {"data unacknowledged, writing", CURLE_SEND_ERROR, ETIMEDOUT, Kind::timedOut},
        {"no route left to it", CURLE_RECV_ERROR, EHOSTUNREACH, Kind::timedOut},
        {"this computer's network gone", CURLE_RECV_ERROR, ENETUNREACH, Kind::timedOut},
        {"reset by the other end", CURLE_RECV_ERROR, ECONNRESET, Kind::connectionLost},
        {"closed before the body ended", CURLE_PARTIAL_FILE, 0, Kind::connectionLost},
        // A connect keeps its own words: a computer that never answered, or one that refused.
        {"connect timed out", CURLE_COULDNT_CONNECT, ETIMEDOUT, Kind::hostUnreachable},
        {"connect refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, Kind::cannotConnectToHost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurlTransfer::failure(c.code, c.osError).kind(), c.kind) << c.name;
}

TEST_F(EgressSessionTest, BodyPastTheLimitEndsTheTransfer)
{
    server.get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(10'000, 'x'), "text/plain");
    });
    server.start();
    HttpRequest request = get(u"/big"_s);
    request.maxResponseBytes = 4096;
    EXPECT_EQ(errorKind([&] { session()->send(request); }), NetworkError::Kind::responseTooLarge);
    EXPECT_EQ(labels(), QStringList{u"Failed: The response was larger than allowed."_s});

    request.maxResponseBytes = 10'000;
    EXPECT_EQ(session()->send(request).body.size(), 10'000);
}

TEST_F(EgressSessionTest, TheBodyOfAFailureIsReadOnlyToItsCut)
{
    // 10 MB without a line feed: were it read whole, the line reader would hold all of it.
    // Held by the handler itself: the server outlives this test's body, and its thread may still be
    // sending when the client has read to its cut.
    const auto huge = std::make_shared<const std::string>(10'000'000, 'x');
    server.get("/fails", [huge](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content(*huge, "text/plain");
    });
    server.get("/works", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(100'000, 'y'), "text/plain");
    });
    server.start();
    constexpr qint64 cut = 65'536;
    // What one read of the transfer may bring past the cut, and a response head: the bytes read
    // stay within a few hundred KB.
    constexpr qint64 mostReceived = cut + 64 * 1024 + 1024;

    HttpRequest request = get(u"/fails"_s);
    request.maxErrorBodyBytes = cut;
    StreamedResponse streamed = session()->stream(request);
    EXPECT_EQ(streamed.statusCode, 500);
    QList<QByteArray> lines;
    while (auto line = streamed.lines.next())
        lines.append(*line);
    EXPECT_EQ(lines, QList<QByteArray>{QByteArray(cut, 'x')});

    const HttpResponse whole = session()->send(request);
    EXPECT_EQ(whole.statusCode, 500);
    EXPECT_EQ(whole.body, QByteArray(cut, 'x'));

    // A success is read whole.
    HttpRequest works = get(u"/works"_s);
    works.maxErrorBodyBytes = cut;
    EXPECT_EQ(session()->send(works).body.size(), 100'000);

    EXPECT_EQ(labels(), (QStringList{u"HTTP 500"_s, u"HTTP 500"_s, u"HTTP 200"_s}));
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(entries()[i].bytesReceived, mostReceived) << i;
}

TEST_F(EgressSessionTest, AStreamedLinePastItsMaximumEndsTheTransfer)
{
    const auto huge = std::make_shared<const std::string>(10'000'000, 'x');  // held by the handler, as above
    server.get("/line", [huge](const httplib::Request&, httplib::Response& response) {
        response.set_content("first\n" + *huge, "application/x-ndjson");
    });
    server.start();

    HttpRequest request = get(u"/line"_s);
    request.maxLineBytes = 65'536;
    StreamedResponse streamed = session()->stream(request);
    EXPECT_EQ(streamed.lines.next(), QByteArray("first"));
    EXPECT_EQ(errorKind([&] { streamed.lines.next(); }), NetworkError::Kind::lineTooLong);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return entries().size() == 1; }));
    EXPECT_EQ(labels(), QStringList{u"Failed: The server sent a line longer than allowed."_s});
    EXPECT_LT(entries()[0].bytesReceived, 65'536 + 64 * 1024 + 1024);
}

TEST_F(EgressSessionTest, ARedirectThatCarriesAUserNameIsNotFollowed)
{
    server.get("/start", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/land");
    });
    server.get("/relative", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/land");
    });
    server.get("/land", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("Authorization"), "text/plain");
    });
    server.start();
    const auto egress = session();

    try {
        egress->send(get(u"/start"_s));
        ADD_FAILURE() << "the redirect was followed";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::egressRefused);
        EXPECT_EQ(error.reason(), u"a redirect to an address with a user name or password"_s);
    }
    EXPECT_EQ(labels(), (QStringList{u"HTTP 302"_s, u"Blocked: Lumaret did not send this request: a redirect to an "
                                                     u"address with a user name or password."_s}));
    EXPECT_EQ(entries()[1].bytesSent, 0);

    // The user's own credentials in the address a request was made to stay with that origin when it
    // redirects to another path of its own.
    HttpRequest own;
    own.url = QUrl(u"http://me:pw@127.0.0.1:%1/relative"_s.arg(server.port()));
    const HttpResponse landed = egress->send(own);
    EXPECT_EQ(landed.statusCode, 200);
    EXPECT_EQ(landed.body, "Basic " + QByteArray("me:pw").toBase64());

    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.requests().size() == 3; }));
    for (const auto& seen : server.requests())
        EXPECT_NE(seen.header("Authorization"), "Basic " + QByteArray("user:secret").toBase64().toStdString());
}

TEST_F(EgressSessionTest, HostsAreRecordedAndNamedAsTheAddressWroteThem)
{
    server.get("/start", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(u"http://Studio.Example.Local:%1/final"_s.arg(server.port()).toStdString());
    });
    server.get("/again", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final"); });
    server.get("/final", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("x", "text/plain");
    });
    server.start();
    const QStringList pinned{pin(u"studio.example.local"_s, u"127.0.0.1"_s), pin(u"api.example.com"_s, u"127.0.0.1"_s)};

    const auto written = [this](const QString& address) {
        HttpRequest request;
        request.addressAsWritten = address.arg(server.port());
        request.url = QUrl(request.addressAsWritten);
        return request;
    };
    // A redirect's Location names the next host; a relative one keeps the host as written.
    session({}, nullptr, pinned)->send(written(u"http://LocalHost:%1/start"_s));
    session({}, nullptr, pinned)->send(written(u"http://Studio.Example.Local:%1/again"_s));
    QStringList hosts;
    for (const auto& e : entries())
        hosts.append(e.host);
    EXPECT_EQ(hosts, (QStringList{u"LocalHost"_s, u"Studio.Example.Local"_s, u"Studio.Example.Local"_s,
                                  u"Studio.Example.Local"_s}));

    // A refusal names the host as written; an address that names another host is not believed.
    const struct {
        QString written;
        QString url;
        QString named;
    } cases[] = {
        {u"https://API.Example.com:%1/v1"_s, u"https://api.example.com:%1/v1"_s, u"API.Example.com"_s},
        {u"https://Other.Example.net/v1"_s, u"https://api.example.com:%1/v1"_s, u"api.example.com"_s},
    };
    for (const auto& c : cases) {
        ledger.clear();
        HttpRequest request;
        request.addressAsWritten = c.written.arg(server.port());
        request.url = QUrl(c.url.arg(server.port()));
        try {
            session(memory, nullptr, pinned)->send(request);
            ADD_FAILURE() << "sent " << qPrintable(c.url);
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.reason(), c.named + offNetwork);
        }
        ASSERT_EQ(entries().size(), 1);
        EXPECT_EQ(entries()[0].host, c.named);
    }
}

TEST_F(EgressSessionTest, NothingOfOneRequestIsKeptForTheNext)
{
    // Requests of one thread share libcurl's machinery, but neither a connection (it would skip the
    // address checks made at connect time) nor a pinned name answer.
    // The handler's state outlives the test body: a request that arrives late (after a failed
    // expectation) must not touch a finished stack frame.
    struct Seen {
        std::mutex mutex;
        std::vector<int> clientPorts;
    };
    const auto seen = std::make_shared<Seen>();
    std::mutex& mutex = seen->mutex;
    std::vector<int>& clientPorts = seen->clientPorts;
    server.get("/where", [seen](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(seen->mutex);
        seen->clientPorts.push_back(request.remote_port);
        response.set_content("here", "text/plain");
    });
    server.start();

    const auto egress = session();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(egress->send(get(u"/where"_s)).body, "here");
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(clientPorts.size(), 3u);
        EXPECT_NE(clientPorts[0], clientPorts[1]);
        EXPECT_NE(clientPorts[1], clientPorts[2]);
    }

    HttpRequest pinned;
    pinned.url = QUrl(u"http://pinned.invalid:%1/where"_s.arg(server.port()));
    pinned.timeout = 5s;
    EXPECT_EQ(session({}, nullptr, {pin(u"pinned.invalid"_s, u"127.0.0.1"_s)})->send(pinned).statusCode, 200);
    EXPECT_EQ(errorKind([&] { session()->send(pinned); }), NetworkError::Kind::cannotFindHost);
}

TEST_F(EgressSessionTest, ConnectionRefusedIsReportedAsSuch)
{
    server.start();
    const QUrl closed = server.baseUrl();
    server.stop();
    HttpRequest request;
    request.url = closed.resolved(QUrl(u"/v1/models"_s));
    EXPECT_EQ(errorKind([&] { session()->send(request); }), NetworkError::Kind::cannotConnectToHost);
    EXPECT_EQ(labels(), QStringList{u"Failed: Could not connect to the server."_s});
}

TEST_F(EgressSessionTest, AComputerThatNeverAnswersIsToldFromOneThatRefuses)
{
    server.start();
    const int closedPort = server.port();
    server.stop();
    TestSupport::SilentLoopbackPort silent;
    ManualClock stoppedClock;  // only the transfer's own connect timer can end the wait
    const QString refused = u"Failed: Could not connect to the server."_s;
    const QString silence = u"Failed: The server's computer did not respond."_s;
    const struct {
        const char* name;
        QString url;
        QStringList pinned;
        SensitiveDataSet carrying;
        Clock* clock;
        NetworkError::Kind kind;
        QString label;
    } cases[] = {
        {"nothing listens", u"http://127.0.0.1:%1/v1/models"_s.arg(closedPort), {}, {}, nullptr,
         NetworkError::Kind::cannotConnectToHost, refused},
        // The kernel has no route for a connection to a multicast address: the same answer as for a
        // computer whose network is not there.
        {"no route", u"http://asleep.local:11434/v1/models"_s, {u"asleep.local:11434:224.0.0.1"_s}, {}, nullptr,
         NetworkError::Kind::hostUnreachable, silence},
        {"connect timed out", u"http://127.0.0.1:%1/v1/models"_s.arg(silent.port()), {}, {}, &stoppedClock,
         NetworkError::Kind::hostUnreachable, silence},
        {"connect timed out, the request's own clock", u"http://127.0.0.1:%1/v1/models"_s.arg(silent.port()), {},
         {}, nullptr, NetworkError::Kind::hostUnreachable, silence},
        // The address is still judged before any connect: one off the local network is refused for a
        // request that carries personal data.
        {"no route, personal data", u"http://asleep.local:11434/v1/models"_s, {u"asleep.local:11434:224.0.0.1"_s},
         memory, nullptr, NetworkError::Kind::egressRefused, {}},
    };
    for (const auto& c : cases) {
        ledger.clear();
        HttpRequest request;
        request.url = QUrl(c.url);
        request.timeout = 200ms;
        EXPECT_EQ(errorKind([&] { session(c.carrying, c.clock, c.pinned)->send(request); }), c.kind) << c.name;
        const QStringList seen = labels();
        ASSERT_EQ(seen.size(), 1) << c.name;
        if (!c.label.isEmpty())
            EXPECT_EQ(seen.front(), c.label) << c.name;
        else
            EXPECT_TRUE(seen.front().startsWith(u"Blocked: "_s)) << c.name << " " << seen.front().toStdString();
    }
}

// A ".local" name is connected to by the address the mDNS lookup found, under its own name; the
// system's lookup is used only where no daemon answered, and the address checks still run.
TEST_F(EgressSessionTest, ALocalNameIsReachedAtTheAddressItsLookupFound)
{
    struct Seen {
        std::mutex mutex;
        QStringList hosts;
    };
    const auto seen = std::make_shared<Seen>();
    server.get("/v1/models", [seen](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(seen->mutex);
        seen->hosts.append(QString::fromStdString(request.get_header_value("Host")));
        response.set_content("{}", "application/json");
    });
    server.start();
    const QString outside = u"203.0.113.10"_s;  // a documentation address, never this computer's
    using Kind = LocalNameLookup::Answer::Kind;
    const QString notFound = u"Failed: A server with that name could not be found."_s;
    const QString noLookup = u"Failed: This computer can't look up “.local” names."_s;
    const struct {
        const char* name;
        std::optional<LocalNameLookup::Answer> answer;  // none: no lookup installed
        SensitiveDataSet carrying;
        bool refuseLoopback;
        std::optional<NetworkError::Kind> failure;
        QString label;  // the ledger's label for a failure; empty: "Blocked: …"
    } cases[] = {
        {"found", LocalNameLookup::Answer{Kind::found, {u"127.0.0.1"_s}}, {}, false, {}, {}},
        {"found, personal data", LocalNameLookup::Answer{Kind::found, {u"127.0.0.1"_s}}, memory, false, {}, {}},
        // Of a public and a loopback address, a request with personal data connects to the loopback one.
        {"found with a public address too", LocalNameLookup::Answer{Kind::found, {outside, u"127.0.0.1"_s}}, memory,
         false, {}, {}},
        {"found only a public address", LocalNameLookup::Answer{Kind::found, {outside}}, memory, false,
         NetworkError::Kind::egressRefused, {}},
        {"found an address the request refuses", LocalNameLookup::Answer{Kind::found, {u"127.0.0.1"_s}}, {}, true,
         NetworkError::Kind::egressRefused, {}},
        {"the daemon knows no such host", LocalNameLookup::Answer{Kind::notFound, {}}, {}, false,
         NetworkError::Kind::cannotFindHost, notFound},
        {"no daemon answered", LocalNameLookup::Answer{Kind::unavailable, {}}, {}, false,
         NetworkError::Kind::cannotLookUpLocalNames, noLookup},
        {"no lookup", std::nullopt, {}, false, NetworkError::Kind::cannotLookUpLocalNames, noLookup},
    };
    const QString host = u"lumaret-studio-4f2c.local"_s;
    for (const auto& c : cases) {
        ledger.clear();
        {
            const std::lock_guard lock(seen->mutex);
            seen->hosts.clear();
        }
        auto asked = std::make_shared<QStringList>();
        EgressSession::Options options;
        options.ledger = &ledger;
        if (c.answer) {
            options.localNameResolver = [asked, answer = *c.answer](const QString& name,
                                                                    std::chrono::milliseconds limit, std::stop_token) {
                // The lookup waits no longer than the request itself may.
                asked->append(limit > 0ms && limit <= 5s ? name : u"waits too long"_s);
                return answer;
            };
        }
        const auto egress = AppNetwork::makeSession(EgressFeature::aiModel, c.carrying, std::move(options));
        HttpRequest request;
        request.url = QUrl(u"http://%1:%2/v1/models"_s.arg(host).arg(server.port()));
        request.timeout = 5s;
        if (c.refuseLoopback)
            request.refuseAddress = [](const QString& address) { return address == u"127.0.0.1"_s; };
        if (!c.failure) {
            EXPECT_EQ(egress->send(request).statusCode, 200) << c.name;
            const std::lock_guard lock(seen->mutex);
            EXPECT_EQ(seen->hosts, QStringList{u"%1:%2"_s.arg(host).arg(server.port())}) << c.name;
        } else {
            EXPECT_EQ(errorKind([&] { egress->send(request); }), *c.failure) << c.name;
            const std::lock_guard lock(seen->mutex);
            EXPECT_TRUE(seen->hosts.isEmpty()) << c.name;
        }
        if (c.answer) {
            EXPECT_EQ(*asked, QStringList{host}) << c.name;
        }
        const QStringList shown = labels();
        ASSERT_EQ(shown.size(), 1) << c.name;
        EXPECT_EQ(entries().front().host, host) << c.name;
        if (c.failure && !c.label.isEmpty()) {
            EXPECT_EQ(shown.front(), c.label) << c.name;
        } else if (c.failure) {
            EXPECT_TRUE(shown.front().startsWith(u"Blocked: "_s)) << c.name << " " << shown.front().toStdString();
        }
    }

    // A name the session already has a fixed answer for, and an address, are not looked up.
    auto asked = std::make_shared<QStringList>();
    EgressSession::Options options;
    options.ledger = &ledger;
    options.pinnedAddresses = {pin(host, u"127.0.0.1"_s)};
    options.localNameResolver = [asked](const QString& name, std::chrono::milliseconds, std::stop_token) {
        asked->append(name);
        return LocalNameLookup::Answer{Kind::notFound, {}};
    };
    const auto pinnedSession = AppNetwork::makeSession(EgressFeature::aiModel, {}, std::move(options));
    EXPECT_EQ(pinnedSession->send(get(u"/v1/models"_s, QUrl(u"http://%1:%2"_s.arg(host).arg(server.port()))))
                  .statusCode,
              200);
    EXPECT_EQ(pinnedSession->send(get(u"/v1/models"_s)).statusCode, 200);
    EXPECT_TRUE(asked->isEmpty());
}

// A computer named in other letters than ASCII is looked up, and recorded in the ledger, in those
// letters however its address writes it; the ledger still counts it as a computer of the network.
TEST_F(EgressSessionTest, AComputerNamedInOtherLettersIsLookedUpAndRecordedInThoseLetters)
{
    server.get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();
    const QString letters = u"b\u00fcr\u00f6-pc.local"_s;
    for (const QString& written : {u"http://b\u00fcr\u00f6-pc.local:%1/v1"_s, u"http://B\u00fcr\u00f6-PC.local:%1/v1"_s,
                                   u"http://xn--br-pc-kua4b.local:%1/v1"_s}) {
        const QString address = written.arg(server.port());
        SCOPED_TRACE(address.toStdString());
        ledger.clear();
        auto asked = std::make_shared<QStringList>();
        EgressSession::Options options;
        options.ledger = &ledger;
        options.localNameResolver = [asked](const QString& name, std::chrono::milliseconds, std::stop_token) {
            asked->append(name);
            return LocalNameLookup::Answer{LocalNameLookup::Answer::Kind::found, {u"127.0.0.1"_s}};
        };
        const auto egress = AppNetwork::makeSession(EgressFeature::aiModel, memory, std::move(options));
        HttpRequest request;
        request.url = QUrl(address + u"/models"_s);
        request.addressAsWritten = address;
        EXPECT_EQ(egress->send(request).statusCode, 200);
        ASSERT_EQ(asked->size(), 1);
        EXPECT_EQ(asked->front().toLower(), letters);
        ASSERT_EQ(entries().size(), 1);
        EXPECT_EQ(entries().front().host, letters);
        EXPECT_EQ(EgressGate::networkPlace(entries().front().host), NetworkPlace::yourNetwork);
    }
}

TEST_F(EgressSessionTest, AStopEndsALocalNameLookupThatIsStillWaiting)
{
    struct Waiting {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool entered = false;
    };
    const auto waiting = std::make_shared<Waiting>();
    EgressSession::Options options;
    options.ledger = &ledger;
    options.localNameResolver = [waiting](const QString&, std::chrono::milliseconds, std::stop_token stop) {
        std::unique_lock lock(waiting->mutex);
        waiting->entered = true;
        waiting->changed.notify_all();
        waiting->changed.wait(lock, stop, [] { return false; });
        return LocalNameLookup::Answer{LocalNameLookup::Answer::Kind::unavailable, {}};
    };
    const auto egress = AppNetwork::makeSession(EgressFeature::aiModel, {}, std::move(options));
    std::stop_source stop;
    std::exception_ptr ended;
    std::thread request([&] {
        try {
            egress->send(get(u"/v1/models"_s, QUrl(u"http://asleep.local:11434"_s)), stop.get_token());
        } catch (...) {
            ended = std::current_exception();
        }
    });
    {
        std::unique_lock lock(waiting->mutex);
        waiting->changed.wait(lock, [&] { return waiting->entered; });
    }
    stop.request_stop();
    request.join();
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(ended), CancelledError);
}

TEST(LocalNameLookupTest, CurlIsToldEveryUsableAddressAndTheInterfaceOfALinkLocalOne)
{
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const struct {
        QStringList addresses;
        QString entry;
        unsigned interfaceIndex;
    } cases[] = {
        {{u"192.168.1.20"_s}, u"box.local:11434:192.168.1.20"_s, 0},
        {{u"fd00:213::7"_s, u"192.168.1.20"_s}, u"box.local:11434:[fd00:213::7],192.168.1.20"_s, 0},
        {{u"fe80::7%lo"_s}, u"box.local:11434:[fe80::7]"_s, loopback},
        {{u"fe80::7%%1"_s.arg(loopback)}, u"box.local:11434:[fe80::7]"_s, loopback},
        // One transfer reaches link-local addresses through one interface; one without a known
        // interface cannot be reached at all.
        {{u"fe80::7%lo"_s, u"fe80::8%lumaret-none0"_s, u"fe80::9"_s, u"10.0.0.2"_s},
         u"box.local:11434:[fe80::7],10.0.0.2"_s, loopback},
        {{u"fe80::9"_s, u"studio.example"_s, u"10.0.0.2:80"_s}, QString(), 0},
    };
    for (const auto& c : cases) {
        const LocalNameLookup::Pin pin = LocalNameLookup::pinFor(u"box.local"_s, 11434, c.addresses);
        EXPECT_EQ(pin.entry, c.entry) << c.addresses.join(u' ').toStdString();
        EXPECT_EQ(pin.interfaceIndex, c.interfaceIndex) << c.addresses.join(u' ').toStdString();
    }
    EXPECT_TRUE(LocalNameLookup::isLocalName(u"Studio-Box.local"_s));
    EXPECT_TRUE(LocalNameLookup::isLocalName(u"studio-box.local."_s));
    EXPECT_TRUE(LocalNameLookup::isLocalName(u"b\u00fcr\u00f6-pc.local"_s));
    for (const QString& other : {u"studio.example"_s, u"192.168.1.20"_s, u"localhost"_s, u"a b.local"_s, u"x/y.local"_s})
        EXPECT_FALSE(LocalNameLookup::isLocalName(other)) << other.toStdString();
}

class EgressDownloadTest : public EgressSessionTest {
protected:
    TestSupport::TemporaryFolder folder;
    const QByteArray archive = QByteArray(200'000, 'z') + "end";
};

TEST_F(EgressDownloadTest, WritesTheFileAndReportsProgress)
{
    // The handler holds its own copy: this fixture's members go before the base class stops the server.
    server.get("/runtime.tgz", [body = archive.toStdString()](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/gzip");
    });
    server.start();
    const QString path = folder.filePath(u"runtime.tgz"_s);

    std::vector<std::pair<qint64, std::optional<qint64>>> progress;
    const DownloadResult result = session()->download(get(u"/runtime.tgz"_s), path, {},
                                                      [&](qint64 written, std::optional<qint64> expected) {
                                                          progress.emplace_back(written, expected);
                                                      });
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.bytesWritten, archive.size());
    EXPECT_EQ(folder.read(u"runtime.tgz"_s), archive);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(archive.size()), std::optional<qint64>(archive.size())));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(labels(), QStringList{u"HTTP 200"_s});

    // Without a progress handler the download works the same.
    EXPECT_TRUE(session()->download(get(u"/runtime.tgz"_s), path).saved);
}

TEST_F(EgressDownloadTest, FailureOrStopLeavesTheDestinationAlone)
{
    server.get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("not here", "text/plain");
    });
    server.get("/held", [this](const httplib::Request&, httplib::Response& response) {
        respondPaced(response, gate, {std::string(1000, 'a'), std::string(1000, 'b')}, "application/gzip");
    });
    server.start();
    const QString path = folder.write(u"runtime.tgz"_s, "previous");

    const DownloadResult missing = session()->download(get(u"/missing"_s), path);
    EXPECT_FALSE(missing.saved);
    EXPECT_EQ(missing.statusCode, 404);

    std::stop_source stop;
    EXPECT_THROW(session()->download(get(u"/held"_s), path, stop.get_token(),
                                     [&](qint64, std::optional<qint64>) { stop.request_stop(); }),
                 CancelledError);
    EXPECT_EQ(folder.read(u"runtime.tgz"_s), QByteArray("previous"));
    EXPECT_EQ(labels(), (QStringList{u"HTTP 404"_s, u"Stopped by Lumaret"_s}));
}

}  // namespace
