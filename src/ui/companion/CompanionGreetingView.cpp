/*
 * Shows the idle companion through a single child animation view and makes it hop on a left click.
 * A click records the start time, raises the child's playback speed and starts one-shot timers:
 * two lower the speed again, and a chain of short ones redraws the hop. Each redraw works out the
 * pose afresh from the clock and hands the child a resting area plus a transform, so a late timer
 * costs smoothness but doesn't shift the hop's timing.
 */
#include "ui/companion/CompanionGreetingView.h"

#include "companion/CompanionArtStore.h"
#include "ui/companion/CompanionAccessible.h"
#include "ui/companion/CompanionAnimationView.h"

#include <QtGui/QMouseEvent>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Room above the resting ghost for the top of its hop (0.24 of its height) and below it for the
// bounce of the landing, as fractions of the ghost's height.
constexpr double roomAbove = 0.26;
constexpr double roomBelow = 0.06;

}  // namespace

CompanionGreetingView::CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight,
                                             QWidget* parent)
    : CompanionGreetingView(artStore, reduceAnimation, ghostHeight, Clock::system(), parent)
{
}

// Only the clock's address is kept, and the child gets the same clock, so it must outlive the
// view.
CompanionGreetingView::CompanionGreetingView(CompanionArtStore& artStore, bool reduceAnimation, double ghostHeight,
                                             Clock& clock, QWidget* parent)
    : QWidget(parent), m_artStore(&artStore), m_clock(&clock), m_reduceAnimation(reduceAnimation),
      m_ghostHeight(ghostHeight)
{
    setObjectName(QStringLiteral("companionGreeting"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    CompanionAccessible::install();
    m_animation = new CompanionAnimationView(CompanionState::idle, reduceAnimation, artStore.art(), m_spin, true, clock, this);
    // Decoration only: nothing for assistive technology to read.
    m_animation->setHiddenFromAccessibility(true);
    // The child covers the whole view, so without this it would receive the clicks meant for
    // mousePressEvent().
    m_animation->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&artStore, &CompanionArtStore::artChanged, this, [this, store = &artStore] {
        // The connection ends with the store, so the store is alive whenever this runs.
        m_animation->setArt(store->art());
    });
    resize(sizeHint());
    // Qt holds back the resize event of a widget that isn't shown yet, so the first layout is done
    // here.
    place();
}

CompanionGreetingView::~CompanionGreetingView() = default;

QSizeF CompanionGreetingView::frameFor(double ghostHeight) { return {ghostHeight * 84.0 / 108.0, ghostHeight}; }

QSize CompanionGreetingView::sizeHint() const
{
    const QSizeF frame = frameFor(m_ghostHeight);
    // For a height of 108 the frame is 84 wide, which gives 90.72 by 142.56, rounded up to 91 by
    // 143.
    return QSize(int(std::ceil(frame.width() * 1.08)), int(std::ceil(frame.height() * (1 + roomAbove + roomBelow))));
}

QSize CompanionGreetingView::minimumSizeHint() const
{
    const QSizeF frame = frameFor(m_ghostHeight);
    return QSize(int(std::ceil(frame.width())), int(std::ceil(frame.height())));
}

GhostHopPose CompanionGreetingView::pose() const
{
    // Before the first hop m_hopStarted holds no real start time, so elapsed time would mean
    // nothing.
    if (m_hops == 0)
        return {};
    return GhostHopPose::at(std::chrono::duration<double>(m_clock->monotonicNow() - m_hopStarted).count());
}

void CompanionGreetingView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        hop();
    QWidget::mousePressEvent(event);
}

void CompanionGreetingView::hop()
{
    if (m_reduceAnimation)
        return;
    ++m_hops;
    // A click during a hop starts it over from the first pose, and the assignments below replace
    // the earlier hop's timers.
    m_hopStarted = m_clock->monotonicNow();
    setSpin(2.3);
    QPointer<CompanionGreetingView> self(this);
    m_spinSlow = m_clock->startTimer(900ms, [self] {
        if (CompanionGreetingView* view = self.data())
            view->setSpin(1.5);
    });
    // Both delays count from the click, so 1600 ms is 700 ms after the first slowdown.
    m_spinRest = m_clock->startTimer(1600ms, [self] {
        if (CompanionGreetingView* view = self.data())
            view->setSpin(1.0);
    });
    scheduleHopFrame();
    place();
}

void CompanionGreetingView::setReduceAnimation(bool reduce)
{
    if (m_reduceAnimation == reduce)
        return;
    m_reduceAnimation = reduce;
    if (reduce && m_hops > 0) {
        m_spinSlow.reset();
        m_spinRest.reset();
        m_hopFrames.reset();
        // Backdates the start by a full hop so that pose() finds it finished. Rounding up keeps
        // the elapsed time from falling a fraction of a tick short.
        m_hopStarted = m_clock->monotonicNow()
                       - std::chrono::ceil<Clock::Instant::duration>(
                           std::chrono::duration<double>(GhostHopPose::duration));
        setSpin(1.0);
        place();
    }
    m_animation->setReduceAnimation(reduce);
}

// One redraw of the hop about every 16 ms until it has landed.
void CompanionGreetingView::scheduleHopFrame()
{
    QPointer<CompanionGreetingView> self(this);
    m_hopFrames = m_clock->startTimer(16ms, [self] {
        CompanionGreetingView* view = self.data();
        if (!view)
            return;
        // Parks the firing timer, because scheduleHopFrame() assigns to m_hopFrames and would
        // otherwise destroy it during its own callback.
        view->m_endedHopFrames = std::move(view->m_hopFrames);
        // Placing before the time check means the last run, at or past the hop's end, still draws
        // the landed pose.
        view->place();
        if (std::chrono::duration<double>(view->m_clock->monotonicNow() - view->m_hopStarted).count()
            < GhostHopPose::duration)
            view->scheduleHopFrame();
    });
}

void CompanionGreetingView::setSpin(double spin)
{
    m_spin = spin;
    m_animation->setSpeedMultiplier(spin);
}

void CompanionGreetingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Lays the ghost at rest near the bottom of the view and applies the hop's pose: squash
// horizontally, 2 − squash vertically, anchored at its bottom edge, then lifted by y × height.
void CompanionGreetingView::place()
{
    m_animation->setGeometry(rect());
    const QSizeF frame = frameFor(m_ghostHeight);
    const double spare = std::max(height() - frame.height(), 0.0);
    // In a view too short for both margins, the spare height is split in their ratio. With a
    // height of 108 and a view of 124, the spare 16 gives 3 below and 13 above; a taller view
    // stops at 6.48 below.
    const double below = std::min(roomBelow * m_ghostHeight, spare * roomBelow / (roomAbove + roomBelow));
    const QRectF rest((width() - frame.width()) / 2, height() - below - frame.height(), frame.width(), frame.height());
    const GhostHopPose current = pose();
    QTransform transform;
    const QPointF anchor(rest.center().x(), rest.bottom());
    // Qt applies the last call to points first: the anchor moves to the origin, the squash scales
    // around it, then it moves back with the lift added. The lift is therefore not scaled, and a
    // squash of 1.1 gives 1.1 times the width and 0.9 times the height with the bottom edge kept
    // in place.
    transform.translate(anchor.x(), anchor.y() + current.y * m_ghostHeight);
    transform.scale(current.squash, 2 - current.squash);
    transform.translate(-anchor.x(), -anchor.y());
    m_animation->setPlacement(rest, transform);
}
