/*
 * Checks the playback of decoded frames: how long each one shows, how the picture is fitted into a
 * given space, and which frame is current as time passes. The static functions are tested with
 * plain numbers, and the player itself is driven by a hand-moved clock with its pending timers
 * counted. apply() takes the art, whether it stands still, and a speed. The position in the loop
 * is kept in art time, so changing the speed, pausing or suspending must not lose the phase.
 */
#include "companion/FrameLayerPlayer.h"

#include "companion/AnimatedArtDecoding.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

AnimatedArt artWithDelays(const QList<double>& delays)
{
    AnimatedArt art;
    for (qsizetype i = 0; i < delays.size(); ++i) {
        QImage frame(2, 2, QImage::Format_ARGB32_Premultiplied);
        // Thirty degrees of hue per frame make neighbours differ; the colours repeat after twelve
        // frames.
        frame.fill(QColor::fromHsv(int(i * 30 % 360), 200, 200));
        art.frames.push_back(frame);
    }
    // The delays are passed on unrepaired, so floors and defaults seen in the tests come from the
    // player.
    art.delays = delays;
    return art;
}

}  // namespace

TEST(FrameLayerPlayerTest, FrameTimesCycleAndKeyTimes)
{
    // Delays below 0.04 s are raised to it, so the cycle lasts 0.04 + 0.04 + 0.2 = 0.28 s, not
    // 0.22 s.
    const std::vector<double> times = FrameLayerPlayer::frameTimes({0.01, 0.01, 0.2});
    EXPECT_EQ(times, (std::vector<double>{0.04, 0.04, 0.2}));
    EXPECT_DOUBLE_EQ(FrameLayerPlayer::cycleLength(times), 0.28);
    // Each key is the start of a frame as a fraction of the cycle, and a closing 1 makes them one
    // more than the frames: 0, 0.04 / 0.28 = 1/7, 0.08 / 0.28 = 2/7, 1.
    const std::vector<double> keys = FrameLayerPlayer::keyTimes(times);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_DOUBLE_EQ(keys[0], 0);
    EXPECT_NEAR(keys[1], 1.0 / 7, 1e-12);
    EXPECT_NEAR(keys[2], 2.0 / 7, 1e-12);
    EXPECT_DOUBLE_EQ(keys[3], 1);
    EXPECT_DOUBLE_EQ(FrameLayerPlayer::cycleLength(FrameLayerPlayer::frameTimes({0.01, 0.01})), 0.08);
    // With no frames the cycle still has a length above zero, so dividing by it is possible.
    EXPECT_DOUBLE_EQ(FrameLayerPlayer::cycleLength({}), 0.05);
}

TEST(FrameLayerPlayerTest, ADamagedDelayPlaysAsTheDefaultDelay)
{
    const double fallback = AnimatedArtDecoding::defaultFrameDelay;
    const double cases[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), 1e300, AnimatedArtDecoding::longestFrameDelay + 1};
    for (const double delay : cases) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(FrameLayerPlayer::frameTimes({delay, 0.2}), (std::vector<double>{fallback, 0.2}));

        // Played, the first frame shows for the default delay: no timer that fires at once, again
        // and again.
        ManualClock clock;
        FrameLayerPlayer player(clock);
        QSignalSpy changes(&player, &FrameLayerPlayer::frameChanged);
        player.apply(artWithDelays({delay, 0.2}), false, 1.0);
        // The checks at 80 and 85 ms pin the default delay between these two times; a different
        // default needs new steps here.
        clock.advance(80ms);
        EXPECT_EQ(player.currentFrameIndex(), 0);
        EXPECT_EQ(changes.count(), 0);
        clock.advance(5ms);
        EXPECT_EQ(player.currentFrameIndex(), 1);
        // At 285 ms the 0.2 s of the second frame are over as well. Going to frame 1 and back to 0
        // makes the two changes counted below.
        clock.advance(200ms);
        EXPECT_EQ(player.currentFrameIndex(), 0);
        EXPECT_EQ(changes.count(), 2);
        EXPECT_EQ(clock.pendingTimerCount(), 1);
    }
    // The longest a frame may have is kept.
    EXPECT_EQ(FrameLayerPlayer::frameTimes({AnimatedArtDecoding::longestFrameDelay}),
              (std::vector<double>{AnimatedArtDecoding::longestFrameDelay}));
}

TEST(FrameLayerPlayerTest, SizeThatFits)
{
    struct Case {
        std::optional<QSize> frame;
        std::optional<double> width, height;
        QSizeF expected;
    };
    // One given side sets the scale, and with two the smaller scale wins: 200 × 100 in 100 × 100
    // is scaled by 0.5 to 100 × 50. The result may be larger than the frame, as 1 × 1 in 30 × 20
    // gives 20 × 20. With no sides the frame's own size holds, and 100 × 100 when there is no
    // frame either.
    const Case cases[] = {
        {QSize(200, 100), 100.0, std::nullopt, {100, 50}},
        {std::nullopt, std::nullopt, std::nullopt, {100, 100}},
        {QSize(200, 100), std::nullopt, std::nullopt, {200, 100}},
        {QSize(200, 100), std::nullopt, 50.0, {100, 50}},
        {QSize(200, 100), 100.0, 100.0, {100, 50}},
        {QSize(168, 216), 84.0, 108.0, {84, 108}},
        {QSize(1, 1), 30.0, 20.0, {20, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameLayerPlayer::sizeThatFits(c.frame, c.width, c.height), c.expected);
}

TEST(FrameLayerPlayerTest, PlaysEachFrameForItsTimeAndLoops)
{
    ManualClock clock;
    FrameLayerPlayer player(clock);
    // The frames change at 100, 300 and 340 ms. The steps below stop at 99, 101, 301, 339 and 341
    // ms, just beside those times.
    player.apply(artWithDelays({0.1, 0.2, 0.01}), false, 1.0);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.currentFrameIndex(), 0);
    clock.advance(99ms);
    EXPECT_EQ(player.currentFrameIndex(), 0);
    clock.advance(2ms);
    EXPECT_EQ(player.currentFrameIndex(), 1);
    clock.advance(200ms);
    EXPECT_EQ(player.currentFrameIndex(), 2);  // the 0.01 s frame shows for its floor of 0.04 s
    clock.advance(38ms);
    EXPECT_EQ(player.currentFrameIndex(), 2);
    clock.advance(2ms);
    EXPECT_EQ(player.currentFrameIndex(), 0);
    EXPECT_EQ(clock.pendingTimerCount(), 1);  // one timer at a time
}

TEST(FrameLayerPlayerTest, SpeedChangesRetimeWithoutAJump)
{
    ManualClock clock;
    FrameLayerPlayer player(clock);
    const AnimatedArt art = artWithDelays({0.1, 0.1, 0.1, 0.1});
    player.apply(art, false, 1.0);
    clock.advance(150ms);
    EXPECT_EQ(player.currentFrameIndex(), 1);
    // The key must not depend on the speed: the same art at another speed counts as already
    // applied.
    const QString key = player.appliedKey();
    player.apply(art, false, 2.0);  // 50 ms of art time left in frame 1 = 25 ms now
    EXPECT_EQ(player.appliedKey(), key);
    EXPECT_EQ(player.currentFrameIndex(), 1);
    // 24 ms is just short of the 25 ms left. Had the frame started over, it would last 50 ms at
    // double speed, and the change 2 ms later would not come.
    clock.advance(24ms);
    EXPECT_EQ(player.currentFrameIndex(), 1);
    clock.advance(2ms);
    EXPECT_EQ(player.currentFrameIndex(), 2);
    player.apply(art, false, 2.0005);  // within 0.001: ignored
    EXPECT_DOUBLE_EQ(player.speed(), 2.0);
    player.apply(art, false, 0.0);  // floors at 0.05
    EXPECT_NEAR(player.speed(), 0.05, 1e-6);
}

TEST(FrameLayerPlayerTest, PausedOrSingleFramesStayStill)
{
    ManualClock clock;
    FrameLayerPlayer player(clock);
    QSignalSpy changes(&player, &FrameLayerPlayer::frameChanged);
    // The second argument holds the animation still: the first frame shows and no timer is
    // started.
    player.apply(artWithDelays({0.1, 0.1}), true, 1.0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    clock.advance(1s);
    EXPECT_EQ(player.currentFrameIndex(), 0);
    // A single frame is not played even when nothing holds it, yet it is available as the current
    // picture.
    player.apply(artWithDelays({0.1}), false, 1.0);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.currentFrame().isNull());
    // Applying new art does not count as a frame change; the signal stays silent while the index
    // remains 0.
    EXPECT_EQ(changes.count(), 0);
}

TEST(FrameLayerPlayerTest, RebuiltAnimationKeepsThePhaseOfTheFirstLoop)
{
    ManualClock clock;
    FrameLayerPlayer player(clock);
    const AnimatedArt art = artWithDelays({0.25, 0.25, 0.25, 0.25});  // a 1-second cycle
    player.apply(art, false, 1.0);
    // One whole loop and 0.3 s of the next. The phase is counted from the first apply, so after
    // the still picture the player continues in frame 1, which covers 0.25 to 0.5 s.
    clock.advance(1300ms);
    player.apply(art, true, 1.0);  // reduced animation on: the first frame, still
    EXPECT_EQ(player.currentFrameIndex(), 0);
    player.apply(art, false, 1.0);  // and off again: 0.3 s into the cycle
    EXPECT_EQ(player.currentFrameIndex(), 1);
    // 1.499 s since the start is 0.499 s into the cycle, still frame 1; 2 ms later frame 2 is due.
    clock.advance(199ms);
    EXPECT_EQ(player.currentFrameIndex(), 1);
    clock.advance(2ms);
    EXPECT_EQ(player.currentFrameIndex(), 2);
}

TEST(FrameLayerPlayerTest, ASuspendedPlayerRunsNoTimerAndResumesWhereTheLoopIsNow)
{
    ManualClock clock;
    FrameLayerPlayer player(clock);
    QSignalSpy changes(&player, &FrameLayerPlayer::frameChanged);
    const AnimatedArt art = artWithDelays({0.25, 0.25, 0.25, 0.25});  // a 1-second cycle
    player.apply(art, false, 1.0);
    clock.advance(300ms);
    ASSERT_EQ(player.currentFrameIndex(), 1);
    player.setSuspended(true);
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    // Suspending stops the timer but not the playing: the loop goes on in time and the player
    // still reports that it plays.
    EXPECT_TRUE(player.isPlaying());
    const qsizetype changed = changes.count();
    player.apply(art, false, 2.0);  // a speed change while suspended retimes without a timer
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    clock.advance(400ms);  // 0.3 + 0.4 × 2 = 1.1 s of art time
    // 1.1 s is 0.1 s into the second loop, where frame 0 belongs. The index stays at 1 because
    // nothing is updated until the player resumes.
    EXPECT_EQ(player.currentFrameIndex(), 1);
    EXPECT_EQ(changes.count(), changed);
    player.setSuspended(false);
    // On resuming, the frame is worked out from the elapsed time at once, without waiting for a
    // timer.
    EXPECT_EQ(player.currentFrameIndex(), 0);
    EXPECT_EQ(clock.pendingTimerCount(), 1);
    // Frame 0 ends at 0.25 s, so 0.15 s of art time are left, which at double speed take 75 ms.
    clock.advance(74ms);  // 0.15 s of art time later: the next frame
    EXPECT_EQ(player.currentFrameIndex(), 0);
    clock.advance(2ms);
    EXPECT_EQ(player.currentFrameIndex(), 1);
}
