/*
 * Checks how a download forms its addresses, limits the size of a body and reports failures. The
 * first two tests work without a network, the second by passing a function that answers in place
 * of the session. The others share a fixture with a loopback server and a session on a manual
 * clock: each sets its routes, calls start(), and then fetches through download(). Time for the
 * session's deadlines passes only when a test advances that clock, and a handler that stalls on
 * purpose waits until release() is called.
 */
#include "privatecloud/AcceptedServersDownload.h"

#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Clock.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace Qt::StringLiterals;
using Failure = AcceptedServersDownload::Failure;

namespace {

constexpr qsizetype cap = AcceptedServersDownload::bodyCap;

// The Failure a call throws; fails the test when it throws none.
std::optional<Failure> failureOf(const std::function<void()>& call)
{
    // Only a Failure is caught; another exception goes on to GoogleTest, which fails the test.
    // Without an exception the empty result also differs from whatever Failure the caller expects.
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no Failure was thrown";
    return std::nullopt;
}

TEST(AcceptedServersDownloadTest, AddressesAreTheBaseWithTheFileNameAppended)
{
    struct Case {
        QString base;
        QString expected;  // empty: badEndpoint
    };
    // Space around the base is trimmed, a closing slash is not doubled and a query is dropped. A
    // bare host is refused while the same host with a slash is accepted, and "relay.example/v1"
    // has no scheme, so it parses as a relative path without a host.
    const std::vector<Case> cases{
        {u"https://relay.example/v1"_s, u"https://relay.example/v1/measurements"_s},
        {u"  https://relay.example/v1/\n"_s, u"https://relay.example/v1/measurements"_s},
        {u"https://relay.example/v1?key=1"_s, u"https://relay.example/v1/measurements"_s},
        {u"https://relay.example/"_s, u"https://relay.example/measurements"_s},
        {u"https://relay.example"_s, {}},
        {u"/v1"_s, {}},
        {u"relay.example/v1"_s, {}},
        {u""_s, {}},
    };
    for (const Case& c : cases) {
        const AcceptedServersDownload download(c.base);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(failureOf([&] { download.endpointURL(u"measurements"_s); }), Failure::badEndpoint())
                << c.base.toStdString();
        } else {
            EXPECT_EQ(download.endpointURL(u"measurements"_s), QUrl(c.expected)) << c.base.toStdString();
        }
    }
}

TEST(AcceptedServersDownloadTest, AReplacementFetchIsCappedAndItsErrorsPassUnchanged)
{
    QList<QUrl> asked;
    // The fetch function captures this by reference, so changing it here changes what the next
    // fetchList() receives.
    QByteArray answer(cap, 'x');
    AcceptedServersDownload download(u"https://relay.example/v1"_s, nullptr, [&](const QUrl& url, std::stop_token) {
        asked.append(url);
        // Only the signature request fails, and only once the answer has been emptied, so the
        // earlier calls are not affected and the list itself still arrives.
        if (url.path().endsWith(u".sig"_s) && answer.isEmpty())
            throw std::runtime_error("signature unreachable");
        return answer;
    });

    EXPECT_EQ(download.fetchList().list.size(), cap);  // exactly the cap is fine
    EXPECT_EQ(asked, (QList<QUrl>{QUrl(u"https://relay.example/v1/measurements"_s),
                                  QUrl(u"https://relay.example/v1/measurements.sig"_s)}));

    // Now cap + 1 bytes, the smallest body that is too large.
    answer.append('x');
    EXPECT_EQ(failureOf([&] { download.fetchList(); }), Failure::tooLarge());

    // A list that came is dropped when its signature does not.
    answer.clear();
    EXPECT_THROW(download.fetchList(), std::runtime_error);

    // A base without a host fails before anything is asked.
    asked.clear();
    download = AcceptedServersDownload(u"/v1"_s, nullptr, [&](const QUrl& url, std::stop_token) {
        asked.append(url);
        return QByteArray();
    });
    EXPECT_EQ(failureOf([&] { download.fetchList(); }), Failure::badEndpoint());
    // An entry here would mean that the address was checked only after a request had gone out.
    EXPECT_TRUE(asked.isEmpty());
}

class AcceptedServersNetworkTest : public ::testing::Test {
protected:
    ~AcceptedServersNetworkTest() override
    {
        // A handler still waiting for m_released, as after a test that ended early, could not
        // finish, so it is released before the server stops. The stop belongs here because the
        // mutex and the condition variable are declared after the server and are therefore
        // destroyed before it, while handlers use them.
        release();
        m_server.stop();
    }

    void start()
    {
        m_server.start();
        EgressSession::Options options;
        // The session gets a pointer to the clock, which is declared before m_session and so
        // outlives the fixture's hold on it.
        options.clock = &m_clock;
        m_session = std::make_shared<EgressSession>(EgressFeature::serverList, SensitiveDataSet{}, options);
    }
    // Call it after start(), since m_session is null until then. Each call makes a new download on
    // the same session.
    AcceptedServersDownload download() const
    {
        return AcceptedServersDownload(m_server.baseUrl().toString() + u"/v1"_s, m_session);
    }
    QUrl url(const QString& path) const { return QUrl(m_server.baseUrl().toString() + path); }

    // Lets a stalled answer end.
    void release()
    {
        {
            // The flag changes under the mutex so that a handler cannot test it, miss the
            // notification and then sleep for good.
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    TestSupport::LoopbackHttpServer m_server;
    ManualClock m_clock;
    std::shared_ptr<EgressSession> m_session;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // This flag and m_stalled are guarded by m_mutex and share m_changed, one waited for by the
    // handler and the other by the test.
    bool m_released = false;
    bool m_stalled = false;
};

TEST_F(AcceptedServersNetworkTest, BothFilesComeWithAGetAndOnly200Counts)
{
    m_server.get("/v1/measurements", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(size_t(cap), 'l'), "application/json");
    });
    m_server.get("/v1/measurements.sig", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("signature", "text/plain");
    });
    m_server.get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("a body that does not count", "text/plain");
    });
    start();

    const AcceptedServersDownload::Files files = download().fetchList();
    EXPECT_EQ(files.list, QByteArray(cap, 'l'));
    EXPECT_EQ(files.signature, "signature");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/measurements");
    EXPECT_EQ(requests[1].path, "/v1/measurements.sig");

    // Even 204, a success by HTTP's own classes, is refused, and the failure carries the status:
    // /status/204 gives Failure::http(204).
    for (const int status : {204, 304, 404, 500})
        EXPECT_EQ(failureOf([&] { download().fetchFile(url(u"/status/"_s + QString::number(status))); }),
                  Failure::http(status))
            << status;
}

TEST_F(AcceptedServersNetworkTest, ABodyIsCutAsSoonAsItPassesTheCap)
{
    // Written on a server thread and read by the test, hence atomic.
    std::atomic<bool> hugeCompleted = false;
    m_server.get("/one-over", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(size_t(cap) + 1, 'l'), "application/json");
    });
    // 100 MB, made as they are asked for: the read must stop long before the end.
    constexpr size_t huge = 100u * 1024 * 1024;
    m_server.get("/huge", [&hugeCompleted](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(huge, "application/json",
                                      [&hugeCompleted](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // Pieces hold at most 65536 bytes, so the whole body
                                          // takes 1600 of them. The flag is set only by the last,
                                          // at offset 104792064, where offset and piece add up to
                                          // huge.
                                          const std::string piece(std::min<size_t>(length, 65536), 'l');
                                          // The write fails once the client has closed the
                                          // connection, and returning false then ends the answer.
                                          if (!sink.write(piece.data(), piece.size()))
                                              return false;
                                          if (offset + piece.size() == huge)
                                              hugeCompleted = true;
                                          return true;
                                      });
    });
    start();

    EXPECT_EQ(failureOf([&] { download().fetchFile(url(u"/one-over"_s)); }), Failure::tooLarge());
    EXPECT_EQ(failureOf([&] { download().fetchFile(url(u"/huge"_s)); }), Failure::tooLarge());
    // The server is stopped before the flag is read, so that a late piece cannot change the
    // result; the handler also refers to this local variable.
    m_server.stop();
    EXPECT_FALSE(hugeCompleted);
}

TEST_F(AcceptedServersNetworkTest, AStalledBodyEndsOnTheTestsClockWithoutWaitingForTheServer)
{
    m_server.get("/v1/measurements", [this](const httplib::Request&, httplib::Response& response) {
        // A chunked answer announces no length, so after 100 bytes the client cannot take the body
        // for complete and keeps waiting.
        response.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            const std::string start(100, 'l');
            if (!sink.write(start.data(), start.size()))
                return false;
            std::unique_lock lock(m_mutex);
            // Set only after the first bytes were written, this tells the test that the download
            // is under way. The wait below gives up the mutex, so the test can take it.
            m_stalled = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            return false;  // the body never ends
        });
    });
    start();

    // The async policy is needed: a deferred call would not run before get(), and the wait for
    // m_stalled below would never end.
    auto fetched = std::async(std::launch::async, [this] { return download().fetchList(); });
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stalled; });
    }
    // The clock moves only once the body has stalled. Moved before the download began, it would
    // merely shift the start of the deadline, which would then never pass.
    m_clock.advance(AcceptedServersDownload::totalDeadline + std::chrono::seconds(1));
    try {
        // Rethrows here what the download threw on its own thread. The handler is still held at
        // this point, so the end cannot have come from the server.
        fetched.get();
        ADD_FAILURE() << "the stalled download ended without an error";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::timedOut);
    }
    release();
}

}  // namespace
