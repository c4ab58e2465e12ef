/*
 * Exercises both ends of an AsyncStream: values cross in order, the end arrives as an empty
 * optional or as the producer's exception, and a stop or a vanished consumer is seen by the
 * producer. Each test gets its pair from make. Some move one end into a thread or an inner scope,
 * where its destruction can itself be the event under test.
 */
#include "support/AsyncStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(AsyncStreamTest, DeliversValuesInOrderThenEnds)
{
    auto [producer, consumer] = AsyncStream<int>::make();
    std::thread worker([p = std::move(producer)]() mutable {
        for (int i = 0; i < 100; ++i)
            p.yield(i);
        p.finish();
    });
    std::vector<int> seen;
    // The loop tests the optional and not the number in it, so the first value, 0, does not end
    // it.
    while (auto value = consumer.next())
        seen.push_back(*value);
    // Joined before the assertion, because ASSERT_EQ can leave the test and destroying a joinable
    // thread ends the program.
    worker.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[std::size_t(i)], i);
}

TEST(AsyncStreamTest, ValuesBeforeAnErrorArriveThenTheErrorIsThrown)
{
    auto [producer, consumer] = AsyncStream<std::string>::make();
    producer.yield("partial");
    producer.finishWithError(std::make_exception_ptr(std::runtime_error("connection lost")));
    EXPECT_FALSE(producer.yield("after the end"));

    EXPECT_EQ(consumer.next(), std::optional<std::string>("partial"));
    try {
        consumer.next();
        FAIL() << "the producer's error must reach the consumer";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection lost");
    }
}

TEST(AsyncStreamTest, AProducerThatVanishesWithoutFinishingEndsWithAnError)
{
    auto [producer, consumer] = AsyncStream<int>::make();
    {
        auto gone = std::move(producer);
        // The producer is destroyed at the closing brace without having finished. Its queued value
        // must still arrive first, and the next read must throw rather than wait for ever.
        gone.yield(1);
    }
    EXPECT_EQ(consumer.next(), std::optional<int>(1));
    EXPECT_THROW(consumer.next(), std::runtime_error);
}

TEST(AsyncStreamTest, TheConsumersStopTokenEndsTheWaitAndStopsTheProducer)
{
    auto [producer, consumer] = AsyncStream<int>::make();
    std::stop_source consumerStop;
    std::atomic<bool> producerSawStop{false};

    // The producer waits for cancellation the way a transfer polls it, then finishes.
    std::thread worker([p = std::move(producer), &producerSawStop]() mutable {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Nobody notifies this condition variable and its predicate stays false, so only the stop
        // token can end the wait.
        cv.wait(lock, p.stopToken(), [] { return false; });
        producerSawStop = p.isCancelled();
        p.finishWithError(std::make_exception_ptr(CancelledError()));
    });

    std::thread canceller([&] { consumerStop.request_stop(); });
    // The stop may come before next begins to wait or during the wait. Both orders must end in
    // CancelledError.
    EXPECT_THROW(consumer.next(consumerStop.get_token()), CancelledError);
    canceller.join();
    worker.join();
    EXPECT_TRUE(producerSawStop);
}

TEST(AsyncStreamTest, DroppingTheConsumerCancelsTheProducer)
{
    auto [producer, consumer] = AsyncStream<int>::make();
    EXPECT_FALSE(producer.isCancelled());
    { auto dropped = std::move(consumer); }
    EXPECT_TRUE(producer.isCancelled());
    EXPECT_FALSE(producer.yield(1)) << "values after cancellation are dropped";
}

TEST(AsyncStreamTest, AStopAlreadyRequestedThrowsWithoutWaitingWhateverIsQueued)
{
    struct Case {
        const char* name;
        std::vector<int> queued;
        bool finished;
    };
    const Case cases[] = {
        {"nothing queued", {}, false},
        {"values queued", {1, 2}, false},
        {"values queued and the stream finished", {1}, true},
        {"the stream finished", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [producer, consumer] = AsyncStream<int>::make();
        for (int value : c.queued)
            producer.yield(value);
        if (c.finished)
            producer.finish();
        std::stop_source stop;
        stop.request_stop();
        // Cancellation outranks what is ready: with 1 queued and the stream finished, next still
        // throws instead of returning 1.
        EXPECT_THROW(consumer.next(stop.get_token()), CancelledError) << "a stopped reader gets nothing more";
        EXPECT_TRUE(producer.isCancelled());
    }
}

}  // namespace
