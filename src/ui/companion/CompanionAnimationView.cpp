/*
 * Paints the companion, either from art frames or as a drawn ghost, with a badge for its state,
 * and keeps timers running just while something on screen moves. Changes of state, art or reduced
 * animation go to the frame player first and then to refresh(), which starts or drops the redraw
 * and dots timers. Show, hide and expose events suspend or resume the player. A new frame reaches
 * updateFrameArea(), which compares it with what paintFrame() last recorded as painted and
 * repaints the smallest area it can, so those records must match what is on screen.
 */
#include "ui/companion/CompanionAnimationView.h"

#include "ui/companion/CompanionAccessible.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The numbers fit together: the chip is 23 points across and badgeRoom is 11.5 + 6 = 17.5. The
// character's area loses 17.5 points at the bottom, the badge is centred 6 below that edge, and
// the resting chip ends exactly at the original bottom.
constexpr double badgeDrop = 6;
constexpr double chipDiameter = 11 + 2 * 6;
// Room kept under the character for a badge that hangs below its bottom edge.
constexpr double badgeRoom = chipDiameter / 2 + badgeDrop;

QColor srgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// The reference date of the ghost's timeline: 1 January 2001, UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Mixes every pixel toward its grey by (1 − saturation).
void desaturate(QImage& image, double saturation)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const double grey = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            // The pixels are premultiplied, so no channel may exceed the alpha; the clamp keeps
            // that true after rounding. At a saturation of 0.35, a channel of 200 over a grey of
            // 100 becomes 135.
            const auto mix = [&](int c) { return std::clamp(int(std::lround(grey + saturation * (c - grey))), 0, qAlpha(p)); };
            line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
        }
    }
}

}  // namespace

CompanionAnimationView::CompanionAnimationView(CompanionState state, bool reduceAnimation,
                                               std::optional<AnimatedArt> art, double speedMultiplier,
                                               bool showsStateOverlay, Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_clock(&clock),
      m_state(state),
      m_reduceAnimation(reduceAnimation),
      m_art(std::move(art)),
      m_speedMultiplier(speedMultiplier),
      m_showsStateOverlay(showsStateOverlay),
      m_player(std::make_unique<FrameLayerPlayer>(clock)),
      m_shownAt(clock.monotonicNow())
{
    // The factory has to be in place before anything asks Qt for this widget's interface, which a
    // change of the accessible name may do while accessibility is active.
    CompanionAccessible::install();
    setAttribute(Qt::WA_TranslucentBackground);
    // Nothing shows the frames until the view is shown: the player's timer waits for that.
    m_player->setSuspended(true);
    connect(m_player.get(), &FrameLayerPlayer::frameChanged, this, &CompanionAnimationView::updateFrameArea);
    setAccessibleName(accessibilityLabel(m_state));
    applyToPlayer();
}

CompanionAnimationView::~CompanionAnimationView() = default;

double CompanionAnimationView::speedFactor(CompanionState state)
{
    switch (state) {
    case CompanionState::listening:
        return 0.75;
    case CompanionState::thinking:
        return 0.55;
    case CompanionState::speaking:
        return 1.2;
    case CompanionState::idle:
    case CompanionState::hover:
    case CompanionState::notification:
    case CompanionState::error:
        break;
    }
    // The states at normal pace are listed above instead of being left to a default, so a compiler
    // that checks switches can point out a state added later.
    return 1.0;
}

CompanionAnimationView::Badge CompanionAnimationView::badgeFor(CompanionState state, bool reduceAnimation,
                                                               const QPalette& palette)
{
    // The last field says whether the chip pulses. refresh() runs the redraw timer on the strength
    // of it, so a badge that moves in paintBadge() without setting it would stand still over art.
    switch (state) {
    case CompanionState::idle:
    case CompanionState::hover:
        return {};
    case CompanionState::listening:
        return {BadgeKind::chip, u"mic.fill"_s, QColor(255, 59, 48), !reduceAnimation};
    case CompanionState::thinking:
        return {BadgeKind::dots, QString(), QColor(), false};
    case CompanionState::speaking:
        return {BadgeKind::chip, u"waveform"_s, DesignTokens::accent(palette), !reduceAnimation};
    case CompanionState::notification:
        return {BadgeKind::chip, u"sparkles"_s, QColor(255, 204, 0), false};
    case CompanionState::error:
        return {BadgeKind::chip, u"exclamationmark.triangle.fill"_s, QColor(255, 149, 0), false};
    }
    return {};
}

QString CompanionAnimationView::accessibilityLabel(CompanionState state)
{
    return u"The ghost, currently "_s + rawValue(state);
}

QPainterPath CompanionAnimationView::ghostShape(const QRectF& rect, double waveShift)
{
    const double w = rect.width();
    const double h = rect.height();
    const auto at = [&](double x, double y) { return rect.topLeft() + QPointF(x, y); };
    QPainterPath path;
    path.moveTo(at(0, 0.86 * h));
    path.lineTo(at(0, 0.38 * h));
    path.quadTo(at(0, 0), at(0.5 * w, 0));
    path.quadTo(at(w, 0), at(w, 0.38 * h));
    path.lineTo(at(w, 0.86 * h));
    const double g = 0.25 * w;
    const double a = 0.06 * h;
    const double b = 0.94 * h;
    // Draws the hem from right to left as four arcs, each a quarter of the width. The control
    // points swing between 0.88 h and h, one radian apart from arc to arc. A quadratic curve goes
    // only halfway to its control point, so the hem itself stays between 0.87 h and 0.93 h, inside
    // the rectangle.
    for (int i = 0; i < 4; ++i)
        path.quadTo(at(w - i * g - 0.5 * g, b + a * std::sin(2 * waveShift + i)), at(w - (i + 1) * g, 0.86 * h));
    path.closeSubpath();
    return path;
}

void CompanionAnimationView::setState(CompanionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    setAccessibleName(accessibilityLabel(state));
    applyToPlayer();
    refresh();
}

void CompanionAnimationView::setHiddenFromAccessibility(bool hidden)
{
    if (m_hiddenFromAccessibility == hidden)
        return;
    m_hiddenFromAccessibility = hidden;
    if (QAccessible::isActive()) {
        // The event names the state that changed, not its new value, so `invisible` is set for
        // showing as well as for hiding. The value is read back through
        // CompanionAccessible::state(), which is why the member is assigned first.
        QAccessible::State changed;
        changed.invisible = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void CompanionAnimationView::setReduceAnimation(bool reduce)
{
    if (m_reduceAnimation == reduce)
        return;
    m_reduceAnimation = reduce;
    applyToPlayer();
    refresh();
}

void CompanionAnimationView::setArt(std::optional<AnimatedArt> art)
{
    m_art = std::move(art);
    // scaledFrame() checks the copies by size and count alone, so without this a new art with as
    // many frames would show the old pictures. The painted copy's index refers to the same list
    // and goes with it.
    m_scaledFrames.clear();
    m_paintedCopy = -1;
    applyToPlayer();
    refresh();
}

void CompanionAnimationView::setSpeedMultiplier(double multiplier)
{
    if (m_speedMultiplier == multiplier)
        return;
    m_speedMultiplier = multiplier;
    // The speed concerns the player alone: neither the timers here nor the badge depend on it, so
    // there is no refresh().
    applyToPlayer();
}

void CompanionAnimationView::setShowsStateOverlay(bool shows)
{
    if (m_showsStateOverlay == shows)
        return;
    m_showsStateOverlay = shows;
    refresh();
}

void CompanionAnimationView::setPlacement(std::optional<QRectF> area, const QTransform& transform)
{
    // The area is in coordinates before the transform. Painting and frameArea() both read this
    // pair, and the whole view is repainted because the shadow and the badge move along with the
    // frames.
    m_placementArea = area;
    m_placementTransform = transform;
    update();
}

void CompanionAnimationView::applyToPlayer()
{
    // Without art the player is handed an empty, unanimated one in place of the former.
    if (m_art)
        m_player->apply(*m_art, m_reduceAnimation, playbackSpeed());
    else
        m_player->apply(AnimatedArt{}, true, 1.0);
}

QSize CompanionAnimationView::sizeHint() const
{
    // The first frame stands for the size of the whole art. The isEmpty() test guards first(),
    // which needs a list with something in it.
    const QSizeF fit = FrameLayerPlayer::sizeThatFits(
        m_art && !m_art->isEmpty() ? std::optional<QSize>(m_art->frames.first().size()) : std::nullopt, std::nullopt,
        std::nullopt);
    return fit.toSize();
}

void CompanionAnimationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The view may have moved to another window since it was last shown. watchWindow() then clears
    // the exposure noted for the old one, so it comes before the player is resumed.
    watchWindow();
    m_player->setSuspended(!showsFrames());
    refresh();
}

// Also sent when the window is minimised (while isVisible() stays true): every timer stops until
// the view shows again.
void CompanionAnimationView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Suspended outright, and the timers dropped here, because isVisible() can still be true at
    // this point.
    m_player->setSuspended(true);
    m_redraw.reset();
    m_dotsTimer.reset();
}

void CompanionAnimationView::watchWindow()
{
    QWindow* handle = window()->windowHandle();
    // With the same window, both the filter and the exposure noted so far stay as they are.
    if (handle == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = handle;
    // A new window counts as exposed until an Expose event says otherwise.
    m_windowUnexposed = false;
    if (handle)
        handle->installEventFilter(this);
}

// The window's exposure is known once it is reported: a window taken off the screen stops every
// timer as a hidden view does, and one put back resumes where the timeline is now.
bool CompanionAnimationView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == m_watchedWindow) {
        const bool unexposed = !m_watchedWindow->isExposed();
        // Expose events also arrive when a window merely needs painting; acting on a change alone
        // keeps those from restarting anything.
        if (unexposed != m_windowUnexposed) {
            m_windowUnexposed = unexposed;
            m_player->setSuspended(!showsFrames());
            refresh();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Starts or stops the redraw timer and the dots' stepping to match what is showing.
void CompanionAnimationView::refresh()
{
    const Badge badge = m_showsStateOverlay ? badgeFor(m_state, m_reduceAnimation, palette()) : Badge{};
    // The ghost moves by being repainted from the clock, so it needs the redraw timer. Art frames
    // do not: the player announces each change by a signal.
    const bool ghostMoves = !m_art && !m_reduceAnimation;
    const bool visible = showsFrames();
    if (visible && (ghostMoves || badge.pulsing)) {
        // refresh() runs on many occasions, and a timer already going is left alone so that the
        // pulse does not jump back to its start.
        if (!m_redraw) {
            // The chip's pulse is counted from here, so it begins at its resting size whenever the
            // timer starts.
            m_shownAt = m_clock->monotonicNow();
            // The callback holds a guarded pointer, which turns null with the view, so a late call
            // does nothing.
            QPointer<CompanionAnimationView> self(this);
            m_redraw = m_clock->startTimer(50ms, [self] {
                if (CompanionAnimationView* view = self.data())
                    view->update();
            }, true);
        }
    } else {
        m_redraw.reset();
    }
    if (visible && badge.kind == BadgeKind::dots && !m_reduceAnimation) {
        if (!m_dotsTimer) {
            QPointer<CompanionAnimationView> self(this);
            m_dotsTimer = m_clock->startTimer(300ms, [self] {
                CompanionAnimationView* view = self.data();
                if (!view)
                    return;
                // The step outlives the timer: dots that stop and start again carry on from the
                // dot last lit.
                view->m_dotsStep = (view->m_dotsStep + 1) % 3;
                view->update();
            }, true);
        }
    } else {
        m_dotsTimer.reset();
    }
    // Needed even when no timer changed, since a new state can alter a still badge or the ghost's
    // eyes.
    update();
}

QRect CompanionAnimationView::frameArea(const QImage& frame) const
{
    // Repeats the layout of paintEvent(), including the room for the badge. Should the two drift
    // apart, updateFrameArea() would repaint the wrong place and leave parts of old frames behind.
    QRectF area = m_placementArea.value_or(QRectF(rect()));
    if (m_showsStateOverlay && badgeFor(m_state, m_reduceAnimation, palette()).kind != BadgeKind::none)
        area.setBottom(area.bottom() - badgeRoom);
    // A point more on each side for the smoothing of the scaled picture's edges.
    return m_placementTransform.mapRect(fittedFrame(frame.size(), area)).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void CompanionAnimationView::updateFrameArea()
{
    // A new frame changes only where the frames are drawn (the shadow, the badge and the rest of the
    // view stay as they are): that place, and the one of the frame before should the two differ,
    // is all that is painted again.
    const QImage frame = m_player->currentFrame();
    // Without a frame there is no place to narrow the repaint to, so the whole view is painted.
    if (frame.isNull()) {
        update();
        return;
    }
    const QRect area = frameArea(frame);
    // Frames that differ in the art can be the same once scaled down (the sidebar's small
    // companion): a frame whose copy has the pixels of the painted one changes nothing on screen.
    const int index = m_player->currentFrameIndex();
    // The comparison needs a painted copy, an unmoved area, a valid index and a list of copies
    // that fits the present art. If one of these is missing, the frame is simply repainted.
    if (m_paintedCopy >= 0 && area == m_paintedFrameArea && m_art && index >= 0 && index < m_art->frames.size()
        && std::size_t(m_art->frames.size()) == m_scaledFrames.size()) {
        const double ratio = m_scaledFrames[std::size_t(m_paintedCopy)].devicePixelRatio();
        // Size and count match here, so scaledFrame() cannot rebuild the list, and both references
        // stay valid while the pixels are compared. On a match the painted index is left as it is,
        // as that copy is still the one on screen. The copy made for the comparison is kept for
        // later painting.
        if (scaledFrame(index, m_scaledFramesSize, ratio) == m_scaledFrames[std::size_t(m_paintedCopy)])
            return;
    }
    // The painted area is null until a frame has been drawn; then the new area alone is enough.
    update(m_paintedFrameArea.isNull() ? area : area.united(m_paintedFrameArea));
}

double CompanionAnimationView::timelineSeconds() const
{
    // Taken from the wall clock, so ghosts in several views sway together. The badge's pulse uses
    // the monotonic clock instead and is not moved by a change of the system time.
    return double(referenceDate().msecsTo(m_clock->now())) / 1000.0;
}

void CompanionAnimationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const Badge badge = m_showsStateOverlay ? badgeFor(m_state, m_reduceAnimation, palette()) : Badge{};
    painter.setTransform(m_placementTransform);
    QRectF area = m_placementArea.value_or(QRectF(rect()));
    if (badge.kind != BadgeKind::none)
        area.setBottom(area.bottom() - badgeRoom);

    if (m_state != CompanionState::error) {
        paintContent(painter, area);
        return;
    }
    // Error: the character with its badge at 75 % opacity and 35 % saturation.
    const double ratio = devicePixelRatioF();
    // Fading and desaturating have to act on the finished picture, since overlapping parts faded
    // one by one would show through each other. The layer is made in device pixels so that it
    // stays sharp.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // The block ends this painter before desaturate() works on the layer's pixels.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        layerPainter.setTransform(m_placementTransform);
        paintContent(layerPainter, area);
    }
    desaturate(layer, 0.35);
    // The placement is already in the layer's pixels; leaving it on the painter would apply it
    // twice.
    painter.resetTransform();
    painter.setOpacity(0.75);
    painter.drawImage(QPointF(0, 0), layer);
}

void CompanionAnimationView::paintContent(QPainter& painter, const QRectF& area)
{
    // An art that is present but has no frames is drawn as the ghost too. The badge comes last so
    // that it lies over the character.
    if (m_art && !m_art->isEmpty())
        paintFrame(painter, area);
    else
        paintGhost(painter, area);
    if (m_showsStateOverlay)
        paintBadge(painter, area);
}

void CompanionAnimationView::paintFrame(QPainter& painter, const QRectF& area)
{
    const QImage frame = m_player->currentFrame();
    // Recorded for updateFrameArea(). The copy's index stays at -1 unless a cached copy is really
    // drawn below, so after the direct path the next frame is repainted without a comparison.
    m_paintedFrameArea = frame.isNull() ? QRect() : frameArea(frame);
    m_paintedCopy = -1;
    const int index = m_player->currentFrameIndex();
    // Anything beyond a translation, such as a scale or a turn, would resample the cached copies,
    // so those cases draw the frame directly.
    const bool scalesOrTurns = painter.worldTransform().type() > QTransform::TxTranslate;
    if (frame.isNull() || scalesOrTurns || !m_art || index < 0 || index >= m_art->frames.size()) {
        paintArtFrame(painter, area, frame);
        return;
    }
    // Not scaled (the greeting's hop scales): the shadow and the frame are drawn from copies made once
    // at the pixels they cover, so each new frame is a plain copy of pixels rather than a gradient fill
    // and a smoothed scaling, which the painter spreads over the processor's threads and so wakes
    // every one of them for every frame.
    const double ratio = painter.device()->devicePixelRatioF();
    const QTransform& transform = painter.worldTransform();
    // Moves a point to the nearest whole device pixel and returns it in the painter's coordinates.
    // The translation is subtracted because the painter adds it again. At a ratio of 2 with no
    // translation, 10.3 becomes 20.6, rounds to 21 and returns as 10.5.
    const auto snapped = [&](QPointF point) {
        const QPointF device = transform.map(point) * ratio;
        return QPointF(std::round(device.x()), std::round(device.y())) / ratio - QPointF(transform.dx(), transform.dy());
    };
    // The shadow's ellipse lies on the area's bottom edge and reaches 0.8 of its 14 points above and
    // below it; a point more for the edge's smoothing.
    const QRectF shadowBox(area.left() + 9, area.bottom() - 12.2, std::max(area.width() - 20, 1.0) + 2, 24.4);
    // The box depends on paintGroundShadow(): half of 14 points times its factor of 1.6 is 11.2,
    // plus one for smoothing gives 12.2 on either side of the bottom edge. A change there has to
    // be carried over, or the cached shadow is cut off.
    const QPointF shadowAt = snapped(shadowBox.topLeft());
    // The key is the area relative to the image's corner, so moving the view by whole pixels
    // reuses the shadow, while a new size, a different fraction of a pixel or another ratio makes
    // it again.
    if (m_shadow.isNull() || m_shadowArea != area.translated(-shadowAt) || m_shadow.devicePixelRatio() != ratio) {
        m_shadowArea = area.translated(-shadowAt);
        // The extra pixel each way makes up for a size that was rounded down.
        m_shadow = QImage((shadowBox.size() * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        m_shadow.setDevicePixelRatio(ratio);
        m_shadow.fill(Qt::transparent);
        QPainter shadowPainter(&m_shadow);
        shadowPainter.setRenderHints(painter.renderHints());
        paintGroundShadow(shadowPainter, m_shadowArea);
    }
    painter.drawImage(shadowAt, m_shadow);

    const QRectF target = fittedFrame(frame.size(), area);
    const QSize pixels = (target.size() * ratio).toSize();
    // An area too small for a single pixel leaves only the shadow, and the painted index stays at
    // -1.
    if (pixels.isEmpty())
        return;
    // On whole device pixels, so the copy is never resampled.
    painter.drawImage(snapped(target.topLeft()), scaledFrame(index, pixels, ratio));
    // Set after the drawing, so the index stands for pixels that are on screen.
    m_paintedCopy = index;
}

const QImage& CompanionAnimationView::scaledFrame(int index, QSize pixels, double ratio)
{
    // Copies are made one by one as frames come up. A new size drops them all, so the list holds
    // one size at a time, and a reference returned earlier does not outlast that.
    if (pixels != m_scaledFramesSize || m_scaledFrames.size() != std::size_t(m_art->frames.size())) {
        m_scaledFrames.assign(std::size_t(m_art->frames.size()), QImage());
        m_scaledFramesSize = pixels;
    }
    QImage& scaled = m_scaledFrames[std::size_t(index)];
    if (scaled.isNull()) {
        // The size already has the frame's proportions apart from rounding. Keeping the aspect
        // ratio here could make the copy a pixel smaller than asked.
        scaled = m_art->frames.at(index).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
    }
    return scaled;
}

void CompanionAnimationView::paintGroundShadow(QPainter& painter, const QRectF& area)
{
    // The soft ground shadow: an ellipse 14 points high, 10 points narrower on each side, blurred
    // and moved 7 points down, behind the player's bottom edge.
    const QRectF shadow(area.left() + 10, area.bottom() - 14 + 7, std::max(area.width() - 20, 1.0), 14);
    QRadialGradient gradient(shadow.center(), shadow.width() / 2);
    gradient.setColorAt(0, QColor(0, 0, 0, 31));
    gradient.setColorAt(0.55, QColor(0, 0, 0, 20));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    painter.save();
    painter.translate(shadow.center());
    // A round gradient is squashed into the flat ellipse about its centre. With a shadow 100
    // points wide the factor is 14 / 100 * 1.6 = 0.224, which turns the radius of 50 into 11.2
    // points. The minimum width of 1 keeps the division valid in a narrow area.
    painter.scale(1, shadow.height() / shadow.width() * 1.6);
    painter.translate(-shadow.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(shadow.center(), shadow.width() / 2, shadow.width() / 2);
    painter.restore();
}

QRectF CompanionAnimationView::fittedFrame(const QSize& frame, const QRectF& area)
{
    // Shared by the direct drawing, the cached copies and frameArea(), so that they agree on where
    // a frame lies.
    const QSizeF fitted = FrameLayerPlayer::sizeThatFits(frame, area.width(), area.height());
    return {area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
            fitted.height()};
}

void CompanionAnimationView::paintArtFrame(QPainter& painter, const QRectF& area, const QImage& frame)
{
    paintGroundShadow(painter, area);
    // The shadow is already painted here, so a missing frame still leaves it on the ground.
    if (frame.isNull())
        return;
    painter.drawImage(fittedFrame(frame.size(), area), frame);
}

void CompanionAnimationView::paintGhost(QPainter& painter, const QRectF& area)
{
    // A fixed time freezes the hem, and sway and bob are zero with it. Otherwise the bob runs at
    // twice the rate of the sway, about 3.9 against 7.9 seconds, which makes the ghost drift in a
    // loop.
    const double t = m_reduceAnimation ? 0 : timelineSeconds();
    const double sway = m_reduceAnimation ? 0 : 2 * std::sin(0.8 * t);
    const double bob = m_reduceAnimation ? 0 : 4 * std::sin(1.6 * t);
    // Fitted at 3:4 inside the area, centred.
    double h = area.height();
    // The height leads and the width gives way: an area of 100 by 200 would ask for a width of
    // 150, so the ghost becomes 100 by 133.
    double w = h * 0.75;
    if (w > area.width()) {
        w = area.width();
        h = w / 0.75;
    }
    const QRectF space(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
    painter.save();
    // The shadow, the body and the eyes are drawn after this, so they move as one.
    painter.translate(sway, bob);

    const QPainterPath body = ghostShape(space, t);
    // Shadow: black at 22 %, about 8 points soft, 5 points down.
    painter.setPen(Qt::NoPen);
    // Four outlines stand in for a blur. They reach 8, 6, 4 and 2 points beyond the body, each
    // with an alpha of 11, and darken toward the body as they overlap.
    for (int i = 4; i >= 1; --i) {
        QPainterPathStroker stroker;
        stroker.setWidth(i * 4.0);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath soft = stroker.createStroke(body).united(body).translated(0, 5);
        painter.fillPath(soft, QColor(0, 0, 0, int(255 * 0.22 / 5)));
    }
    QLinearGradient fill(space.topLeft(), space.bottomRight());
    fill.setColorAt(0, srgb(0.98, 0.97, 0.95));
    fill.setColorAt(0.5, srgb(0.86, 0.84, 0.81));
    fill.setColorAt(1, srgb(0.72, 0.70, 0.67));
    painter.fillPath(body, fill);
    QPen rim(srgb(0.55, 0.53, 0.50, 0.45), 0.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    rim.setMiterLimit(10);
    painter.strokePath(body, rim);

    // Eyes: two capsules 0.16 w apart, squinting while thinking.
    const double eyeW = 0.075 * w;
    const double eyeH = (m_state == CompanionState::thinking ? 0.02 : 0.07) * h;
    const QPointF centre = space.center() - QPointF(0, 0.13 * h);
    painter.setBrush(srgb(0.24, 0.22, 0.20, 0.82));
    for (const double side : {-1.0, 1.0}) {
        const QRectF eye(centre.x() + side * 0.08 * w - eyeW / 2, centre.y() - eyeH / 2, eyeW, eyeH);
        // Half the shorter side rounds the eye into an upright capsule normally and a lying one
        // while thinking.
        const double radius = std::min(eyeW, eyeH) / 2;
        painter.drawRoundedRect(eye, radius, radius);
    }
    painter.restore();
}

void CompanionAnimationView::paintBadge(QPainter& painter, const QRectF& area)
{
    const Badge badge = badgeFor(m_state, m_reduceAnimation, palette());
    // The area has already been shortened for the badge, so this point lies below the character
    // but inside the view.
    const QPointF anchor(area.center().x(), area.bottom() + badgeDrop);
    painter.save();
    if (badge.kind == BadgeKind::chip) {
        double scale = 1;
        if (badge.pulsing) {
            // Breathes between 1 and 1.15, 0.7 seconds each way, eased in and out.
            const double elapsed = std::chrono::duration<double>(m_clock->monotonicNow() - m_shownAt).count();
            // Time is counted in legs of 0.7 seconds, odd ones running backwards. After 1.05
            // seconds the leg is 1.5, the progress 0.5 and the scale 1.075.
            const double leg = std::fmod(elapsed / 0.7, 2.0);
            const double progress = leg <= 1 ? leg : 2 - leg;
            scale = 1 + 0.15 * (0.5 - 0.5 * std::cos(M_PI * progress));
        }
        // Moving to the anchor before scaling makes the chip grow about its own centre.
        painter.translate(anchor);
        painter.scale(scale, scale);
        const QRectF circle(-chipDiameter / 2, -chipDiameter / 2, chipDiameter, chipDiameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 84 / 2));
        painter.drawEllipse(circle.translated(0, 1).adjusted(-1, -1, 1, 1));
        QLinearGradient gradient(circle.topLeft(), circle.bottomLeft());
        gradient.setColorAt(0, badge.tint.lighter(118));
        gradient.setColorAt(1, badge.tint);
        painter.setBrush(gradient);
        painter.drawEllipse(circle);
        // The inset of 6 on each side leaves the symbol the 11 points that chipDiameter was built
        // from.
        SymbolImages::paint(painter, circle.adjusted(6, 6, -6, -6), badge.symbol, Qt::white, SymbolImages::Weight::semibold);
    } else if (badge.kind == BadgeKind::dots) {
        // Three dots of 5, two gaps of 3 and 8 points of padding at each end make 37 by 15. The
        // loop below uses the same numbers: dots start at 8, 16 and 24, and the last ends at 29, 8
        // short of the edge.
        const QSizeF capsule(3 * 5 + 2 * 3 + 16, 5 + 10);
        const QRectF box(anchor.x() - capsule.width() / 2, anchor.y() - capsule.height() / 2, capsule.width(),
                         capsule.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesignTokens::windowColor(palette()));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QColor dot = DesignTokens::secondary(palette());
        for (int i = 0; i < 3; ++i) {
            // The step keeps its last value when the timer stops, so reduced animation is tested
            // here as well; otherwise one dot would stay lit.
            const bool lit = i == m_dotsStep && !m_reduceAnimation;
            painter.setBrush(DesignTokens::withOpacity(dot, lit ? 1.0 : 0.35));
            painter.drawEllipse(QRectF(box.left() + 8 + i * 8, box.top() + 5, 5, 5));
        }
    }
    painter.restore();
}
