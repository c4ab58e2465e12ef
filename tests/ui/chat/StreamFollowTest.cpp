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
    std::vector<std::chrono::milliseconds> trailing;
    std::chrono::milliseconds elapsed{0};
    StreamFollowDriver driver{follow, clock, [this] { trailing.push_back(elapsed); }};

    // Moves the clock on in steps of 10 ms, so the trailing scrolls are noted at their time.
    void advance(std::chrono::milliseconds by)
    {
        for (auto step = 0ms; step < by; step += 10ms) {
            elapsed += 10ms;
            clock.advance(10ms);
        }
    }
};

TEST_F(FollowerTest, ChangesFiftyMillisecondsApartScrollOncePer120AndTheLastIsScrolledToAtTheWindowsEnd)
{
    EXPECT_FALSE(driver.observe(u""_s)) << "the first rendering only remembers";
    std::vector<bool> scrolled;
    QString text;
    for (int change = 0; change < 7; ++change) {
        text += u"word "_s;
        scrolled.push_back(driver.observe(text));
        advance(50ms);
    }
    // 0 ms scrolls at once; the changes at 50 and 100 are scrolled to when its window ends at 120,
    // which opens the next window; 150 and 200 wait for 240; 250 and 300, the last, for 360.
    EXPECT_EQ(scrolled, (std::vector<bool>{true, false, false, false, false, false, false}));
    advance(200ms);
    EXPECT_EQ(trailing, (std::vector<std::chrono::milliseconds>{120ms, 240ms, 360ms}));
    EXPECT_FALSE(follow.isThrottled) << "nothing waited in the last window: it just ends";
}

TEST_F(FollowerTest, TheLastChangeFiftyMillisecondsAfterAScrollIsScrolledToWhenTheWindowEnds)
{
    driver.observe(u"a"_s);
    ASSERT_TRUE(driver.observe(u"ab"_s));
    advance(50ms);
    EXPECT_FALSE(driver.observe(u"abc"_s));
    EXPECT_TRUE(trailing.empty());
    advance(70ms);
    EXPECT_EQ(trailing, (std::vector<std::chrono::milliseconds>{120ms}));
    // A transcript that let go meanwhile is not pulled back.
    EXPECT_FALSE(driver.observe(u"abcd"_s)) << "inside the trailing scroll's own window";
    follow.stickToBottom = false;
    advance(120ms);
    EXPECT_EQ(trailing.size(), 1u);
    // Nor is a conversation opened meanwhile: reset forgets the waiting change.
    follow.stickToBottom = true;
    ASSERT_TRUE(driver.observe(u"abcde"_s));
    EXPECT_FALSE(driver.observe(u"abcdef"_s));
    driver.reset();
    advance(120ms);
    EXPECT_EQ(trailing.size(), 1u);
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
    clock.advance(StreamFollowDriver::throttle);
    EXPECT_TRUE(driver.observe(std::nullopt)) << "a conversation emptied counts as a change";
    clock.advance(StreamFollowDriver::throttle);
    EXPECT_TRUE(driver.observe(u"x"_s)) << "a replaced last message counts as a change";
    EXPECT_TRUE(trailing.empty()) << "nothing came inside a window";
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
