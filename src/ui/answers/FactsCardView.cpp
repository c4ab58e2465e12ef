/*
 * Sets labelled facts in two columns that share one label width. The constructor gives the base
 * class a plain-text reading and keeps a label and a value text per fact. layout() measures those
 * texts for a width and stores the rectangles and card size; paintCard() and row() read what it
 * stored, so they depend on a layout having run.
 */
#include "ui/answers/FactsCardView.h"

#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal padding = 10;
constexpr qreal columnSpacing = 14;
constexpr qreal rowSpacing = 6;
constexpr qreal cornerRadius = 12;
// A label column never takes more than this share of the grid, so values keep room to read.
constexpr qreal labelColumnShare = 0.45;

QStringList readingOf(const QList<MarkdownRenderer::Fact>& facts)
{
    QStringList lines;
    for (const MarkdownRenderer::Fact& fact : facts)
        lines.append(fact.label + u": "_s + fact.value);
    return lines;
}

}  // namespace

FactsCardView::FactsCardView(QList<MarkdownRenderer::Fact> facts, qreal pointSize)
    : AnswerCardBlock(readingOf(facts), pointSize)
{
    for (const MarkdownRenderer::Fact& fact : facts)
        m_rows.push_back(Row{CardText(fact.label, DesignTokens::systemFont(labelPointSize(pointSize))),
                             CardText(fact.value, DesignTokens::systemFont(valuePointSize(pointSize), QFont::Medium)),
                             {},
                             {}});
}

qreal FactsCardView::layout(qreal width)
{
    m_width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * padding);
    // The label column is as wide as the longest label.
    qreal longest = 0;
    for (const Row& row : m_rows)
        longest = std::max(longest, row.label.naturalWidth());
    // At width 320 the inner width is 300, so labels may take 135; a longest label of 80.2 gives a
    // column of 81, values start at 105 and get 205.
    m_labelColumn = std::min(std::ceil(longest), std::floor(inner * labelColumnShare));
    const qreal valueLeft = padding + m_labelColumn + columnSpacing;
    const qreal valueWidth = std::max<qreal>(1, width - padding - valueLeft);

    qreal y = padding;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (i > 0)
            y += rowSpacing;
        const qreal labelHeight = row.label.layout(std::max<qreal>(1, m_labelColumn));
        const qreal valueHeight = row.value.layout(valueWidth);
        // Shifted by the column's unused width, so a narrow label still ends at the column's right
        // edge.
        row.labelRect = QRectF(padding + m_labelColumn - row.label.width(), y, row.label.width(), labelHeight);
        row.valueRect = QRectF(valueLeft, y, row.value.width(), valueHeight);
        const qreal height = std::max(labelHeight, valueHeight);
        // Half the spacing goes to each side, so neighbouring row rectangles meet without a gap: a
        // row ending at 30 reaches 33, where the rectangle of the next one, starting at 36,
        // begins.
        setRowRect(int(i), QRectF(padding / 2, y - rowSpacing / 2, width - padding, height + rowSpacing));
        y += height;
    }
    m_height = y + padding;
    return m_height;
}

void FactsCardView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.45);
    for (const Row& row : m_rows) {
        // Starts at the column's left edge, not at labelRect.left(), because the right alignment
        // within m_labelColumn already does the shifting.
        row.label.paint(painter, QPointF(padding, row.labelRect.top()), DesignTokens::secondary(palette),
                        Qt::AlignRight, m_labelColumn);
        row.value.paint(painter, row.valueRect.topLeft(), DesignTokens::primary(palette));
    }
}

FactsCardView::RowLayout FactsCardView::row(int index) const
{
    const Row& row = m_rows.at(size_t(index));
    return RowLayout{row.labelRect, row.valueRect};
}
