#pragma once

#include "ui/answers/AnswerBlock.h"

// A thin horizontal rule across the column, with 2 points of padding above and below. It has no
// text.
class AnswerDividerBlock final : public AnswerBlock {
public:
    static constexpr qreal padding = 2;
    static constexpr qreal thickness = 1;

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override { return 0; }
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
};
