/*
 * Derives the cards' colours from the palette passed to each call and draws their common panel,
 * arrow and rule. Nothing is cached, so a changed palette takes effect at the next paint.
 */
#include "ui/answers/AnswerCardStyle.h"

#include "ui/style/DesignTokens.h"
#include "ui/style/SymbolImages.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace AnswerCardStyle {

QColor separator(const QPalette& palette) { return DesignTokens::withOpacity(DesignTokens::primary(palette), 0.2); }

QColor quaternaryFill(const QPalette& palette)
{
    return DesignTokens::withOpacity(DesignTokens::primary(palette), 0.1);
}

// Judged by the window colour's HSL lightness; exactly 0.5 counts as light.
bool isDark(const QPalette& palette) { return DesignTokens::windowColor(palette).lightnessF() < 0.5; }

// The bright system greens and reds read poorly as text on white (about 2:1), so the light
// appearance takes their deeper, accessible variants.
QColor rising(const QPalette& palette) { return isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d); }

QColor falling(const QPalette& palette) { return isDark(palette) ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15); }

// Translucent, because AnswerCardBlock paints it over the finished card and the text has to show
// through.
QColor selection(const QPalette& palette) { return DesignTokens::withOpacity(DesignTokens::accent(palette), 0.28); }

void paintPanel(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius, qreal fillOpacity)
{
    // Hint, pen and brush are restored at the end, so the caller's painter state survives.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is stroked on the rectangle's edge, half a stroke inside it.
    const QRectF shape = rect.adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, DesignTokens::withOpacity(quaternaryFill(palette), fillOpacity));
    painter.setPen(QPen(DesignTokens::withOpacity(separator(palette), 0.6), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

qreal arrowWidth(qreal pointSize) { return 0.75 * pointSize; }

QString arrowSymbol(bool falling) { return falling ? QStringLiteral("arrow.down.right") : QStringLiteral("arrow.up.right"); }

void paintArrow(QPainter& painter, const QPointF& centre, qreal pointSize, bool falling, const QColor& colour)
{
    // At size 10 the box is 16 wide and the arrow in its middle about 6.4, which fits the 7.5 that
    // arrowWidth reserves; only the blank margin of the box reaches beyond that room.
    const qreal box = 1.6 * pointSize;
    SymbolImages::paint(painter, QRectF(centre.x() - box / 2, centre.y() - box / 2, box, box), arrowSymbol(falling), colour,
                        SymbolImages::Weight::semibold);
}

void paintRule(QPainter& painter, qreal left, qreal right, qreal y, const QColor& colour)
{
    // An empty or reversed span draws nothing, instead of a rectangle of negative width.
    if (right <= left)
        return;
    painter.fillRect(QRectF(left, y, right - left, 1), colour);
}

}  // namespace AnswerCardStyle
