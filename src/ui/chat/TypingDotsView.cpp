/*
 * Turns the wall clock into the number of the lit dot and paints the row of three from it.
 * Painting asks litDot for that number afresh, so nothing is kept between paints, and a caller
 * makes the dots move by repainting with a later time.
 */
#include "ui/chat/TypingDotsView.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

namespace {

// The reference date the cycle counts from.
const QDateTime& referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference;
}

}  // namespace

std::optional<int> TypingDotsView::litDot(const QDateTime& now) const
{
    if (m_reduceMotion)
        return std::nullopt;
    const qint64 milliseconds = referenceDate().msecsTo(now);
    qint64 steps = milliseconds / step.count();
    if (milliseconds < 0 && milliseconds % step.count() != 0)
        --steps;  // whole steps round down before the reference date too
    // C++ remainders take the sign of the dividend: step -1 gives -1, and adding 3 turns it into
    // dot 2.
    return int(((steps % 3) + 3) % 3);
}

void TypingDotsView::paint(QPainter& painter, const QPointF& topLeft, const QPalette& palette,
                           const QDateTime& now) const
{
    const std::optional<int> lit = litDot(now);
    const QColor colour = DesignTokens::secondary(palette);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal top = topLeft.y() + (rowHeight - dotSize) / 2;
    for (int dot = 0; dot < 3; ++dot) {
        // An empty `lit` equals no dot number, so with reduced motion the three dots share the
        // resting opacity.
        painter.setBrush(DesignTokens::withOpacity(colour, lit == dot ? litOpacity : restingOpacity));
        painter.drawEllipse(QRectF(topLeft.x() + dot * (dotSize + dotSpacing), top, dotSize, dotSize));
    }
    painter.restore();
}
