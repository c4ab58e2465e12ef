/*
 * Answers layout, painting and text queries with nothing, whatever the arguments: zero height and
 * width, an untouched painter, an empty string for a text range and offset 0 for a point.
 */
#include "ui/answers/AnswerPlaceholderBlock.h"

qreal AnswerPlaceholderBlock::heightForWidth(qreal width)
{
    Q_UNUSED(width);
    return 0;
}

qreal AnswerPlaceholderBlock::contentWidth(qreal width)
{
    Q_UNUSED(width);
    return 0;
}

void AnswerPlaceholderBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    Q_UNUSED(painter);
    Q_UNUSED(width);
    Q_UNUSED(context);
}

QString AnswerPlaceholderBlock::plainText(int from, int to) const
{
    Q_UNUSED(from);
    Q_UNUSED(to);
    return {};
}

int AnswerPlaceholderBlock::offsetAt(const QPointF& point, qreal width)
{
    Q_UNUSED(point);
    Q_UNUSED(width);
    return 0;
}
