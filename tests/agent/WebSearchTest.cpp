/*
 * Drives the web search of WebAccessService against a TLS loopback server and checks both what it
 * sends and what it makes of the answers. A key in the keychain sends a search to the own-key
 * endpoint; without one it goes to the built-in endpoint, which keeps a daily count in the
 * settings. A test sets the reply and any stored state, runs the search on a worker thread, then
 * looks at the result or error, the recorded requests and the stored values. The server's thread
 * reads the reply fields while the test changes them, so both sides take the fixture's mutex. Time
 * comes from the harness's manual clock, which the service shares, so spacing and day changes can
 * be checked exactly.
 */
#include "WebTestSupport.h"

#include "support/Cancellation.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>

using namespace Qt::StringLiterals;
using WebTest::Harness;
using WebTest::errorOf;
using WebTest::onWorker;

namespace {

using Results = QList<WebAccessService::SearchResult>;

// The description and the snippet differ on purpose ("About 1" and "Snippet 1" for i = 1), so a
// test can tell which of the two a search took.
std::string entryJson(int i)
{
    return R"({"title":"Title )" + std::to_string(i) + R"(","url":"https://example.org/)" + std::to_string(i) +
           R"(","description":"About )" + std::to_string(i) + R"(","snippet":"Snippet )" + std::to_string(i) +
           R"("})";
}

// Numbers start at 1, so the entry at index 4 is number 5. A count of 0 gives "[]".
std::string entries(int count)
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            list += ',';
        list += entryJson(i);
    }
    return "[" + list + "]";
}

std::string gzip(const std::string& data)
{
    z_stream stream{};
    // Window bits of 31 are 15, the largest window, plus 16, which asks zlib for a gzip wrapper
    // instead of its own. Without the 16 the bytes would not match the "gzip" Content-Encoding.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // compressBound() allows for the smaller zlib wrapper; the extra 32 bytes cover the longer
    // gzip header and trailer. With that much room a single deflate() call with Z_FINISH can write
    // the whole stream.
    std::string out(compressBound(uLong(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused zero bytes, which would otherwise follow the gzip trailer in the reply.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A server whose two search endpoints answer with a status and a body the test sets.
class WebSearchTest : public ::testing::Test {
protected:
    // Routes are registered before start(), which also creates h.service; the pointer is null
    // until then.
    void SetUp() override
    {
        // Runs on the server's thread, so it holds the lock for the whole reply: a test that
        // changes several fields under one lock never gets half of them answered.
        const auto answer = [this](const httplib::Request&, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            // Taken from the clock the service runs on, not from real time, so tests can compare
            // differences for equality.
            requestTimes.push_back(h.clock.monotonicNow());
            response.status = status;
            if (!redirectTo.empty())
                response.set_header("Location", redirectTo);
            if (gzipped) {
                response.set_header("Content-Encoding", "gzip");
                response.set_content(gzip(body), "application/json");
            } else {
                response.set_content(body, "application/json");
            }
        };
        h.server.get("/res/v1/web/search", answer);
        h.server.get("/v1/search", answer);
        // Target for a followed redirect. Its fixed single result differs from the empty default
        // body, and it records no request time.
        h.server.get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"web":{"results":)" + entries(1) + "}}", "application/json");
        });
        h.start();
    }

    // The handlers read the members below, which go before `h` and its server.
    void TearDown() override { h.server.stop(); }

    // Changes the status and body together. redirectTo and gzipped keep their values, so a test
    // that has set them still gets them with the new body.
    void answerWith(int newStatus, std::string newBody)
    {
        const std::lock_guard lock(mutex);
        status = newStatus;
        body = std::move(newBody);
    }

    // For searches expected to succeed: an exception from the worker is rethrown here and fails
    // the test. Tests that expect an error call the service through errorOf() instead. The empty
    // second argument is a stop token that can never be triggered.
    Results search(const QString& query) { return onWorker([&] { return h.service->search(query, {}); }); }

    // The fallback of -1 tells a count that was never written from a stored 0.
    qint64 storedCount() { return h.defaults.integer(WebAccessService::builtInSearchCountKey(), -1); }

    // The server's thread appends to the times under the lock.
    std::vector<Clock::Instant> requestTimesSoFar()
    {
        const std::lock_guard lock(mutex);
        return requestTimes;
    }

    Harness h;
    std::mutex mutex;
    int status = 200;
    // Holds an empty list in both shapes, "web.results" for the own-key search and top-level
    // "results" for the built-in one, so either succeeds by default.
    std::string body = R"({"web":{"results":[]},"results":[]})";
    std::string redirectTo;
    bool gzipped = false;
    std::vector<Clock::Instant> requestTimes;
};

TEST_F(WebSearchTest, OwnKeyRequestCarriesTheQueryCountAndKey)
{
    h.keychain.save(u"user-key"_s, WebAccessService::searchKeyAccount());
    // The outer blanks must be trimmed, while "+", "&" and "=" must arrive escaped: a bare "&"
    // would end the parameter and a bare "+" would be read as a space.
    search(u"  c++ & more=less \n"_s);

    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/res/v1/web/search");
    EXPECT_EQ(requests[0].params.find("q")->second, "c++ & more=less");
    EXPECT_EQ(requests[0].params.find("count")->second, "5");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(requests[0].header("X-Subscription-Token"), "user-key");
    // An own-key search must not touch the built-in search's daily bookkeeping.
    EXPECT_FALSE(h.defaults.contains(WebAccessService::builtInSearchDayKey()));
}

TEST_F(WebSearchTest, BuiltInRequestCarriesTheQueryAndCredential)
{
    // No key was saved, which is what selects the built-in endpoint.
    search(u"bread recipes"_s);

    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/search");
    EXPECT_EQ(requests[0].params.find("q")->second, "bread recipes");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Lumaret-mac/1.0");
    EXPECT_EQ(requests[0].header("X-ZR-Client"), "1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer zr_" + Harness::credential.toStdString());
    EXPECT_EQ(requests[0].header("X-Subscription-Token"), "");
}

TEST_F(WebSearchTest, OwnKeyReplyMayBeCompressed)
{
    h.keychain.save(u"user-key"_s, WebAccessService::searchKeyAccount());
    {
        const std::lock_guard lock(mutex);  // the server's thread reads it
        gzipped = true;
    }
    // answerWith() locks the same non-recursive mutex, so the block above has to release it first.
    answerWith(200, R"({"web":{"results":)" + entries(2) + "}}");
    EXPECT_EQ(search(u"q"_s).size(), 2);
}

TEST_F(WebSearchTest, EmptyQueryFailsBeforeAnyRequest)
{
    h.keychain.save(u"user-key"_s, WebAccessService::searchKeyAccount());
    // Covers a null string and one that is empty only after trimming.
    for (const QString& query : {QString(), u"   \n\t "_s}) {
        const auto error = errorOf([&] { return h.service->search(query, {}); });
        EXPECT_EQ(error, WebAccessError::emptyQuery());
    }
    EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(WebSearchTest, StatusesMapToTheirErrors)
{
    struct Case {
        bool ownKey;
        int status;
        WebAccessError expected;
    };
    // The same status can mean different things: 429 is a plain failure with an own key but a
    // used-up quota for the built-in search, and 401 blames the key only when it is the user's.
    const Case cases[] = {
        {true, 401, WebAccessError::searchKeyRejected()},
        {true, 403, WebAccessError::searchKeyRejected()},
        {true, 429, WebAccessError::searchFailed()},
        {true, 500, WebAccessError::searchFailed()},
        {false, 429, WebAccessError::builtInQuotaExhausted()},
        {false, 401, WebAccessError::builtInSearchUnavailable()},
        {false, 503, WebAccessError::builtInSearchUnavailable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "own key " << c.ownKey << ", status " << c.status);
        // An empty key removes the stored one, which switches the case to the built-in search.
        h.service->setSearchKey(c.ownKey ? u"key"_s : QString());
        // Moves past the spacing between own-key requests, so the cases do not depend on one
        // another's timing.
        h.clock.advance(std::chrono::seconds(2));
        // The body is valid for both searches, so only the status can cause the error.
        answerWith(c.status, R"({"web":{"results":[]},"results":[]})");
        EXPECT_EQ(errorOf([&] { return h.service->search(u"q"_s, {}); }), c.expected);
    }
    // Failed built-in searches use up nothing.
    EXPECT_EQ(h.service->builtInSearchesRemaining(), WebAccessService::builtInSearchesPerDay);
}

TEST_F(WebSearchTest, RepliesOfAnotherShapeFail)
{
    struct Case {
        bool ownKey;
        std::string body;
        WebAccessError expected;
    };
    // Each search accepts only its own shape: the own-key body with top-level "results" fails, and
    // so does the built-in body with "web". An entry that is not an object fails the whole reply,
    // unlike an object without a URL, which is merely dropped.
    const Case cases[] = {
        {true, "not json", WebAccessError::searchFailed()},
        {true, R"([1,2])", WebAccessError::searchFailed()},
        {true, R"({"results":[]})", WebAccessError::searchFailed()},
        {true, R"({"web":{"results":{}}})", WebAccessError::searchFailed()},
        {true, R"({"web":{"results":[1]}})", WebAccessError::searchFailed()},
        {false, R"({"web":{"results":[]}})", WebAccessError::builtInSearchUnavailable()},
        {false, R"({"results":"none"})", WebAccessError::builtInSearchUnavailable()},
        {false, "<html>", WebAccessError::builtInSearchUnavailable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        h.service->setSearchKey(c.ownKey ? u"key"_s : QString());
        h.clock.advance(std::chrono::seconds(2));
        answerWith(200, c.body);
        EXPECT_EQ(errorOf([&] { return h.service->search(u"q"_s, {}); }), c.expected);
    }
    // The built-in cases got status 200 but no usable reply, so none of them was counted.
    EXPECT_EQ(storedCount(), -1);
}

TEST_F(WebSearchTest, ResultsAreCutToFiveAndBadEntriesDropped)
{
    h.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    answerWith(200, R"({"web":{"results":)" + entries(9) + "}}");
    const Results nine = search(u"q"_s);
    ASSERT_EQ(nine.size(), 5);
    EXPECT_EQ(nine[4].url, u"https://example.org/5"_s);
    // The own-key search fills the snippet from the description, not from the entry's "snippet"
    // field.
    EXPECT_EQ(nine[0].snippet, u"About 1"_s);

    h.clock.advance(std::chrono::seconds(2));
    // The cut to five comes before bad entries are dropped. Of 1, 2, the one without a URL, 4, 5
    // and 6, the first five are kept and the bad one then goes, leaving 1, 2, 4 and 5. Dropping
    // first would give five results ending in 6.
    answerWith(200, R"({"web":{"results":[)" + entryJson(1) + "," + entryJson(2) + R"(,{"title":"no url"},)" +
                        entryJson(4) + "," + entryJson(5) + "," + entryJson(6) + "]}}");
    const Results withGap = search(u"q"_s);
    ASSERT_EQ(withGap.size(), 4);
    EXPECT_EQ(withGap[2].url, u"https://example.org/4"_s);
}

TEST_F(WebSearchTest, ResultFieldsAreCleanedAsTheyCome)
{
    answerWith(200, R"({"results":[
        {"title":"<b>Bread</b> recipes","url":"https://a.example/","snippet":"<i>x</i>y",
         "thumbnail":{"src":"HTTPS://img.example/a.png"}},
        {"title":"Plain","url":"https://b.example/","thumbnail":{"src":"http://img.example/b.png"}},
        {"title":"Odd","url":"https://c.example/","snippet":7,"thumbnail":"https://img.example/c.png"}]})");
    const Results results = search(u"bread"_s);
    ASSERT_EQ(results.size(), 3);
    // Each tag becomes a space, so "</b> recipes" yields two spaces and "<i>x</i>y" yields " x y".
    // The thumbnail's scheme is compared without regard to case and the address is kept as
    // written.
    EXPECT_EQ(results[0], (WebAccessService::SearchResult{u" Bread  recipes"_s, u"https://a.example/"_s, u" x y"_s,
                                                          u"HTTPS://img.example/a.png"_s}));
    // A thumbnail over plain http is left out, but the result itself stays.
    EXPECT_EQ(results[1], (WebAccessService::SearchResult{u"Plain"_s, u"https://b.example/"_s, QString(), std::nullopt}));
    // Optional fields of the wrong type, a number as snippet and a string where the thumbnail
    // object belongs, count as absent and do not fail the entry.
    EXPECT_EQ(results[2], (WebAccessService::SearchResult{u"Odd"_s, u"https://c.example/"_s, QString(), std::nullopt}));
}

TEST_F(WebSearchTest, OwnKeyRequestsLeaveAtLeastTheSpacingApart)
{
    h.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    search(u"one"_s);
    h.clock.advance(std::chrono::milliseconds(300));
    search(u"two"_s);
    h.clock.advance(std::chrono::seconds(2));
    search(u"three"_s);

    const auto times = requestTimesSoFar();
    ASSERT_EQ(times.size(), 3u);
    // The spacing runs from the previous request: the 300 ms already passed are part of it, not
    // added to it.
    EXPECT_EQ(times[1] - times[0], WebAccessService::ownKeySpacing);
    // Two seconds exceed the spacing, so the third search goes out with no further wait.
    EXPECT_EQ(times[2] - times[1], std::chrono::seconds(2));
}

TEST_F(WebSearchTest, FailedOwnKeySearchStillSpacesTheNext)
{
    h.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    answerWith(500, "{}");
    EXPECT_EQ(errorOf([&] { return h.service->search(u"one"_s, {}); }), WebAccessError::searchFailed());
    answerWith(200, R"({"web":{"results":[]}})");
    // The test does not advance the clock between the searches, so the whole gap measured below
    // comes from the service's wait.
    search(u"two"_s);
    const auto times = requestTimesSoFar();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[1] - times[0], WebAccessService::ownKeySpacing);
}

TEST_F(WebSearchTest, BuiltInCountRestartsAtLocalMidnight)
{
    h.clock.setNow(QDateTime(QDate(2026, 3, 14), QTime(23, 59), Qt::LocalTime));
    h.defaults.setString(u"2026-03-14"_s, WebAccessService::builtInSearchDayKey());
    // One below the daily allowance of 40, so the next search is the last one allowed.
    h.defaults.setInteger(39, WebAccessService::builtInSearchCountKey());
    answerWith(200, R"({"results":[]})");

    // A successful search uses up one of the allowance even when it finds nothing.
    EXPECT_TRUE(search(u"last one today"_s).isEmpty());
    EXPECT_EQ(storedCount(), 40);
    EXPECT_EQ(h.service->builtInSearchesRemaining(), 0);
    EXPECT_EQ(errorOf([&] { return h.service->search(u"one more"_s, {}); }), WebAccessError::builtInQuotaExhausted());
    // The refused search never reached the server: the quota is checked against the stored count
    // first.
    EXPECT_EQ(h.server.requests().size(), 1u);

    // Only 90 seconds later, but on a new local date. The allowance follows the date, not a span
    // of 24 hours.
    h.clock.setNow(QDateTime(QDate(2026, 3, 15), QTime(0, 0, 30), Qt::LocalTime));
    EXPECT_EQ(h.service->builtInSearchesRemaining(), 40);
    search(u"first tomorrow"_s);
    EXPECT_EQ(h.defaults.string(WebAccessService::builtInSearchDayKey()), u"2026-03-15"_s);
    // The first search of the new day replaces the stored date and restarts the count at 1 instead
    // of going on from 40.
    EXPECT_EQ(storedCount(), 1);
}

TEST_F(WebSearchTest, StoredCountOfAnotherDayLeavesTheWholeAllowance)
{
    h.defaults.setString(u"2026-03-13"_s, WebAccessService::builtInSearchDayKey());
    // The harness clock stands at 2026-03-14, so this count belongs to yesterday and is ignored.
    // Once the stored day is today's, the same 500 gives 0 remaining, not a negative number.
    h.defaults.setInteger(500, WebAccessService::builtInSearchCountKey());
    EXPECT_EQ(h.service->builtInSearchesRemaining(), 40);
    h.defaults.setString(u"2026-03-14"_s, WebAccessService::builtInSearchDayKey());
    EXPECT_EQ(h.service->builtInSearchesRemaining(), 0);
}

TEST_F(WebSearchTest, RedirectsLeaveOnlyForPublicHttpsHosts)
{
    struct Case {
        bool ownKey;
        QUrl target;
        std::optional<WebAccessError> expected;
    };
    const Case cases[] = {
        {true, QUrl(u"http://%1:%2/res/v1/web/search"_s.arg(Harness::otherHost).arg(h.server.port())),
         WebAccessError::searchFailed()},
        {true, h.url(Harness::intranetHost, u"/res/v1/web/search"_s), WebAccessError::searchFailed()},
        {false, QUrl(u"https://192.168.1.1/v1/search"_s), WebAccessError::builtInSearchUnavailable()},
        {false, QUrl(u"https://localhost/v1/search"_s), WebAccessError::builtInSearchUnavailable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toString().toStdString());
        h.service->setSearchKey(c.ownKey ? u"key"_s : QString());
        h.clock.advance(std::chrono::seconds(2));
        // The server's request list grows across the cases, so each one compares with its own
        // starting size.
        const size_t before = h.server.requests().size();
        {
            const std::lock_guard lock(mutex);
            status = 302;
            redirectTo = c.target.toString().toStdString();
        }
        EXPECT_EQ(errorOf([&] { return h.service->search(u"q"_s, {}); }), c.expected);
        EXPECT_EQ(h.server.requests().size(), before + 1);  // the redirect was not followed
    }
}

TEST_F(WebSearchTest, RedirectToAnotherPublicHostIsFollowedWithoutTheKey)
{
    h.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    {
        const std::lock_guard lock(mutex);
        status = 307;
        redirectTo = h.url(Harness::otherHost, u"/moved"_s).toString().toStdString();
    }
    // The one result can only come from "/moved", since the default body of the first endpoint is
    // empty.
    EXPECT_EQ(search(u"q"_s).size(), 1);
    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/moved");
    // The key belongs to the search host and must not travel to another one.
    EXPECT_EQ(requests[1].header("X-Subscription-Token"), "");
}

TEST_F(WebSearchTest, KeyTestSavesOnlyAKeyTheServiceTakes)
{
    h.keychain.save(u"old"_s, WebAccessService::searchKeyAccount());

    answerWith(401, "{}");
    // testSearchKey() returns a search error instead of throwing it, and nullopt means success.
    // The rejected key leaves the old one stored.
    EXPECT_EQ(onWorker([&] { return h.service->testSearchKey(u" bad "_s, {}); }), WebAccessError::searchKeyRejected());
    EXPECT_EQ(h.keychain.read(WebAccessService::searchKeyAccount()), u"old"_s);
    EXPECT_EQ(h.server.requests().back().params.find("q")->second, "test");

    h.clock.advance(std::chrono::seconds(2));
    answerWith(200, R"({"web":{"results":[]}})");
    EXPECT_EQ(onWorker([&] { return h.service->testSearchKey(u" good\n"_s, {}); }), std::nullopt);
    // The key is stored trimmed.
    EXPECT_EQ(h.keychain.read(WebAccessService::searchKeyAccount()), u"good"_s);

    // A blank key counts as a request to remove the stored one, and that is a success.
    EXPECT_EQ(onWorker([&] { return h.service->testSearchKey(u"  "_s, {}); }), std::nullopt);
    EXPECT_FALSE(h.service->hasOwnSearchKey());
}

// A key the search takes but the keyring will not keep, or an empty key whose removal the keyring
// refuses, is the keyring's failure, not a search that did not come back: it comes as the
// keychain's own error, and the stored key stays as it was.
TEST_F(WebSearchTest, AKeyTheKeyringRefusesIsTheKeyringsFailure)
{
    h.keychain.save(u"old"_s, WebAccessService::searchKeyAccount());
    answerWith(200, R"({"web":{"results":[]}})");
    for (const QString& key : {u" good\n"_s, u"  "_s}) {
        SCOPED_TRACE(key.toStdString());
        h.keychain.setFailure(KeychainError::saveFailed(-1, u"The keyring is locked."_s));
        // The keychain's exception passes through the worker's future unchanged; it is neither
        // returned nor turned into a WebAccessError.
        EXPECT_THROW(onWorker([&] { return h.service->testSearchKey(key, {}); }), KeychainError);
        // Cleared before the key is read back, so that the set failure cannot affect the check.
        h.keychain.setFailure(std::nullopt);
        EXPECT_EQ(h.keychain.read(WebAccessService::searchKeyAccount()), u"old"_s);
    }
}

TEST_F(WebSearchTest, BlankKeyIsNeverStored)
{
    h.service->setSearchKey(u"key"_s);
    EXPECT_TRUE(h.service->hasOwnSearchKey());
    // A blank key does more than go unsaved: it removes the key stored before.
    h.service->setSearchKey(u"  "_s);
    EXPECT_EQ(h.keychain.read(WebAccessService::searchKeyAccount()), std::nullopt);
    EXPECT_FALSE(h.service->hasOwnSearchKey());
}

TEST_F(WebSearchTest, StopEndsTheSearchAsACancellation)
{
    h.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    // Makes the second search fall within the spacing, where it would have to wait before sending.
    search(u"first"_s);
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the search begins. It must surface as CancelledError, not as a
    // failed search, and nothing may be sent.
    EXPECT_THROW(onWorker([&] { return h.service->search(u"second"_s, stop.get_token()); }), CancelledError);
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST_F(WebSearchTest, ConnectionToAPrivateAddressIsRefusedWhateverTheNameSaid)
{
    // The shipping classifier: the name resolved to a public address for the guard, but the
    // connection would go to 127.0.0.1.
    Harness shipping;
    // A valid reply, so that a connection that got through would succeed and make errorOf() fail
    // the test.
    shipping.server.get("/res/v1/web/search", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"web":{"results":[]}})", "application/json");
    });
    shipping.start(/*realClassifier=*/true);
    shipping.keychain.save(u"key"_s, WebAccessService::searchKeyAccount());
    EXPECT_EQ(errorOf([&] { return shipping.service->search(u"q"_s, {}); }), WebAccessError::offline());
    EXPECT_TRUE(shipping.server.requests().empty());
}

// Without the service's address the built-in search says that this build has none (nothing to try
// again), and counts nothing.
TEST(WebSearchConfiguration, BuiltInSearchWithoutAnAddressSaysThisBuildHasNone)
{
    auto keychain = std::make_shared<InMemoryKeychainService>();
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    WebAccessService::Configuration configuration;
    configuration.builtInSearchOrigin = QUrl();
    // A credential is supplied, so the missing address is the only reason left for the error.
    configuration.searchCredential = [] { return QString(64, u'a'); };
    WebAccessService service(keychain, defaults, configuration);
    EXPECT_FALSE(service.hasBuiltInSearch());
    EXPECT_EQ(errorOf([&] { return service.search(u"q"_s, {}); }), WebAccessError::builtInSearchNotConfigured());
    EXPECT_FALSE(defaults->contains(WebAccessService::builtInSearchCountKey()));

    configuration.builtInSearchOrigin = QUrl(u"https://search.example"_s);
    // Only the configured address decides this; no request is made.
    EXPECT_TRUE(WebAccessService(keychain, defaults, configuration).hasBuiltInSearch());
}

}  // namespace
