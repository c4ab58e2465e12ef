/*
 * Drives the companion's views with a clock that moves only when a test advances it, so frame
 * changes, badge steps and hops fall on exact times, and the count of pending timers tells whether
 * anything is still scheduled. Fixed tables check the static functions for badges, speeds and hop
 * poses, while the other tests build views, show or grab them, click them and read their state.
 * Playback depends on a view being shown, so the timing tests call show before they advance the
 * clock. Two-colour art lets a single pixel tell which frame was painted.
 */
#include "support/TemporaryFolder.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "companion/CompanionArtStore.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/companion/CompanionGreetingView.h"
#include "ui/companion/GhostHopPose.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using S = CompanionState;
using Kind = CompanionAnimationView::BadgeKind;

namespace {

// Red lasts from 0 to 0.5 s and blue from 0.5 to 1 s at speed 1, then the loop starts over. The
// tests give their views the same 84 by 108 size, so the point (42, 54) is the middle of the
// picture.
AnimatedArt twoFrames()
{
    AnimatedArt art;
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
        QImage frame(84, 108, QImage::Format_ARGB32_Premultiplied);
        frame.fill(colour);
        art.frames.push_back(frame);
    }
    art.delays = {0.5, 0.5};
    return art;
}

// Counts the paint events of the widgets it watches.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(int& paints) : m_paints(&paints) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++*m_paints;
        // Returning false passes the event on; true would swallow it and the watched widget would
        // never paint.
        return false;
    }

private:
    // Points at the test's own variable, which must outlive the filter; this lets a test reset the
    // count between steps.
    int* m_paints;
};

// The mean saturation of the opaque pixels of a picture of `widget`.
double meanSaturation(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                sum += c.hsvSaturationF();
                ++count;
            }
        }
    return count ? sum / count : 0;
}

}  // namespace

TEST(CompanionAnimationViewTest, BadgeSpeedAndLabelByState)
{
    struct Case {
        S state;
        Kind kind;
        QString symbol;
        bool pulsing;         // with reduced animation off
        double speed;
    };
    const Case cases[] = {
        {S::idle, Kind::none, {}, false, 1.0},
        {S::hover, Kind::none, {}, false, 1.0},
        {S::listening, Kind::chip, u"mic.fill"_s, true, 0.75},
        {S::thinking, Kind::dots, {}, false, 0.55},
        {S::speaking, Kind::chip, u"waveform"_s, true, 1.2},
        {S::notification, Kind::chip, u"sparkles"_s, false, 1.0},
        {S::error, Kind::chip, u"exclamationmark.triangle.fill"_s, false, 1.0},
    };
    const QPalette palette;
    for (const Case& c : cases) {
        const auto badge = CompanionAnimationView::badgeFor(c.state, false, palette);
        EXPECT_EQ(badge.kind, c.kind) << qPrintable(rawValue(c.state));
        EXPECT_EQ(badge.symbol, c.symbol);
        EXPECT_EQ(badge.pulsing, c.pulsing);
        // Reduced animation stops the pulse in every state of the table, including listening and
        // speaking, which pulse otherwise.
        EXPECT_FALSE(CompanionAnimationView::badgeFor(c.state, true, palette).pulsing);
        EXPECT_DOUBLE_EQ(CompanionAnimationView::speedFactor(c.state), c.speed);
        EXPECT_EQ(CompanionAnimationView::accessibilityLabel(c.state), u"The ghost, currently "_s + rawValue(c.state));
    }
    ManualClock clock;
    CompanionAnimationView view(S::speaking, false, twoFrames(), 2.3, false, clock);
    // The base speed is multiplied by the state's factor: 2.3 × 1.2 for speaking gives 2.76, and
    // the player must be given the same product.
    EXPECT_NEAR(view.playbackSpeed(), 2.76, 1e-12);
    EXPECT_NEAR(view.player().speed(), 2.76, 1e-6);
    EXPECT_EQ(view.accessibleName(), u"The ghost, currently speaking"_s);
}

TEST(CompanionAnimationViewTest, ArtReplacesTheDrawnGhostAndPlaysUnlessReduced)
{
    ManualClock clock;
    CompanionAnimationView view(S::idle, false, std::nullopt, 1.0, false, clock);
    view.resize(84, 108);
    view.show();
    EXPECT_FALSE(view.showsFramePlayer());
    // The art arrives while the view is already on screen, so playback has to start without
    // another show event.
    view.setArt(twoFrames());
    EXPECT_TRUE(view.showsFramePlayer());
    EXPECT_TRUE(view.player().isPlaying());
    clock.advance(500ms);
    EXPECT_EQ(view.player().currentFrameIndex(), 1);
    view.setReduceAnimation(true);
    EXPECT_FALSE(view.player().isPlaying());
    // Reducing goes back to the first frame; merely stopping would leave the second one, index 1,
    // standing.
    EXPECT_EQ(view.player().currentFrameIndex(), 0);
}

TEST(CompanionAnimationViewTest, ThinkingDotsStepOnlyWithAnimation)
{
    for (const bool reduce : {false, true}) {
        ManualClock clock;
        CompanionAnimationView view(S::thinking, reduce, std::nullopt, 1.0, true, clock);
        view.resize(60, 90);
        view.show();
        clock.advance(300ms);
        EXPECT_EQ(view.dotsStep(), reduce ? 0 : 1);
        clock.advance(600ms);
        EXPECT_EQ(view.dotsStep(), reduce ? 0 : 0);  // 3 steps wrap around to the first dot
        // In the animated run, 300 ms more of stepping would move the dots from 0 to 1, so the 0
        // expected below does show that hiding stopped them.
        view.hide();
        clock.advance(300ms);
        EXPECT_EQ(view.dotsStep(), reduce ? 0 : 0);  // a hidden badge does not step
    }
}

TEST(CompanionAnimationViewTest, ErrorDimsAndDesaturatesTheCharacter)
{
    ManualClock clock;
    AnimatedArt art = twoFrames();
    // Both views are built with reduced animation, so they stay on the red first frame and differ
    // only by state.
    CompanionAnimationView idle(S::idle, true, art, 1.0, false, clock);
    CompanionAnimationView error(S::error, true, art, 1.0, false, clock);
    for (CompanionAnimationView* view : {&idle, &error})
        view->resize(84, 108);
    const QImage idlePicture = idle.grab().toImage();
    const QImage errorPicture = error.grab().toImage();
    const QPoint middle(42, 54);
    EXPECT_EQ(QColor(idlePicture.pixel(middle)).rgb(), QColor(Qt::red).rgb());
    EXPECT_LT(meanSaturation(error), 0.5);
    // Three quarters opacity is 191.25 of 255, so an alpha from 190 to 193 passes.
    EXPECT_NEAR(qAlpha(errorPicture.pixel(middle)), 255 * 0.75, 2);
}

TEST(GhostHopPoseTest, KeyFramesOfAHop)
{
    struct Case {
        double seconds;
        double y;
        double squash;
        double tolerance;
    };
    // Negative y is upward. Up to 0 s and from 2.25 s on, the pose is exactly at rest, hence the
    // zero tolerance; the peak of -0.24 with squash 0.95 holds from 0.5 to 0.65 s, where the two
    // ends allow for rounding.
    const Case cases[] = {
        {-1, 0, 1, 0}, {0, 0, 1, 0}, {0.5, -0.24, 0.95, 1e-9}, {0.6, -0.24, 0.95, 0},
        {0.65, -0.24, 0.95, 1e-9}, {2.25, 0, 1, 0}, {10, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const GhostHopPose pose = GhostHopPose::at(c.seconds);
        EXPECT_NEAR(pose.y, c.y, c.tolerance) << c.seconds;
        EXPECT_NEAR(pose.squash, c.squash, c.tolerance) << c.seconds;
    }
    // It starts upward at once and the landing overshoots below rest before settling.
    EXPECT_LT(GhostHopPose::at(0.05).y, -0.04);
    double lowest = 0;
    // Since y grows downward, the lowest point is the largest value. The search starts at 0, so a
    // landing without overshoot would leave it there and fail.
    for (double t = 0.65; t < 2.25; t += 0.01)
        lowest = std::max(lowest, GhostHopPose::at(t).y);
    EXPECT_GT(lowest, 0.02);
    EXPECT_LT(std::abs(GhostHopPose::at(2.24).y), 0.01);
}

TEST(CompanionGreetingViewTest, ClicksHopAndSlowDownOnTheClock)
{
    TestSupport::TemporaryFolder folder;
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    CompanionArtStore store(settings, folder.path() + u"/art"_s, folder.path() + u"/cache"_s);

    const QSizeF frame = CompanionGreetingView::frameFor(132);
    // The width keeps the 84 to 108 proportion of the art: 132 × 84 / 108 is about 102.67.
    EXPECT_NEAR(frame.width(), 102.67, 0.01);
    EXPECT_NEAR(0.24 * 132, 31.7, 0.05);

    {
        ManualClock clock;
        CompanionGreetingView still(store, true, 132, clock);
        QTest::mouseClick(&still, Qt::LeftButton);
        // With reduced animation a click is dropped altogether: it is not even counted as a hop.
        EXPECT_EQ(still.hops(), 0);
        EXPECT_EQ(still.spin(), 1.0);
    }

    ManualClock clock;
    CompanionGreetingView greeting(store, false, 132, clock);
    greeting.show();
    // Taken after show and before the first click, so any timer beyond this number belongs to a
    // hop or its spin.
    const int restingTimers = clock.pendingTimerCount();  // the drawn ghost's own redraw
    QTest::mouseClick(&greeting, Qt::LeftButton);
    EXPECT_EQ(greeting.hops(), 1);
    EXPECT_EQ(greeting.spin(), 2.3);
    // Half a second is where the hop reaches its peak in the key frames above.
    clock.advance(500ms);
    EXPECT_NEAR(greeting.pose().y, -0.24, 1e-6);
    QTest::mouseClick(&greeting, Qt::LeftButton);  // a second click 0.5 s later
    EXPECT_EQ(greeting.hops(), 2);
    EXPECT_EQ(greeting.spin(), 2.3);
    EXPECT_EQ(greeting.pose().y, 0);  // the new hop starts from rest
    // The fast spin runs 0.9 s from the latest click, which must cancel the first click's
    // slowdown; otherwise the spin would already have dropped 0.4 s after the second click. It
    // then holds 1.5 for 0.7 s before returning to 1.
    clock.advance(899ms);
    EXPECT_EQ(greeting.spin(), 2.3);  // 1.4 s after the first click: still fast
    clock.advance(1ms);
    EXPECT_EQ(greeting.spin(), 1.5);
    clock.advance(700ms);
    EXPECT_EQ(greeting.spin(), 1.0);
    // This brings the time since the second click to 0.9 + 0.7 + 1 = 2.6 s, past the 2.25 s a hop
    // takes.
    clock.advance(1s);
    EXPECT_EQ(greeting.pose().y, 0);
    EXPECT_EQ(clock.pendingTimerCount(), restingTimers);  // the hop's redraws and spin timers ended
    EXPECT_EQ(greeting.animationView()->state(), S::idle);
}

// Reduced animation turned on while the greeting shows: the companion stands still, a hop under way
// lands at once, and no timer runs until animation is back.
TEST(CompanionGreetingViewTest, ReducedAnimationWhileShownStopsEveryTimer)
{
    TestSupport::TemporaryFolder folder;
    SettingsStore settings(std::make_shared<InMemorySettingsRepository>());
    CompanionArtStore store(settings, folder.path() + u"/art"_s, folder.path() + u"/cache"_s);
    ManualClock clock;
    CompanionGreetingView greeting(store, false, 132, clock);
    greeting.show();
    const int restingTimers = clock.pendingTimerCount();
    ASSERT_GT(restingTimers, 0);
    QTest::mouseClick(&greeting, Qt::LeftButton);
    clock.advance(500ms);
    ASSERT_NE(greeting.pose().y, 0);

    greeting.setReduceAnimation(true);
    EXPECT_TRUE(greeting.animationView()->reduceAnimation());
    // Zero, not the resting count: the drawn ghost's own redraw has to stop together with the hop
    // and spin timers.
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    EXPECT_EQ(greeting.pose().y, 0);
    EXPECT_EQ(greeting.pose().squash, 1);
    EXPECT_EQ(greeting.spin(), 1.0);
    QTest::mouseClick(&greeting, Qt::LeftButton);
    EXPECT_EQ(greeting.hops(), 1);
    EXPECT_EQ(clock.pendingTimerCount(), 0);

    greeting.setReduceAnimation(false);
    // The resting redraw returns without a new show event, and the interrupted hop is not resumed,
    // as that would add timers.
    EXPECT_EQ(clock.pendingTimerCount(), restingTimers);
    QTest::mouseClick(&greeting, Qt::LeftButton);
    EXPECT_EQ(greeting.hops(), 2);
}

TEST(CompanionAnimationViewTest, FramesPlayOnlyWhileTheViewIsShown)
{
    ManualClock clock;
    QWidget window;
    window.resize(84, 108);
    auto* view = new CompanionAnimationView(S::idle, false, twoFrames(), 1.0, false, clock, &window);
    view->resize(84, 108);
    EXPECT_EQ(clock.pendingTimerCount(), 0);  // nothing shows the frames yet
    window.show();
    // One timer is enough for playback.
    EXPECT_EQ(clock.pendingTimerCount(), 1);
    clock.advance(500ms);
    EXPECT_EQ(view->player().currentFrameIndex(), 1);

    // Minimised: the view gets a hide event while it still counts as visible.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(clock.pendingTimerCount(), 0);
    clock.advance(500ms);
    EXPECT_EQ(view->player().currentFrameIndex(), 1);
    window.setWindowState(Qt::WindowNoState);
    // Half a second shown and half a second minimised add up to one full loop, so frame 0 is due.
    // Resuming from where playback stopped would give frame 1.
    EXPECT_EQ(view->player().currentFrameIndex(), 0);  // where the loop is now: 1 s in
    EXPECT_EQ(clock.pendingTimerCount(), 1);

    window.hide();
    EXPECT_EQ(clock.pendingTimerCount(), 0);
}

TEST(CompanionAnimationViewTest, AFrameWithThePaintedPixelsPaintsNothing)
{
    // Two frames of the same picture, then another: only the change of picture is painted.
    AnimatedArt art = twoFrames();
    // The copy has its own pixel data, so the view has to compare the pictures' contents to find
    // them equal; sharing the image would make the match trivial.
    art.frames.insert(1, art.frames.first().copy());
    art.delays = {0.5, 0.5, 0.5};
    ManualClock clock;
    CompanionAnimationView view(S::idle, false, art, 1.0, false, clock);
    view.resize(84, 108);
    int paints = 0;
    PaintCounter counter(paints);
    view.installEventFilter(&counter);
    view.show();
    QCoreApplication::processEvents();
    ASSERT_GT(paints, 0);
    // The first paint is delivered before the reset, so what is counted from here comes only from
    // frame changes.
    paints = 0;
    clock.advance(500ms);
    // The player must really have moved on; otherwise a stalled animation would also give zero
    // paints.
    ASSERT_EQ(view.player().currentFrameIndex(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints, 0);
    clock.advance(500ms);
    ASSERT_EQ(view.player().currentFrameIndex(), 2);
    QCoreApplication::processEvents();
    // Updates are posted and merged by Qt, so the events are processed first, and the step from
    // red to blue then costs exactly one paint.
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(view.grab().toImage().pixel(42, 54), QColor(Qt::blue).rgb());
}
