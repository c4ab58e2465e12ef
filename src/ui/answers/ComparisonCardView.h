#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <vector>

// The comparison card: a header row of option names over their columns, then one row per compared
// attribute (a label and one cell per option); every column takes an equal share of the width and
// every cell wraps; a full-strength rule under the header and faint rules between rows.
class ComparisonCardView final : public AnswerCardBlock {
public:
    ComparisonCardView(MarkdownRenderer::Comparison comparison, qreal pointSize);

    static qreal labelPointSize(qreal pointSize) { return pointSize - 2; }
    static qreal optionPointSize(qreal pointSize) { return pointSize; }

    // Laid-out facts, for tests: row 0 is the header, then the data rows; each cell's rectangle.
    int rowCount() const { return int(m_rows.size()); }
    QList<QRectF> cellRects(int row) const;
    QRectF rowBounds(int row) const { return m_rows.at(size_t(row)).rect; }

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;

private:
    struct Row {
        std::vector<CardText> cells;  // the label cell first
        QList<QRectF> cellRects;
        QRectF rect;
        qreal ruleY = -1;  // the rule above the row, when it has one
    };

    std::vector<Row> m_rows;
    qreal m_width = 0;
    qreal m_height = 0;
};
