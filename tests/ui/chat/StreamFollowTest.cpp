// Following the end of a streaming reply: the position tracker's rules and the throttled follower,
// on a manual clock.

#include "support/Clock.h"
#include "ui/chat/BottomFollowTracker.h"
#include "ui/chat/StreamFollowDriver.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Probe = BottomFollowTracker::Probe;
using Cause = BottomFollowTracker::Cause;

namespace {

struct TrackerCase {
    const char* name;
    bool stuckBefore;
    Probe previous;
    Probe current;
    Cause cause;
    bool stuckAfter;
};

class TrackerTest : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerTest, DecidesWhetherTheListIsStuckToItsEnd)
{
    const TrackerCase& c = GetParam();
    FollowState follow{c.stuckBefore, false};
    BottomFollowTracker::apply(follow, c.previous, c.current, c.cause);
    EXPECT_EQ(follow.stickToBottom, c.stuckAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, TrackerTest,
    ::testing::Values(
        TrackerCase{"UpThreeTo100FromEndLetsGo", true, {500, 97}, {497, 100}, Cause::userScroll, false},
        TrackerCase{"UpThreeTo70FromEndLetsGo", true, {500, 67}, {497, 70}, Cause::userScroll, false},
        TrackerCase{"UpTwoDoesNotLetGo", true, {500, 98}, {498, 100}, Cause::userScroll, true},
        TrackerCase{"UpTo50FromEndHolds", true, {500, 0}, {450, 50}, Cause::userScroll, true},
        TrackerCase{"UpToExactly60FromEndHolds", true, {500, 0}, {440, 60}, Cause::userScroll, true},
        TrackerCase{"BackTo20FromEndTakesHold", false, {400, 100}, {480, 20}, Cause::userScroll, true},
        TrackerCase{"BackTo24FromEndStaysFree", false, {400, 100}, {476, 24}, Cause::userScroll, false},
        TrackerCase{"ContentShorterThanTheViewTakesHold", false, {0, 5}, {0, -80}, Cause::layout, true},
        TrackerCase{"LayoutNeverLetsGo", true, {500, 0}, {400, 300}, Cause::layout, true},
        TrackerCase{"GrowingContentBelowKeepsFree", false, {400, 100}, {400, 180}, Cause::layout, false},
        TrackerCase{"UnchangedProbeChangesNothing", false, {400, 10}, {400, 10}, Cause::userScroll, false}),
    [](const ::testing::TestParamInfo<TrackerCase>& testCase) { return std::string(testCase.param.name); });

class FollowerTest : public ::testing::Test {
protected:
    ManualClock clock;
    FollowState follow;
    StreamFollowDriver driver{follow, clock};
};

TEST_F(FollowerTest, ChangesFiftyMillisecondsApartScrollAtMostEvery120AndDropTheRest)
{
    EXPECT_FALSE(driver.observe(u""_s)) << "the first rendering only remembers";
    std::vector<bool> scrolled;
    QString text;
    for (int change = 0; change < 7; ++change) {
        text += u"word "_s;
        scrolled.push_back(driver.observe(text));
        clock.advance(50ms);
    }
    // 0 ms scrolls; 50 and 100 fall in its window; 150 scrolls; 200 and 250 are dropped; 300 scrolls.
    EXPECT_EQ(scrolled, (std::vector<bool>{true, false, false, true, false, false, true}));
    EXPECT_TRUE(follow.isThrottled);
    clock.advance(120ms);
    EXPECT_FALSE(follow.isThrottled) << "no trailing scroll: the window just ends";
}

TEST_F(FollowerTest, FollowsOnlyWhileStuckAndOnlyOnRealChanges)
{
    driver.observe(u"a"_s);
    EXPECT_FALSE(driver.observe(u"a"_s)) << "the same text is no change";
    follow.stickToBottom = false;
    EXPECT_FALSE(driver.observe(u"ab"_s));
    EXPECT_FALSE(follow.isThrottled);
    follow.stickToBottom = true;
    EXPECT_TRUE(driver.observe(u"abc"_s));
    EXPECT_TRUE(driver.observe(std::nullopt) == false) << "inside the window";
    clock.advance(StreamFollowDriver::throttle);
    EXPECT_TRUE(driver.observe(u"x"_s)) << "a replaced last message counts as a change";
}

TEST_F(FollowerTest, AWindowCutShortEndsTheThrottle)
{
    FollowState shared;
    {
        StreamFollowDriver shortLived(shared, clock);
        shortLived.observe(u""_s);
        ASSERT_TRUE(shortLived.observe(u"text"_s));
        EXPECT_TRUE(shared.isThrottled);
    }
    EXPECT_FALSE(shared.isThrottled);
    clock.advance(1s);  // the cancelled timer does not fire into the gone follower
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

}  // namespace
