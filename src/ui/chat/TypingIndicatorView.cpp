/*
 * Measures and paints a one-line progress row: a figure at the left, then dots or a status text,
 * then the seconds waited. Two clocks drive it: the wall time `now` selects the text, the seconds
 * and the lit dot, while `onScreenSeconds` drives the breathing, the spin and the companion's
 * frame. The view holds no timer, so its owner repaints it and passes both times in. size() and
 * paint() walk through the same parts in the same order, so a change to the layout of one has to
 * be made in the other.
 */
#include "ui/chat/TypingIndicatorView.h"

#include "companion/FrameLayerPlayer.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QHash>
#include <QtGui/QConicalGradient>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr double blurPoints = 1.5;
constexpr double rimOpacity = 0.25;
constexpr double restingScale = 0.72;
constexpr double restingOpacity = 0.65;

// One box blur pass over the rows and then the columns of a premultiplied image.
void boxBlur(QImage& image, int radius)
{
    if (radius < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    // One scratch line, long enough for either direction. Each row or column is copied here before
    // it is averaged, because the results are written over the source pixels and would otherwise
    // feed into their neighbours' averages.
    std::vector<QRgb> line(std::size_t(std::max(width, height)));
    const auto pass = [&](int count, int length, auto pixelAt) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < length; ++j)
                line[std::size_t(j)] = *pixelAt(i, j);
            for (int j = 0; j < length; ++j) {
                int a = 0, r = 0, g = 0, b = 0;
                // The window is clipped to the line, but the sum is still divided by the full
                // span. With radius 1, the first pixel adds up two pixels and divides by three, so
                // the blur fades out at the border.
                for (int k = std::max(0, j - radius); k <= std::min(length - 1, j + radius); ++k) {
                    const QRgb pixel = line[std::size_t(k)];
                    a += qAlpha(pixel);
                    r += qRed(pixel);
                    g += qGreen(pixel);
                    b += qBlue(pixel);
                }
                const int span = 2 * radius + 1;  // pixels past the edge count as transparent
                *pixelAt(i, j) = qRgba(r / span, g / span, b / span, a / span);
            }
        }
    };
    // Blurring the rows and then the columns gives the same square blur as one pass in two
    // dimensions, for far fewer additions.
    pass(height, width, [&](int row, int column) { return reinterpret_cast<QRgb*>(image.scanLine(row)) + column; });
    pass(width, height, [&](int column, int row) { return reinterpret_cast<QRgb*>(image.scanLine(row)) + column; });
}

// The orb's blurred gradient disc, made once per accent colour and pixel ratio.
const QImage& orbImage(const QColor& accent, qreal devicePixelRatio)
{
    // Shared by all the views and not locked, so painting has to stay on one thread. The reference
    // handed back points into the hash and is good until the next insertion; paintOrb uses it up
    // at once.
    static QHash<QString, QImage> cache;
    const QString key = u"%1/%2"_s.arg(accent.name(QColor::HexArgb)).arg(devicePixelRatio);
    auto found = cache.find(key);
    if (found != cache.end())
        return *found;

    // The margin gives the blur room to fade out. The 12-point orb gets 3 points on each side, so
    // the image is 18 points wide, or 36 pixels at a ratio of 2.
    const double margin = blurPoints * 2;
    const double side = TypingIndicatorView::orbSize + 2 * margin;
    const int pixels = int(std::ceil(side * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // This painter lives in its own block so that it has finished with the image before
        // boxBlur writes to the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        const QPointF centre(side / 2, side / 2);
        // The colours run round the disc from the top. The first and the last stop are both the
        // accent, which keeps a seam from showing where the circle closes.
        QConicalGradient gradient(centre, 90);
        gradient.setColorAt(0, accent);
        gradient.setColorAt(1.0 / 3, QColor::fromHsvF(0.75f, 0.55f, 0.9f));
        gradient.setColorAt(2.0 / 3, QColor::fromHsvF(0.55f, 0.5f, 0.9f));
        gradient.setColorAt(1, accent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, TypingIndicatorView::orbSize / 2, TypingIndicatorView::orbSize / 2);
    }
    // The radius works out at the pixel ratio rounded to a whole number, and at least 1: one pixel
    // at a ratio of 1, two at a ratio of 2. Running the box blur twice gives a softer falloff than
    // a single pass.
    const int radius = std::max(1, int(std::lround(blurPoints * devicePixelRatio / 1.5)));
    for (int pass = 0; pass < 2; ++pass)
        boxBlur(image, radius);
    // Set last, because the painter above was scaled by hand: a ratio already on the image would
    // have scaled the drawing a second time. From here on the image reports its size in points.
    image.setDevicePixelRatio(devicePixelRatio);
    return *cache.insert(key, image);
}

}  // namespace

TypingIndicatorView::TypingIndicatorView(ReplyIndicator phase) : m_phase(std::move(phase)) {}

bool TypingIndicatorView::setArt(std::optional<AnimatedArt> art)
{
    // Comparing the sizes before and after means that swapping one loaded art for another reports
    // no change, while going from the orb to the companion (12 to 26 points) does.
    const qreal before = figureSize();
    m_art = std::move(art);
    return figureSize() != before;
}

int TypingIndicatorView::companionFrameIndex(double onScreenSeconds) const
{
    if (!showsCompanion())
        return -1;
    // Time on screen is stretched by the thinking pace: at a factor of 0.55, ten seconds on screen
    // show the frame at 5.5 seconds of the art. A negative time counts as the start.
    const double pace = CompanionAnimationView::speedFactor(CompanionState::thinking);
    return FrameLayerPlayer::frameIndexAt(*m_art, std::max(0.0, onScreenSeconds) * pace);
}

double TypingIndicatorView::elapsedSeconds(const QDateTime& now) const
{
    if (m_phase.since().isNull())
        return 0;
    return double(m_phase.since().msecsTo(now)) / 1000.0;
}

ReplyIndicator::Label TypingIndicatorView::label(const QDateTime& now) const
{
    // When the phase has no label for this moment, an empty one stands in, with neither text nor
    // seconds, and the row falls back to the dots.
    return m_phase.label(elapsedSeconds(now)).value_or(ReplyIndicator::Label{});
}

QString TypingIndicatorView::secondsText(const QDateTime& now) const
{
    const std::optional<qint64> seconds = label(now).seconds;
    return seconds ? QString::number(*seconds) + u's' : QString();
}

QString TypingIndicatorView::accessibleLabel() const
{
    return m_phase.kind() == ReplyIndicator::Kind::thinking ? u"Lumaret is thinking"_s
                                                            : u"Lumaret is getting a reply"_s;
}

QFont TypingIndicatorView::statusFont() { return DesignTokens::systemFont(statusPoints); }

QFont TypingIndicatorView::secondsFont()
{
    QFont font = DesignTokens::systemFont(secondsPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QSizeF TypingIndicatorView::size(const QDateTime& now) const
{
    const ReplyIndicator::Label shown = label(now);
    // The orb with the dots alone takes 12 + 8 + 23 = 43 points in width and, as the dots' row is
    // taller than the orb, 16 in height. With the companion the height is at least 26.
    qreal width = figureSize() + spacing;
    qreal height = std::max(figureSize(), TypingDotsView::rowHeight);
    if (shown.text) {
        const QFontMetricsF metrics(statusFont());
        width += metrics.horizontalAdvance(*shown.text);
        height = std::max(height, metrics.height());
    } else {
        width += TypingDotsView::size().width();
    }
    if (shown.seconds) {
        const QFontMetricsF metrics(secondsFont());
        width += spacing + metrics.horizontalAdvance(secondsText(now));
        height = std::max(height, metrics.height());
    }
    return {width, height};
}

double TypingIndicatorView::breathe(double onScreenSeconds)
{
    // One cycle is a rise and a fall of 1.4 seconds each. At 2.1 seconds the time is halfway
    // through the fall: 2 - 1.5 gives 0.5, which the easing leaves at 0.5.
    const double cycle = std::fmod(std::max(0.0, onScreenSeconds), 2 * breatheSeconds);
    const double progress = cycle < breatheSeconds ? cycle / breatheSeconds : 2 - cycle / breatheSeconds;
    return QEasingCurve(QEasingCurve::InOutSine).valueForProgress(progress);
}

double TypingIndicatorView::spinDegrees(double onScreenSeconds)
{
    // The remainder is taken before scaling, so the angle stays below 360 however long the row is
    // shown: 7.5 seconds leave 1.5, a quarter turn of 90 degrees.
    return 360.0 * std::fmod(std::max(0.0, onScreenSeconds), spinSeconds) / spinSeconds;
}

void TypingIndicatorView::paint(QPainter& painter, const QPointF& topLeft, const QPalette& palette,
                                const QDateTime& now, double onScreenSeconds) const
{
    // Measured for the same `now` as the label below, so the middle that the parts are centred on
    // belongs to the text really drawn.
    const QSizeF rowSize = size(now);
    const qreal middle = topLeft.y() + rowSize.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (showsCompanion()) {
        // The companion thinking, breathing between 97 % and its full size about its centre.
        const double breath = breathe(onScreenSeconds);
        const double scale = companionRestingScale + (1 - companionRestingScale) * breath;
        const QPointF centre(topLeft.x() + companionSize / 2, middle);
        painter.save();
        // The origin moves to the companion's centre first, so the scaling leaves the centre in
        // place instead of pulling the picture toward the row's corner.
        painter.translate(centre);
        painter.scale(scale, scale);
        const QRectF area(-companionSize / 2, -companionSize / 2, companionSize, companionSize);
        CompanionAnimationView::paintArtFrame(painter, area,
                                              m_art->frames.at(companionFrameIndex(onScreenSeconds)));
        painter.restore();
    } else {
        paintOrb(painter, QPointF(topLeft.x() + orbSize / 2, middle), palette, onScreenSeconds);
    }

    qreal x = topLeft.x() + figureSize() + spacing;
    const ReplyIndicator::Label shown = label(now);
    if (shown.text) {
        const QFont font = statusFont();
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(DesignTokens::secondary(palette));
        // drawText takes the baseline, so the ascent is added to the top of a text box centred on
        // the middle.
        painter.drawText(QPointF(x, middle - metrics.height() / 2 + metrics.ascent()), *shown.text);
        x += metrics.horizontalAdvance(*shown.text);
    } else {
        m_dots.paint(painter, QPointF(x, middle - TypingDotsView::rowHeight / 2), palette, now);
        x += TypingDotsView::size().width();
    }
    if (shown.seconds) {
        const QFont font = secondsFont();
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(DesignTokens::tertiary(palette));
        // The gap before the seconds is added here and not after the text or dots, matching
        // size(), so a row without seconds has no trailing space.
        painter.drawText(QPointF(x + spacing, middle - metrics.height() / 2 + metrics.ascent()), secondsText(now));
    }
    painter.restore();
}

void TypingIndicatorView::paintOrb(QPainter& painter, const QPointF& centre, const QPalette& palette,
                                   double onScreenSeconds) const
{
    // Turning, and breathing between its resting and its full size.
    const double breath = breathe(onScreenSeconds);
    const double scale = restingScale + (1 - restingScale) * breath;
    const double opacity = restingOpacity + (1 - restingOpacity) * breath;
    painter.save();
    painter.translate(centre);
    painter.rotate(spinDegrees(onScreenSeconds));
    painter.scale(scale, scale);
    // Multiplied into the opacity already set, so a row that its caller paints faded keeps fading
    // as a whole.
    painter.setOpacity(painter.opacity() * opacity);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage& orb = orbImage(DesignTokens::accent(palette), ratio);
    const QSizeF orbSide = orb.deviceIndependentSize();
    // The image is larger than the orb by its blur margin, so it is centred by its own size in
    // points and not by orbSize.
    painter.drawImage(QRectF(QPointF(-orbSide.width() / 2, -orbSide.height() / 2), orbSide), orb);
    // The thin rim goes over the blurred disc and is not blurred itself, which keeps the orb's
    // edge defined. It follows the same scale and opacity.
    painter.setPen(QPen(DesignTokens::withOpacity(Qt::white, rimOpacity), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(0, 0), orbSize / 2, orbSize / 2);
    painter.restore();
}
