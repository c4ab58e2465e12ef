/*
 * Checks a clock that tests move by hand, and briefly the system one. Timers are handles:
 * startTimer returns an owner, advance runs the callbacks that have come due, and destroying the
 * handle cancels. The callbacks capture locals by reference, so those locals must live as long as
 * the clock may still fire.
 */
#include "support/Clock.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(ManualClockTest, TimersFireInDueOrderOnlyWhenTheirTimeComes)
{
    ManualClock clock;
    std::vector<std::string_view> fired;
    // The later timer is registered first, so firing in order of registration would fail the test.
    auto late = clock.startTimer(120s, [&] { fired.push_back("approval timeout"); });
    auto early = clock.startTimer(80ms, [&] { fired.push_back("throttle"); });

    // One millisecond short of 80 ms. The next step lands exactly on the due time, which already
    // counts as due.
    clock.advance(79ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<std::string_view>{"throttle"});
    clock.advance(120s);
    EXPECT_EQ(fired, (std::vector<std::string_view>{"throttle", "approval timeout"}));
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST(ManualClockTest, TimeInsideACallbackIsTheTimersDueTime)
{
    const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    ManualClock clock(start);
    QDateTime seen;
    auto timer = clock.startTimer(10s, [&] { seen = clock.now(); });
    // The jump goes past the due time, yet the callback must read 10 s and not the 60 s at which
    // the advance ends.
    clock.advance(1min);
    EXPECT_EQ(seen, start.addSecs(10));
    EXPECT_EQ(clock.now(), start.addSecs(60));
}

TEST(ManualClockTest, RepeatingTimerFiresOncePerInterval)
{
    ManualClock clock;
    int ticks = 0;
    auto idle = clock.startTimer(10s, [&] { ++ticks; }, true);
    // Due at 10, 20 and 30 s, so a single advance of 35 s fires three times.
    clock.advance(35s);
    EXPECT_EQ(ticks, 3);
    idle.reset();
    clock.advance(60s);
    EXPECT_EQ(ticks, 3) << "a destroyed timer never fires";
}

TEST(ManualClockTest, ACallbackMayCancelAnotherTimerOrStartANewOne)
{
    ManualClock clock;
    std::vector<int> fired;
    std::unique_ptr<Clock::Timer> second;
    std::unique_ptr<Clock::Timer> third;
    // Fires at 1 s, cancels the timer due at 1.5 s and starts one due at 2 s. That one lies within
    // the same 5 s advance, so it must fire before advance returns.
    auto first = clock.startTimer(1s, [&] {
        fired.push_back(1);
        second.reset();
        third = clock.startTimer(1s, [&] { fired.push_back(3); });
    });
    second = clock.startTimer(1500ms, [&] { fired.push_back(2); });
    clock.advance(5s);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(ManualClockTest, SleepMovesTimeWithoutWaitingAndHonoursStop)
{
    ManualClock clock;
    const auto before = clock.monotonicNow();
    EXPECT_TRUE(clock.sleepFor(10s));
    EXPECT_EQ(clock.monotonicNow() - before, 10s);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleepFor(10s, stop.get_token()));
    // A sleep that was stopped beforehand leaves the time where it was.
    EXPECT_EQ(clock.monotonicNow() - before, 10s);
}

TEST(SystemClockTest, SleepEndsEarlyWhenStopped)
{
    std::stop_source stop;
    stop.request_stop();
    // If the stop request were ignored, this would block for an hour.
    EXPECT_FALSE(Clock::system().sleepFor(std::chrono::hours(1), stop.get_token()));
    EXPECT_EQ(Clock::system().now().timeSpec(), Qt::UTC);
}

}  // namespace

namespace {

TEST(ManualClockTest, ATimerMayOutliveItsClock)
{
    std::unique_ptr<Clock::Timer> timer;
    {
        ManualClock clock;
        timer = clock.startTimer(std::chrono::seconds(1), [] {});
    }
    timer.reset();  // must not touch the destroyed clock
}

}  // namespace
