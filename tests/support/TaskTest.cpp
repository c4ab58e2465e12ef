/*
 * Checks how work on a worker thread reports to the main thread, and how a worker calls into the
 * main thread and waits for its answer. Typically a test gives Task::start() an owner, the work
 * and a callback that stores the outcome in a local, then runs the event loop until that local is
 * filled. The loop has to keep running because outcomes and calls are delivered through it. The
 * parameterized test at the end fixes the order in which a stop and an answer meet, by holding the
 * worker back until the main thread has acted.
 */
#include "support/MainThread.h"
#include "support/Task.h"

#include "support/EventLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using TestSupport::processEventsUntil;

namespace {

TEST(TaskTest, WorkRunsOffTheMainThreadAndItsResultArrivesOnIt)
{
    QObject owner;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    std::optional<int> result;

    Task::start(
        &owner,
        [&](std::stop_token) {
            // A plain pointer is enough here: the test reads it only after the outcome has
            // arrived, and that follows the work.
            workThread = QThread::currentThread();
            return 42;
        },
        [&](TaskOutcome<int> outcome) {
            doneThread = QThread::currentThread();
            result = outcome.value();
        });

    // The lambdas refer to this test's locals, so the test has to see the result before it
    // returns.
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
}

// What the work holds is destroyed on the worker before its outcome reaches the main thread, so
// an owner that tears things down on the outcome never races the work's last reference. The held
// object's destruction waits a moment for the outcome to arrive first, which is what would happen
// if the worker let go of the work only after posting.
TEST(TaskTest, WhatTheWorkHoldsIsReleasedBeforeTheOutcomeArrives)
{
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        bool outcomeArrived = false;
        bool held = true;
    };
    struct Held {
        explicit Held(std::shared_ptr<Meeting> m) : meeting(std::move(m)) {}
        ~Held()
        {
            std::unique_lock lock(meeting->mutex);
            // The wait gives up the mutex, so a callback that came too early could get in and find
            // held still true. In the right order no outcome can arrive yet: the wait runs its 100
            // ms, held becomes false, and only then is the outcome delivered.
            meeting->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return meeting->outcomeArrived; });
            meeting->held = false;
        }
        std::shared_ptr<Meeting> meeting;
    };

    QObject owner;
    auto meeting = std::make_shared<Meeting>();
    std::optional<bool> heldAtOutcome;
    Task::start(
        &owner, [held = std::make_shared<Held>(meeting)](std::stop_token) { return held != nullptr; },
        [&](TaskOutcome<bool>) {
            std::lock_guard lock(meeting->mutex);
            meeting->outcomeArrived = true;
            heldAtOutcome = meeting->held;
            meeting->changed.notify_all();
        });

    ASSERT_TRUE(processEventsUntil([&] { return heldAtOutcome.has_value(); }));
    EXPECT_FALSE(*heldAtOutcome);
}

// A failure is kept apart from a cancellation, and value() throws the work's exception again with
// its own type instead of returning.
TEST(TaskTest, AnExceptionBecomesAFailedOutcome)
{
    QObject owner;
    std::optional<TaskOutcome<void>> outcome;
    Task::start(
        &owner, [](std::stop_token) { throw std::runtime_error("disk full"); },
        [&](TaskOutcome<void> o) { outcome = std::move(o); });

    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_FALSE(outcome->wasCancelled());
    EXPECT_THROW(outcome->value(), std::runtime_error);
}

TEST(TaskTest, CancelReachesTheWorkAndIsReportedAsCancellation)
{
    QObject owner;
    std::optional<TaskOutcome<int>> outcome;
    std::atomic<bool> started{false};
    Task task = Task::start(
        &owner,
        [&](std::stop_token token) -> int {
            // The test cancels only after this flag is set, so the stop meets work that is already
            // running.
            started = true;
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // The predicate is never true, so a stop request is the only thing that ends this
            // wait.
            cv.wait(lock, token, [] { return false; });
            // The wait returns normally on a stop; this call turns the stop into the exception
            // that makes the outcome a cancellation. Without it the work would return 1 and count
            // as a success.
            throwIfStopRequested(token);
            return 1;
        },
        [&](TaskOutcome<int> o) { outcome = std::move(o); });

    ASSERT_TRUE(processEventsUntil([&] { return started.load(); }));
    task.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->wasCancelled());
    EXPECT_TRUE(task.isFinished());
}

TEST(TaskTest, TheOutcomeIsDroppedWhenTheOwnerIsGone)
{
    auto owner = std::make_unique<QObject>();
    std::atomic<bool> release{false};
    bool delivered = false;
    Task task = Task::start(
        owner.get(),
        [&](std::stop_token) {
            // Keeps the work unfinished until the owner has been destroyed, so the outcome is
            // certain to come too late for it.
            while (!release)
                std::this_thread::yield();
            return 0;
        },
        [&](TaskOutcome<int>) { delivered = true; });

    owner.reset();
    release = true;
    // With the callback dropped there is no outcome to wait for, so the test watches the task
    // itself.
    ASSERT_TRUE(processEventsUntil([&] { return task.isFinished(); }));
    EXPECT_FALSE(delivered);
}

TEST(TaskTest, StopAllAndWaitStopsRunningWork)
{
    std::atomic<int> stopped{0};
    for (int i = 0; i < 3; ++i) {
        // Detached work has no owner and no callback. It refers to the local counter, so the test
        // relies on stopAllAndWait() to see all three workers out before it returns.
        Task::detach([&](std::stop_token token) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            // A worker that gets here after the stop finds it already requested, passes at once
            // and still counts, so the test need not wait for the three to start.
            cv.wait(lock, token, [] { return false; });
            ++stopped;
        });
    }
    EXPECT_TRUE(Task::stopAllAndWait(std::chrono::seconds(10)));
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(Task::runningCount(), 0);
}

// A worker asks the main thread for something and waits for the answer.
TEST(MainThreadTest, CallRunsOnTheMainThreadAndReturnsItsValue)
{
    QObject owner;
    std::optional<bool> ranOnMain;
    Task::start(
        &owner,
        [](std::stop_token token) {
            return MainThread::call([] { return MainThread::isCurrent(); }, token);
        },
        [&](TaskOutcome<bool> o) { ranOnMain = o.value(); });
    // The worker is blocked inside call() until this loop runs its function on the main thread.
    ASSERT_TRUE(processEventsUntil([&] { return ranOnMain.has_value(); }));
    EXPECT_TRUE(*ranOnMain);
}

// The exception crosses threads twice: from the main thread into the worker's call(), then out of
// the work into the outcome. Its type has to survive both.
TEST(MainThreadTest, AnExceptionOnTheMainThreadReachesTheWorker)
{
    QObject owner;
    std::optional<TaskOutcome<int>> outcome;
    Task::start(
        &owner,
        [](std::stop_token token) {
            return MainThread::call([]() -> int { throw std::invalid_argument("refused"); }, token);
        },
        [&](TaskOutcome<int> o) { outcome = std::move(o); });
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_THROW(outcome->value(), std::invalid_argument);
}

TEST(MainThreadTest, StoppingEndsAWaitForALaterAnswer)
{
    QObject owner;
    std::optional<MainThread::Reply<bool>> pending;  // the "approval" the user never gives
    std::optional<TaskOutcome<bool>> outcome;
    Task task = Task::start(
        &owner,
        [&](std::stop_token token) {
            // The function only stores the reply and returns, so the worker goes on waiting for an
            // answer that may come at any later time.
            return MainThread::await<bool>([&](MainThread::Reply<bool> reply) { pending = reply; }, token);
        },
        [&](TaskOutcome<bool> o) { outcome = std::move(o); });

    ASSERT_TRUE(processEventsUntil([&] { return pending.has_value(); }));
    // waiterGone() lets the holder of a reply see whether someone still waits for it: not yet
    // stopped here, stopped once the cancelled worker has left.
    EXPECT_FALSE(pending->waiterGone().stop_requested());
    task.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->wasCancelled());
    EXPECT_TRUE(pending->waiterGone().stop_requested());
    pending->resolve(true);  // a late answer is harmless
}

TEST(MainThreadTest, ALaterAnswerIsDelivered)
{
    QObject owner;
    std::optional<MainThread::Reply<QString>> pending;
    std::optional<QString> answer;
    Task::start(
        &owner,
        [&](std::stop_token token) {
            return MainThread::await<QString>([&](MainThread::Reply<QString> reply) { pending = reply; }, token);
        },
        [&](TaskOutcome<QString> o) { answer = o.value(); });
    ASSERT_TRUE(processEventsUntil([&] { return pending.has_value(); }));
    pending->resolve(QStringLiteral("approved"));
    // A reply can be resolved once; the first value stays.
    pending->resolve(QStringLiteral("second answer is ignored"));
    ASSERT_TRUE(processEventsUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("approved"));
}

TEST(MainThreadTest, AReplyDroppedUnansweredEndsTheWaitWithAnError)
{
    QObject owner;
    std::optional<TaskOutcome<int>> outcome;
    Task::start(
        &owner,
        [](std::stop_token token) { return MainThread::await<int>([](MainThread::Reply<int>) {}, token); },
        [&](TaskOutcome<int> o) { outcome = std::move(o); });
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_THROW(outcome->value(), std::logic_error);
}

// When a worker's stop and the main thread's answer meet, whichever came first counts, however late
// the worker wakes to look.
struct StopAndAnswerCase {
    std::string name;
    bool stopBeforeTheCall;
    // What the main thread does when the call begins, before the worker waits.
    enum class OnBegin { Answer, StopThenAnswer, AnswerThenStop, Hold } onBegin;
    bool stopThenAnswerWhileWaiting;  // with Hold: the test stops, then answers the held reply
    // False only where the stop comes before the call, which then must not reach the main thread
    // at all.
    bool expectBegun;
    bool expectCancelled;
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of the struct.
void PrintTo(const StopAndAnswerCase& c, std::ostream* out) { *out << c.name; }

// What the call's main-thread side saw.
struct CallProbe {
    std::stop_source stop;
    StopAndAnswerCase::OnBegin onBegin{};
    // begun and held are written in the call's main-thread side and read by the test on the same
    // thread, so they need no lock.
    bool begun = false;
    std::optional<MainThread::Reply<int>> held;
};

// Blocks the calling worker until the main thread has run everything queued before this.
void letTheMainThreadCatchUp()
{
    // Shared with the posted function, because the wait can return while set_value() is still
    // finishing on the main thread; a promise on this stack could be gone by then.
    auto caughtUp = std::make_shared<std::promise<void>>();
    std::future<void> done = caughtUp->get_future();
    MainThread::post([caughtUp] { caughtUp->set_value(); });
    done.wait();
}

// The main-thread side of the call. Each copy that a worker drops first lets the main thread catch
// up: the copy that the wait posted is dropped after posting and before the worker waits, so the
// main thread's answer (and the test's stop) come before the wait, as on a busy machine where the
// worker is slow to get there.
struct BeginCall {
    std::shared_ptr<CallProbe> probe;

    explicit BeginCall(std::shared_ptr<CallProbe> p) : probe(std::move(p)) {}
    BeginCall(const BeginCall&) = default;  // a move copies too: every copy keeps the probe
    BeginCall& operator=(const BeginCall&) = delete;
    ~BeginCall()
    {
        // On the main thread the wait would block the very thread that has to run the posted
        // function, so copies dropped there go without it.
        if (!MainThread::isCurrent())
            letTheMainThreadCatchUp();
    }

    void operator()(MainThread::Reply<int> reply) const
    {
        probe->begun = true;
        switch (probe->onBegin) {
        case StopAndAnswerCase::OnBegin::Answer:
            reply.resolve(42);
            break;
        case StopAndAnswerCase::OnBegin::StopThenAnswer:
            // Both steps run before the worker can wait. When it looks, it finds a stop and an
            // answer together, and the stop has to win because it came first.
            probe->stop.request_stop();
            reply.resolve(42);
            break;
        case StopAndAnswerCase::OnBegin::AnswerThenStop:
            reply.resolve(42);
            probe->stop.request_stop();
            break;
        case StopAndAnswerCase::OnBegin::Hold:
            // Keeping a copy leaves the call open after this function returns; otherwise the reply
            // would be dropped unanswered and the wait would end with an error.
            probe->held = reply;
            break;
        }
    }
};

class MainThreadStopAndAnswerTest : public ::testing::TestWithParam<StopAndAnswerCase> {};

TEST_P(MainThreadStopAndAnswerTest, TheFirstOfTheStopAndTheAnswerCounts)
{
    const StopAndAnswerCase& c = GetParam();
    auto probe = std::make_shared<CallProbe>();
    probe->onBegin = c.onBegin;
    if (c.stopBeforeTheCall)
        probe->stop.request_stop();

    QObject owner;
    std::optional<TaskOutcome<int>> outcome;
    Task::start(
        &owner,
        [probe](std::stop_token) { return MainThread::await<int>(BeginCall(probe), probe->stop.get_token()); },
        [&](TaskOutcome<int> o) { outcome = std::move(o); });

    if (c.stopThenAnswerWhileWaiting) {
        ASSERT_TRUE(processEventsUntil([&] { return probe->held.has_value(); }));
        // No events are processed between these two lines, and the worker may wake only after
        // both, so the result must depend on their order alone.
        probe->stop.request_stop();
        probe->held->resolve(42);
    }
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(probe->begun, c.expectBegun);
    if (c.expectCancelled) {
        EXPECT_TRUE(outcome->wasCancelled());
    } else {
        ASSERT_FALSE(outcome->wasCancelled());
        EXPECT_EQ(outcome->value(), 42);
    }
    // Only the Hold case keeps a reply. By now its waiter has left, which the reply has to show.
    if (probe->held) {
        EXPECT_TRUE(probe->held->waiterGone().stop_requested());
    }
}

using OnBegin = StopAndAnswerCase::OnBegin;
// The values follow the struct's order: name, stop before the call, what the call does first, stop
// while waiting, begun, cancelled. In "AnswerBeforeTheStop" the call resolves 42 and then stops,
// so it has begun, is not cancelled and gives 42. The names become part of the test names, so they
// must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainThreadStopAndAnswerTest,
    ::testing::Values(
        StopAndAnswerCase{"StopBeforeTheCall", true, OnBegin::Answer, false, false, true},
        StopAndAnswerCase{"StopBeforeTheWaitThenAnAnswer", false, OnBegin::StopThenAnswer, false, true, true},
        StopAndAnswerCase{"StopWhileWaitingThenAnAnswer", false, OnBegin::Hold, true, true, true},
        StopAndAnswerCase{"AnswerBeforeTheStop", false, OnBegin::AnswerThenStop, false, true, false}),
    [](const ::testing::TestParamInfo<StopAndAnswerCase>& param) { return param.param.name; });

TEST(MainThreadTest, CallOnTheMainThreadRunsAtOnce)
{
    // No event loop runs here, so a call() that posted its function and waited would hang. The
    // empty token can never be stopped.
    EXPECT_EQ(MainThread::call([] { return 7; }, {}), 7);
}

}  // namespace
