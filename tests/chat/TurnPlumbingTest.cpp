#include "chat/TurnEventBatcher.h"
#include "chat/TurnWorkers.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(TurnEventBatcherTest, EventsFromAWorkerArriveAllAndInOrder)
{
    // Enough events that the worker goes on pushing while the main thread applies batches.
    constexpr int count = 20000;
    QStringList applied;
    const auto batcher =
        TurnEventBatcher::create([&](const AgentLoop::Event& event) { applied.append(event.text); });
    std::thread worker([batcher] {
        for (int i = 0; i < count; ++i)
            batcher->push(AgentLoop::Event::textPiece(QString::number(i)));
    });
    const bool all = TestSupport::processEventsUntil([&] { return applied.size() == count; });
    worker.join();
    ASSERT_TRUE(all);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(applied.at(i), QString::number(i)) << "at " << i;
    // A batch applied leaves the way open for the next one.
    batcher->push(AgentLoop::Event::textPiece(u"late"_s));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return applied.size() == count + 1; }));
    EXPECT_EQ(applied.last(), u"late"_s);
}

TEST(TurnWorkersTest, TheWaitEndsWhenEveryPassIsDropped)
{
    TurnWorkers workers;
    EXPECT_TRUE(workers.waitUntilReturned(0ms));

    TurnWorkers::Pass first = workers.enter();
    TurnWorkers::Pass second = workers.enter();
    EXPECT_EQ(workers.running(), 2);
    EXPECT_FALSE(workers.waitUntilReturned(0ms));

    first.reset();
    EXPECT_EQ(workers.running(), 1);
    EXPECT_FALSE(workers.waitUntilReturned(0ms));

    // The last worker returns on its own thread while the session waits.
    std::thread worker([pass = std::move(second)]() mutable { pass.reset(); });
    EXPECT_TRUE(workers.waitUntilReturned(60s));
    worker.join();
    EXPECT_EQ(workers.running(), 0);
}

TEST(TurnWorkersTest, APassMayOutliveTheWorkersItWasCountedIn)
{
    TurnWorkers::Pass pass;
    {
        TurnWorkers workers;
        pass = workers.enter();
    }
    pass.reset();  // touches only what the pass itself keeps
    SUCCEED();
}

}  // namespace
