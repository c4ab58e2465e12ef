/*
 * Draws the Ghost toggle by hand and leaves its checked state to the owner. setGhost() and
 * setAvailable() store a changed state and ask for a repaint; paintEvent() derives the colours
 * from these two states and from whether the button is held down. The pointer's coming and going
 * is recorded for isHovered() and passed on as signals.
 */
#include "ui/chat/ComposerGhostToggle.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/GhostGlyph.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace {

// The ghost with its eyes cut out, so the background shows through them.
QPainterPath ghostShape() { return GhostGlyph::body().subtracted(GhostGlyph::eyes()); }

}  // namespace

ComposerGhostToggle::ComposerGhostToggle(QWidget* parent) : QAbstractButton(parent)
{
    // QAbstractButton ignores setChecked() on a button that is not checkable, so setGhost()
    // depends on this.
    setCheckable(true);
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void ComposerGhostToggle::setGhost(bool ghost)
{
    if (ghost == isChecked())
        return;
    setChecked(ghost);
    update();
}

void ComposerGhostToggle::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    update();
}

void ComposerGhostToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const QRectF square(0, 0, side, side);
    if (isGhost()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesignTokens::withOpacity(DesignTokens::accent(p), 0.18));
        painter.drawRoundedRect(square, 8, 8);
    }
    QColor tint = isGhost() ? DesignTokens::accent(p) : DesignTokens::secondary(p);
    if (!m_available)
        tint = DesignTokens::withOpacity(tint, 0.45);
    if (isDown())
        tint = DesignTokens::withOpacity(tint, 0.7);
    // 15 points, fitted and centred; the grid's drawing spans 1.5 to 16 units.
    constexpr double glyph = 15;
    painter.translate(square.center() - QPointF(glyph / 2, glyph / 2));
    painter.scale(glyph / GhostGlyph::grid, glyph / GhostGlyph::grid);
    // Applied after the scale, so it counts in grid units: the span of 1.5 to 16 becomes 1.75 to
    // 16.25, with its middle at 9.
    painter.translate(0, 0.25);
    painter.fillPath(ghostShape(), tint);
    // Back to widget coordinates, which the focus ring is given in.
    painter.resetTransform();
    // Focus comes only from the keyboard (Tab), so a focused toggle shows its ring.
    if (hasFocus()) {
        painter.setPen(QPen(DesignTokens::withOpacity(DesignTokens::accent(p), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 7, 7);
    }
}

void ComposerGhostToggle::enterEvent(QEnterEvent* event)
{
    // Set before the signal goes out, so a slot that asks isHovered() gets the new value.
    m_hovered = true;
    QAbstractButton::enterEvent(event);
    Q_EMIT hoverEntered();
}

void ComposerGhostToggle::leaveEvent(QEvent* event)
{
    m_hovered = false;
    QAbstractButton::leaveEvent(event);
    Q_EMIT hoverLeft();
}
