#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <vector>

// The facts card: an aligned grid of labels (flush right, quieter) and values (wrapping as long as
// they need), on a rounded panel as wide as offered.
class FactsCardView final : public AnswerCardBlock {
public:
    FactsCardView(QList<MarkdownRenderer::Fact> facts, qreal pointSize);

    static qreal labelPointSize(qreal pointSize) { return pointSize - 1; }
    static qreal valuePointSize(qreal pointSize) { return pointSize; }

    // Laid-out facts of one row, for tests: the label's and the value's rectangles.
    struct RowLayout {
        QRectF label;
        QRectF value;
    };
    RowLayout row(int index) const;

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;

private:
    struct Row {
        CardText label;
        CardText value;
        QRectF labelRect;
        QRectF valueRect;
    };

    std::vector<Row> m_rows;
    qreal m_labelColumn = 0;
    qreal m_width = 0;
    qreal m_height = 0;
};
