#pragma once

#include "ui/answers/AnswerBlock.h"

// Stands in for a block that has no view (yet): it takes no room and paints nothing, so the blocks
// around it keep their places and their positions.
class AnswerPlaceholderBlock final : public AnswerBlock {
public:
    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override { return 0; }
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
};
