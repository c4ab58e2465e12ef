/*
 * Draws a one-point rule in a block whose height is 5 points at any width, and reports the full
 * column as its content width; having no text, it answers offset 0 for each point.
 */
#include "ui/answers/AnswerDividerBlock.h"

#include <QtGui/QPainter>

qreal AnswerDividerBlock::heightForWidth(qreal width)
{
    Q_UNUSED(width);
    return padding + thickness + padding;
}

qreal AnswerDividerBlock::contentWidth(qreal width)
{
    return width;
}

void AnswerDividerBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    painter.fillRect(QRectF(0, padding, width, thickness), DesignTokens::withOpacity(context.textColour(), 0.15));
}

QString AnswerDividerBlock::plainText(int from, int to) const
{
    Q_UNUSED(from);
    Q_UNUSED(to);
    return {};
}

int AnswerDividerBlock::offsetAt(const QPointF& point, qreal width)
{
    Q_UNUSED(point);
    Q_UNUSED(width);
    return 0;
}
