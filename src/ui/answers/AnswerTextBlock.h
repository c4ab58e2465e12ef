#pragma once

#include "ui/answers/AnswerBlock.h"
#include "ui/answers/SelectableMessageText.h"

// A paragraph or a heading of a reply: one piece of selectable text, with the heading's padding
// above it.
class AnswerTextBlock final : public AnswerBlock {
public:
    AnswerTextBlock(AttributedString text, qreal pointSize, QFont::Weight weight = QFont::Normal, qreal topPadding = 0);

    // A heading of `level` (1 to 4 and beyond) over body text of `pointSize`: semibold, 6, 4, 2 or 1
    // points larger, 4 points of padding above levels 1 and 2 and 2 points above the others.
    static std::unique_ptr<AnswerTextBlock> heading(int level, AttributedString text, qreal pointSize);

    qreal topPadding() const { return m_topPadding; }
    SelectableMessageText& text() { return m_text; }

    qreal heightForWidth(qreal width) override;
    qreal contentWidth(qreal width) override;
    void paint(QPainter& painter, qreal width, const AnswerPaintContext& context) override;
    int textLength() const override;
    QString plainText(int from, int to) const override;
    int offsetAt(const QPointF& point, qreal width) override;
    std::optional<QUrl> linkAt(const QPointF& point, qreal width) override;
    std::optional<std::pair<int, qreal>> textLineAt(qreal y, qreal width) override;
    std::optional<qreal> textLineTop(int offset, qreal width) override;
    void releaseLayouts() override;
    int layoutCount() const override;

private:
    SelectableMessageText m_text;
    qreal m_topPadding = 0;
};
