#pragma once

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlock.h"
#include "ui/answers/CardText.h"

#include <vector>

// The statistics card: one row of standout figures, each with its label in capitals and, when
// given, its change in green (rising) or red (falling) with an arrow; items share the width
// equally, with thin dividers between them, on a rounded panel.
class StatRowView final : public AnswerCardBlock {
public:
    StatRowView(QList<MarkdownRenderer::Stat> stats, qreal pointSize);

    // Text sizes derived from the body size.
    static qreal valuePointSize(qreal pointSize) { return 2 * pointSize; }
    static qreal changePointSize(qreal pointSize) { return std::max<qreal>(10, pointSize - 2); }
    static qreal arrowPointSize(qreal pointSize) { return std::max<qreal>(8, pointSize - 5); }
    static qreal labelPointSize(qreal pointSize) { return std::max<qreal>(9, pointSize - 4); }

    // Laid-out facts of one item, for tests.
    struct ItemLayout {
        QRectF rect;             // the item, its 14-point side paddings included
        QString shownValue;      // the value as drawn (cut off when it did not fit)
        qreal valuePointSize;    // after shrinking to fit
        QStringList labelLines;  // the label as drawn
        bool hasChange;
        bool falling;
        QString arrowSymbol;
    };
    ItemLayout item(int index) const;
    int dividerCount() const;

protected:
    qreal layout(qreal width) override;
    void paintCard(QPainter& painter, const QPalette& palette) override;

private:
    struct Item {
        MarkdownRenderer::Stat stat;
        CardText value;
        CardText change;
        CardText label;
        bool falling = false;
        QRectF rect;
        qreal valueLineHeight = 0;
        qreal changeWidth = 0;  // the change group: text, 1 point, arrow
    };

    std::vector<Item> m_items;
    qreal m_width = 0;
    qreal m_height = 0;
};
