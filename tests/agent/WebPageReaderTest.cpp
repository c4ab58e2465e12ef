#include "WebTestSupport.h"

#include "agent/HtmlTextConverter.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace Qt::StringLiterals;
using WebTest::Harness;
using WebTest::errorOf;
using WebTest::onWorker;

namespace {

using Page = WebAccessService::Page;

const std::string ordinaryText = "This page has enough ordinary words in it to be read by the model.";

std::string html(const std::string& title, const std::string& body)
{
    return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

// A page of exactly `size` bytes with readable text.
std::string pageOfSize(std::size_t size)
{
    std::string page = "<html><body><p>" + ordinaryText + "</p>";
    const std::string end = "</body></html>";
    page += std::string(size - page.size() - end.size(), 'x');
    return page + end;
}

class WebPageReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.server.get("/page", [this](const httplib::Request&, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            response.status = status;
            if (!redirectTo.empty())
                response.set_header("Location", redirectTo);
            response.set_content(body, "text/html");
        });
        h.server.get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(html("Moved here", ordinaryText), "text/html");
        });
        h.server.get("/exact", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(pageOfSize(std::size_t(WebAccessService::largestPageBytes)), "text/html");
        });
        h.server.get("/oversized", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(pageOfSize(std::size_t(WebAccessService::largestPageBytes) + 1), "text/html");
        });
        // 6 MiB: the first 5 MiB and a little more at once; the rest only once the test lets it go.
        h.server.get("/huge", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/html", [this](size_t offset, httplib::DataSink& sink) {
                const std::size_t chunk = 64 * 1024;
                const std::size_t total = 6 * 1024 * 1024;
                if (offset >= std::size_t(WebAccessService::largestPageBytes) + chunk) {
                    std::unique_lock lock(mutex);
                    restWaitedOut = !released.wait_for(lock, std::chrono::seconds(20), [this] { return release; });
                }
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const std::string bytes(chunk, 'a');
                if (!sink.write(bytes.data(), bytes.size()))
                    return false;
                const std::lock_guard lock(mutex);
                hugeBytesSent = offset + chunk;
                return true;
            });
        });
        // A chain of ten redirects, each answered 20 seconds after it was asked (inside the idle
        // timeout): 200 seconds in all.
        h.server.get("/hop", [this](const httplib::Request& request, httplib::Response& response) {
            h.clock.advance(std::chrono::seconds(20));
            const int hop = std::stoi(request.get_param_value("n"));
            if (hop < 10) {
                response.status = 302;
                response.set_header("Location", "/hop?n=" + std::to_string(hop + 1));
            } else {
                response.set_content(html("Arrived", ordinaryText), "text/html");
            }
        });
        h.start();
    }

    void TearDown() override
    {
        releaseServer();
        h.server.stop();
    }

    void releaseServer()
    {
        {
            const std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }

    void answerWith(int newStatus, std::string newBody, std::string location = {})
    {
        const std::lock_guard lock(mutex);
        status = newStatus;
        body = std::move(newBody);
        redirectTo = std::move(location);
    }

    QString pageUrl(const QString& path = u"/page"_s) const { return h.url(Harness::pageHost, path).toString(); }
    Page read(const QString& url, int limit = 6000)
    {
        return onWorker([&] { return h.service->readPage(url, limit, {}); });
    }
    std::optional<WebAccessError> readError(const QString& url)
    {
        return errorOf([&] { return h.service->readPage(url, 6000, {}); });
    }

    Harness h;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bool restWaitedOut = false;
    std::size_t hugeBytesSent = 0;
    int status = 200;
    std::string body = html("A &amp; B", ordinaryText);
    std::string redirectTo;
};

TEST_F(WebPageReaderTest, ReadsTitleAndTextWithTheRequestHeaders)
{
    const Page page = read(u"  "_s + pageUrl() + u"\n"_s);
    EXPECT_EQ(page.title, u"A & B"_s);
    EXPECT_EQ(page.text, QString::fromStdString(ordinaryText));
    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "text/html,application/xhtml+xml");
    EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) Lumaret/1.0");
}

TEST_F(WebPageReaderTest, AddressesThatAreNotPublicHttpsPagesAreRefusedWithoutARequest)
{
    const QString longAddress = pageUrl() + u"?q="_s + QString(2000, u'a');
    struct Case {
        QString address;
        WebAccessError expected;
    };
    const Case cases[] = {
        {u"http://pages.example.com/"_s, WebAccessError::insecureURL()},
        {u"ftp://pages.example.com/"_s, WebAccessError::insecureURL()},
        {u"pages.example.com/article"_s, WebAccessError::invalidURL()},
        {u"https://"_s, WebAccessError::invalidURL()},
        {longAddress, WebAccessError::invalidURL()},
        {u"https://user:secret@pages.example.com/"_s, WebAccessError::invalidURL()},
        {u"https://localhost:8080/"_s, WebAccessError::privateAddress()},
        {u"https://192.168.1.1/"_s, WebAccessError::privateAddress()},
        {u"https://[::1]/"_s, WebAccessError::privateAddress()},
        {h.url(Harness::intranetHost, u"/page"_s).toString(), WebAccessError::privateAddress()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.left(80).toStdString());
        EXPECT_EQ(readError(c.address), c.expected);
    }
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(WebPageReaderTest, ShippingGuardRefusesTheLoopbackConnectionOfAPublicName)
{
    Harness shipping;
    shipping.server.get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(html("Secret", ordinaryText), "text/html");
    });
    shipping.start(/*realClassifier=*/true);

    // By name: the lookup answers a loopback address.
    shipping.setAnswer(Harness::otherHost, {u"127.0.0.1"_s});
    EXPECT_EQ(errorOf([&] { return shipping.service->readPage(shipping.url(Harness::otherHost, u"/page"_s).toString(), 100, {}); }),
              WebAccessError::privateAddress());
    // At connect time: the lookup answered a public address, the connection would go to 127.0.0.1.
    EXPECT_EQ(errorOf([&] { return shipping.service->readPage(shipping.url(Harness::pageHost, u"/page"_s).toString(), 100, {}); }),
              WebAccessError::privateAddress());
    EXPECT_TRUE(shipping.server.requests().empty());
}

TEST_F(WebPageReaderTest, AddressesOfThisComputerAreRefusedByNameAndAtConnect)
{
    Harness own;
    own.server.get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(html("Secret", ordinaryText), "text/html");
    });
    // 127.0.0.1 passes the ranges here; it stands for a public address this computer holds.
    Harness::Start how;
    how.localAddresses = [] { return QStringList{u"127.0.0.1"_s, u"203.0.113.5"_s}; };
    own.start(how);

    // By name: the lookup answers one of this computer's addresses.
    own.setAnswer(Harness::otherHost, {u"203.0.113.5"_s});
    EXPECT_EQ(errorOf([&] { return own.service->readPage(own.url(Harness::otherHost, u"/page"_s).toString(), 100, {}); }),
              WebAccessError::privateAddress());
    // At connect time: the lookup answered a public address; the connection would reach this computer.
    EXPECT_EQ(errorOf([&] { return own.service->readPage(own.url(Harness::pageHost, u"/page"_s).toString(), 100, {}); }),
              WebAccessError::privateAddress());
    EXPECT_TRUE(own.server.requests().empty());
}

TEST_F(WebPageReaderTest, APageIsNotReadFromAnotherInterfaceOfThisComputer)
{
    // An address of this machine other than loopback, where a server can listen.
    QString address;
    for (const QString& candidate : PrivateHostGuard::interfaceAddresses()) {
        if (candidate.contains(u'.') && !candidate.startsWith(u"127."_s)) {
            address = candidate;
            break;
        }
    }
    if (address.isEmpty())
        GTEST_SKIP() << "This machine has no IPv4 address besides loopback.";

    Harness other;
    other.server.get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(html("Secret", ordinaryText), "text/html");
    });
    Harness::Start how;
    how.listenAddress = address;
    // No private range at all, so only the interface check can refuse it.
    how.classifier = [](const QString&) { return false; };
    how.localAddresses = &PrivateHostGuard::interfaceAddresses;
    other.start(how);

    EXPECT_EQ(errorOf([&] { return other.service->readPage(other.url(Harness::pageHost, u"/page"_s).toString(), 100, {}); }),
              WebAccessError::privateAddress())
        << address.toStdString();
    EXPECT_TRUE(other.server.requests().empty());

    // The same server is reached when the guard knows nothing of this computer's addresses.
    Harness control;
    control.server.get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(html("Reachable", ordinaryText), "text/html");
    });
    how.localAddresses = [] { return QStringList(); };
    control.start(how);
    EXPECT_EQ(onWorker([&] { return control.service->readPage(control.url(Harness::pageHost, u"/page"_s).toString(), 100, {}); }).title,
              u"Reachable"_s);
}

TEST_F(WebPageReaderTest, StatusOutsideSuccessFailsWithIt)
{
    answerWith(404, html("Not found", ordinaryText));
    const auto error = readError(pageUrl());
    EXPECT_EQ(error, WebAccessError::fetchFailed(404));
    EXPECT_EQ(error->message(), u"That page returned an error (404)."_s);
}

TEST_F(WebPageReaderTest, RedirectsAreFollowedOnlyToPublicHttpsHosts)
{
    struct Case {
        QString target;
        std::optional<WebAccessError> expected;
    };
    const Case cases[] = {
        {u"http://%1:%2/moved"_s.arg(Harness::otherHost).arg(h.server.port()), WebAccessError::fetchFailed(302)},
        {h.url(Harness::intranetHost, u"/moved"_s).toString(), WebAccessError::fetchFailed(302)},
        {u"https://192.168.1.1/moved"_s, WebAccessError::fetchFailed(302)},
        {u"https:///moved"_s, WebAccessError::fetchFailed(302)},
        {h.url(Harness::otherHost, u"/moved"_s).toString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        answerWith(302, "", c.target.toStdString());
        const size_t before = h.server.requests().size();
        if (c.expected) {
            EXPECT_EQ(readError(pageUrl()), c.expected);
            EXPECT_EQ(h.server.requests().size(), before + 1);
        } else {
            EXPECT_EQ(read(pageUrl()).title, u"Moved here"_s);
            EXPECT_EQ(h.server.requests().size(), before + 2);
        }
    }
}

TEST_F(WebPageReaderTest, BodyIsCappedWhileItArrives)
{
    EXPECT_EQ(readError(pageUrl(u"/huge"_s)), WebAccessError::pageTooLarge());
    {
        const std::lock_guard lock(mutex);
        EXPECT_LT(hugeBytesSent, std::size_t(6 * 1024 * 1024));  // the rest was never sent
    }
    releaseServer();
    const std::lock_guard lock(mutex);
    EXPECT_FALSE(restWaitedOut);
}

TEST_F(WebPageReaderTest, BodyOfExactlyTheLimitIsRead)
{
    EXPECT_EQ(read(pageUrl(u"/exact"_s), 20).text, QString::fromStdString(ordinaryText.substr(0, 20)));
    EXPECT_EQ(readError(pageUrl(u"/oversized"_s)), WebAccessError::pageTooLarge());
}

TEST_F(WebPageReaderTest, PagesThatOnlyShowABotWallAreRecognised)
{
    const std::string filler(700, 'w');
    struct Case {
        std::string page;
        bool blocked;
    };
    const Case cases[] = {
        {html("Shop", "Checking your browser before you can see " + ordinaryText), true},
        {html("Shop", ordinaryText + " " + filler + " checking your browser"), false},
        {html("Attention Required! | Shop", ordinaryText), true},
        {html("Shop", ordinaryText + " press &amp; hold"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.substr(0, 80));
        answerWith(200, c.page);
        if (c.blocked) {
            const auto error = readError(pageUrl());
            EXPECT_EQ(error, WebAccessError::blockedByBotProtection(Harness::pageHost));
            EXPECT_EQ(error->message(), Harness::pageHost + u" blocks automated readers."_s);
        } else {
            EXPECT_EQ(read(pageUrl()).title, u"Shop"_s);
        }
    }
}

TEST_F(WebPageReaderTest, HostIsShownAsTheAddressWroteIt)
{
    const QString address = u"https://Pages.Example.COM:%1/page"_s.arg(h.server.port());
    answerWith(200, "<p>" + ordinaryText + "</p>");
    EXPECT_EQ(read(address).title, u"Pages.Example.COM"_s);
    answerWith(200, html("Shop", "Verify you are a human. " + ordinaryText));
    EXPECT_EQ(readError(address), WebAccessError::blockedByBotProtection(u"Pages.Example.COM"_s));
}

TEST_F(WebPageReaderTest, SlowReadEndsAtTheDeadline)
{
    QUrl first = h.url(Harness::pageHost, u"/hop"_s);
    first.setQuery(u"n=1"_s);
    EXPECT_EQ(readError(first.toString()), WebAccessError::offline());
    EXPECT_LT(h.server.requests().size(), 10u);
}

TEST_F(WebPageReaderTest, TextNeedsFortyCharactersAndIsCutToTheLimit)
{
    const std::string thirtyNine(39, 'a');
    answerWith(200, "<p>" + thirtyNine + "</p>");
    EXPECT_EQ(readError(pageUrl()), WebAccessError::unreadablePage());

    answerWith(200, "<p>" + thirtyNine + "b</p>");
    const Page forty = read(pageUrl());
    EXPECT_EQ(forty.text, QString::fromStdString(thirtyNine + "b"));
    EXPECT_EQ(forty.title, Harness::pageHost);  // no title element

    const std::string longTitle(7000, 't');
    answerWith(200, "<head><title>" + longTitle + "</title></head><p>" + std::string(9000, 'x') + "</p>");
    const Page cut = read(pageUrl(), 6000);
    EXPECT_EQ(cut.text, QString(6000, u'x'));
    EXPECT_EQ(cut.title.size(), 7000);
}

TEST_F(WebPageReaderTest, BodyThatIsNotUtf8IsReadAsLatin1)
{
    answerWith(200, "<title>Caf\xe9</title><p>" + ordinaryText + " \xe0 la carte</p>");
    const Page page = read(pageUrl());
    EXPECT_EQ(page.title, u"Café"_s);
    EXPECT_TRUE(page.text.endsWith(u"à la carte"_s));
}

TEST_F(WebPageReaderTest, StopEndsTheReadAsACancellation)
{
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(onWorker([&] { return h.service->readPage(pageUrl(), 100, stop.get_token()); }), CancelledError);
}

}  // namespace
