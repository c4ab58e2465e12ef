/*
 * Keeps one picture ready to paint, taken from the selection or, failing that, from a rotation
 * driven by the clock. A new picture enters through setImage, which drops the cached pixmaps; they
 * are built again lazily at the next paint. A still picture is painted from one flattened pixmap,
 * while a crossfade blends the layers live on each frame and leaves that pixmap unused. In
 * rotation, each change schedules the next, and a selection that loads drops the timer.
 */
#include "ui/shell/BackdropView.h"

#include "ui/backdrops/BackdropLibrary.h"
#include "ui/backdrops/BackdropRotation.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QEvent>
#include <QtCore/QVariantAnimation>
#include <QtGui/QLinearGradient>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace {

constexpr int crossfadeMs = 2500;

// The picture scaled to cover `size`, centred and cropped.
QPixmap aspectFill(const QImage& image, QSize size)
{
    // An empty result stands for "nothing to draw"; the painting code tests for it with isNull.
    // Otherwise the overflow is cut equally from both sides: a 4000 by 3000 image in a 1000 by 600
    // view scales to 1000 by 750 and loses 75 rows at the top and 75 at the bottom.
    if (image.isNull() || size.isEmpty())
        return {};
    const QImage filled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QPoint offset((filled.width() - size.width()) / 2, (filled.height() - size.height()) / 2);
    return QPixmap::fromImage(filled.copy(QRect(offset, size)));
}

}  // namespace

BackdropView::BackdropView(BackdropLibrary& library, Clock& clock, bool reduceAnimation, const QString& selection,
                           QWidget* parent)
    : QWidget(parent), m_library(library), m_clock(clock), m_reduceAnimation(reduceAnimation),
      m_selection(selection), m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("backdropView"));
    // Qt no longer clears the view before painting, so the paint code must cover every pixel
    // itself; the black fill in paintLayers does that even without a picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(crossfadeMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // Frees the outgoing picture. The animation has already stopped here, so the repaint goes
        // through the flattened pixmap.
        m_previous = QPixmap();
        update();
    });
    refresh();
}

BackdropView::~BackdropView() = default;

void BackdropView::setSelection(const QString& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    refresh();
}

void BackdropView::setFrostOpacity(double opacity)
{
    m_frostOpacity = opacity;
    m_composed = QPixmap();
    update();
}

bool BackdropView::isCrossfading() const { return m_fade->state() == QAbstractAnimation::Running; }

void BackdropView::refresh()
{
    if (!m_selection.isEmpty()) {
        if (std::optional<QImage> image = m_library.loadBackdropImage(m_selection)) {
            // A chosen picture carries no animation and needs no clock.
            m_timer.reset();
            m_rotating = false;
            m_rotationIndex = -1;
            setImage(m_selection, std::move(*image), false);
            return;
        }
    }
    // No choice, or one that names no picture (for example a removed image): the rotation.
    m_rotationIndex = -1;
    showRotation(false);
}

void BackdropView::showRotation(bool animate)
{
    m_rotating = true;
    const QStringList pool = m_library.rotationPool();
    const int index = BackdropRotation::index(m_clock.now(), int(pool.size()));
    // Without a shown picture the load is tried again although the index is the same.
    if (index != m_rotationIndex || !m_shown) {
        m_rotationIndex = index;
        const QString identifier = index < pool.size() ? pool.at(index) : QString();
        std::optional<QImage> image = m_library.loadBackdropImage(identifier);
        if (image)
            setImage(identifier, std::move(*image), animate);
        else
            setImage(std::nullopt, QImage(), animate);
    }
    scheduleNextChange();
}

void BackdropView::scheduleNextChange()
{
    const QDateTime now = m_clock.now();
    // At least 1 ms, so that a change due now or already past still gives a positive wait.
    const qint64 wait = std::max<qint64>(1, now.msecsTo(BackdropRotation::nextChange(now)));
    m_timer = m_clock.startTimer(Clock::Duration(wait), [this] { showRotation(true); });
}

void BackdropView::setImage(std::optional<QString> identifier, QImage image, bool animate)
{
    // Going from no picture to no picture changes nothing; the same identifier again still goes
    // through, as its image may differ.
    if (identifier == m_shown && !identifier)
        return;
    const bool crossfade = animate && !m_reduceAnimation && isVisible();
    // Must come before m_image is replaced: composed() drops the scaled copy, so scaled() may have
    // to make it again from the outgoing image.
    m_previous = crossfade ? scaled() : QPixmap();
    m_shown = std::move(identifier);
    m_image = std::move(image);
    m_scaled = QPixmap();
    m_frosted = QPixmap();
    m_composed = QPixmap();
    // Stopping a fade midway does not emit finished, so the m_previous set above survives for the
    // new fade.
    m_fade->stop();
    if (crossfade)
        m_fade->start();
    update();
}

const QPixmap& BackdropView::scaled()
{
    if (m_scaled.size() != size() && !m_image.isNull()) {
        m_scaled = aspectFill(m_image, size());
        m_frosted = QPixmap();
    }
    return m_scaled;
}

const QPixmap& BackdropView::frosted()
{
    // Called first because it clears the frosted copy when the size has changed. A 1200 by 720
    // picture then shrinks to 50 by 30 before it is enlarged.
    const QPixmap& sharp = scaled();
    if (m_frosted.isNull() && !sharp.isNull()) {
        // A cheap frosted glass: the picture shrunk to a few pixels and spread back out.
        const QSize small = (sharp.size() / 24).expandedTo(QSize(1, 1));
        m_frosted = sharp.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return m_frosted;
}

const QPixmap& BackdropView::composed()
{
    const double ratio = devicePixelRatioF();
    // The cache is in device pixels: a view of 800 by 600 at ratio 1.5 needs 1200 by 900. With the
    // ratio set on the pixmap, paintLayers still draws in view coordinates.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_composed.size() != pixels || m_composed.devicePixelRatio() != ratio) {
        m_composed = QPixmap(pixels);
        m_composed.setDevicePixelRatio(ratio);
        QPainter painter(&m_composed);
        paintLayers(painter, rect(), 1.0);
        painter.end();
        // Made again from the picture should the size change; until then only the result is kept.
        m_scaled = QPixmap();
        m_frosted = QPixmap();
    }
    return m_composed;
}

void BackdropView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The tint takes the palette's window colour, so the flattened picture is stale.
    if (event->type() == QEvent::PaletteChange)
        m_composed = QPixmap();
}

void BackdropView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (isCrossfading()) {
        paintLayers(painter, rect(), m_fade->currentValue().toDouble());
        return;
    }
    const QRect area = event->rect();
    const QPixmap& picture = composed();
    const double ratio = picture.devicePixelRatio();
    // The source rectangle is in device pixels: at ratio 1.5, an area at (10, 20) of 100 by 50 is
    // read from (15, 30), 150 by 75.
    painter.drawPixmap(area, picture,
                       QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect());
}

void BackdropView::paintLayers(QPainter& painter, const QRect& area, double fade)
{
    painter.fillRect(area, Qt::black);
    // The incoming picture is drawn over the outgoing one: at fade 0.5 they contribute 0.5 and
    // 0.25, the rest being the black beneath.
    if (!m_previous.isNull() && fade < 1.0) {
        painter.setOpacity(1.0 - fade);
        painter.drawPixmap(area, m_previous);
    }
    if (const QPixmap& picture = scaled(); !picture.isNull()) {
        painter.setOpacity(fade);
        painter.drawPixmap(area, picture);
        if (m_frostOpacity > 0) {
            painter.setOpacity(fade * m_frostOpacity);
            painter.drawPixmap(area, frosted());
        }
    }
    // The tint and scrim do not take part in the fade, so they keep their strength throughout.
    painter.setOpacity(1.0);
    if (m_frostOpacity > 0)
        painter.fillRect(area, DesignTokens::withOpacity(DesignTokens::windowColor(palette()), m_frostOpacity * 0.3));

    QLinearGradient scrim(0, 0, 0, area.height());
    scrim.setColorAt(0.0, QColor(0, 0, 0, int(0.62 * 255)));
    scrim.setColorAt(0.5, QColor(0, 0, 0, int(0.44 * 255)));
    scrim.setColorAt(1.0, QColor(0, 0, 0, int(0.58 * 255)));
    painter.fillRect(area, scrim);
}
