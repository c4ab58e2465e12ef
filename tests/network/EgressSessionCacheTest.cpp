/*
 * Tests how sessions are shared by feature and carried data, and what happens to them when the
 * cache is full. The first test asks the application's own sessions; the second builds a cache of
 * two and keeps a transfer open across the flush, to show that invalidation stops new requests but
 * not running ones.
 */
#include "network/AppNetwork.h"
#include "network/EgressSessionCache.h"
#include "network/NetworkError.h"
#include "network/NetworkLedger.h"

#include "support/LoopbackHttpServer.h"

#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;
using TestSupport::LoopbackHttpServer;

TEST(EgressSessionCacheTest, OneSessionPerFeatureAndSetOfCarriedData)
{
    // The two sets differ only in order of insertion, which must not make a second key.
    SensitiveDataSet memoryThenImage;
    memoryThenImage.insert(SensitiveData::memory);
    memoryThenImage.insert(SensitiveData::image);
    SensitiveDataSet imageThenMemory;
    imageThenMemory.insert(SensitiveData::image);
    imageThenMemory.insert(SensitiveData::memory);

    const auto chat = AppNetwork::session(EgressFeature::aiModel, memoryThenImage);
    EXPECT_EQ(AppNetwork::session(EgressFeature::aiModel, imageThenMemory), chat);
    EXPECT_NE(AppNetwork::session(EgressFeature::aiModel, {SensitiveData::memory}), chat);
    EXPECT_NE(AppNetwork::session(EgressFeature::aiSetup, memoryThenImage), chat);
    EXPECT_EQ(chat->feature(), EgressFeature::aiModel);
    EXPECT_EQ(chat->carrying(), memoryThenImage);
    EXPECT_TRUE(chat->carriesUserData());
    EXPECT_FALSE(AppNetwork::session(EgressFeature::webSearch)->carriesUserData());
}

TEST(EgressSessionCacheTest, ANewKeyWhenFullInvalidatesEverySessionAndStartsAgain)
{
    // Declared before the cache, so it outlives the sessions that are given its address.
    NetworkLedger ledger;
    EgressSessionCache cache(2, [&ledger](const AppNetwork::Key& key) {
        EgressSession::Options options;
        options.ledger = &ledger;
        return AppNetwork::makeSession(key.feature, key.carrying, options);
    });

    // A transfer that is running when the cache is flushed.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    LoopbackHttpServer server;
    server.get("/held", [&](const httplib::Request&, httplib::Response& response) {
        // Sends one line, then blocks until `release` is set, so the test decides when the
        // response ends.
        response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first\n", 6);
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            sink.write("second\n", 7);
            sink.done();
            return true;
        });
    });
    server.start();
    // However the test ends, the held response is let go before the server stops and waits for it.
    const auto letGo = qScopeGuard([&] {
        {
            const std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    });

    // These two keys fill the cache to its limit.
    const auto chat = cache.session({EgressFeature::aiModel, {}});
    const auto setup = cache.session({EgressFeature::aiSetup, {}});
    HttpRequest request;
    request.url = server.baseUrl().resolved(QUrl(u"/held"_s));
    StreamedResponse running = chat->stream(request);
    // Reading the first line proves that the transfer is under way before the flush.
    ASSERT_EQ(running.lines.next(), QByteArray("first"));

    // A third key finds two held: both are dropped and invalidated, and only the new one is
    // counted.
    const auto search = cache.session({EgressFeature::webSearch, {}});
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_TRUE(chat->isInvalidated());
    EXPECT_TRUE(setup->isInvalidated());
    EXPECT_FALSE(search->isInvalidated());
    // `chat` still holds the old session, so a different pointer here means a new session.
    EXPECT_NE(cache.session({EgressFeature::aiModel, {}}), chat);
    EXPECT_EQ(cache.count(), 2u);

    // The running transfer completes; a new one on the old session is refused.
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_EQ(running.lines.next(), QByteArray("second"));
    EXPECT_EQ(running.lines.next(), std::nullopt);
    try {
        // The server is still up and `release` is set, so only the invalidation can stop this
        // request.
        chat->send(request);
        ADD_FAILURE() << "an invalidated session sent a request";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::sessionInvalidated);
    }
}
