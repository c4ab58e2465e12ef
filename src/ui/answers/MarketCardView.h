#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <vector>

// The market card: a compact board of quotes, one row per instrument with its name, its price at
// the trailing edge and, when given, the change without its sign after a green rising or red
// falling arrow. At most 460 points wide.
class MarketCardView final : public AnswerCardBlock {
public:
    MarketCardView(QList<MarkdownRenderer::MarketQuote> quotes, qreal pointSize);

    static qreal namePointSize(qreal pointSize) { return pointSize; }
    static qreal pricePointSize(qreal pointSize) { return pointSize + 1; }
    static qreal changePointSize(qreal pointSize) { return pointSize - 2; }
    static qreal arrowPointSize(qreal pointSize) { return std::max<qreal>(8, pointSize - 5); }
    // The change group's frame: prices end at the same place in rows with narrower groups.
    static constexpr qreal changeFrameWidth = 64;

    // Laid-out facts of one row, for tests.
    struct RowLayout {
        QRectF rect;
        QString shownName;  // the name as drawn (cut off with an ellipsis when too long)
        QRectF price;
        bool hasChange;
        QString changeText;  // the change without its sign
        bool falling;
        QString arrowSymbol;
        bool ruleAbove;
    };
    RowLayout row(int index) const;

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;
    qreal maxWidth() const override;

private:
    struct Row {
        CardText name;
        CardText price;
        std::optional<CardText> change;
        bool falling = false;
        QRectF rect;
        QRectF nameRect;
        QRectF priceRect;
        QRectF changeRect;  // the group: arrow, 2 points, text; at the frame's trailing edge
    };

    std::vector<Row> m_rows;
    qreal m_width = 0;
    qreal m_height = 0;
};
