#pragma once

#include "ui/answers/AnswerBlock.h"
#include "ui/answers/SelectableMessageText.h"

// A quote of a reply: a bar 3 points wide in the accent colour running the height of the row,
// 8 points, then the quoted text, drawn a little fainter than the body.
class AnswerQuoteBlock final : public AnswerBlock {
public:
    AnswerQuoteBlock(AttributedString text, qreal pointSize);

    static constexpr qreal barWidth = 3;
    static constexpr qreal barSpacing = 8;
    static constexpr qreal textX = barWidth + barSpacing;

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override;
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
    std::optional<QUrl> linkAt(const QPointF& point, qreal width) override;
    void releaseLayouts() override;
    int layoutCount() const override;

private:
    qreal textWidth(qreal width) const { return std::max<qreal>(1, width - textX); }

    SelectableMessageText m_text;
};
