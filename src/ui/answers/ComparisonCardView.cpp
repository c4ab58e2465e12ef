/*
 * Shows a comparison as a table card: a header row of option titles over rows that start with a
 * label. The constructor builds one CardText per cell and hands the base class the same rows as
 * tab-separated reading text. layout() stacks the rows from the top and stores their rectangles
 * and rule positions, which paintCard() draws from, so a layout has to come first. Row indexes
 * agree throughout, with the header at 0.
 */
#include "ui/answers/ComparisonCardView.h"

#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal padding = 14;
constexpr qreal cellSpacing = 14;
constexpr qreal headerBelow = 8;
constexpr qreal rowPadding = 7;
constexpr qreal cornerRadius = 12;

// Rows read as tab-separated cells, like a table; the header's first cell is empty.
QStringList readingOf(const MarkdownRenderer::Comparison& comparison)
{
    QStringList lines{u"\t"_s + comparison.titles.join(u'\t')};
    for (const QStringList& row : comparison.rows)
        lines.append(row.join(u'\t'));
    return lines;
}

}  // namespace

ComparisonCardView::ComparisonCardView(MarkdownRenderer::Comparison comparison, qreal pointSize)
    : AnswerCardBlock(readingOf(comparison), pointSize)
{
    const QFont label = DesignTokens::systemFont(labelPointSize(pointSize), QFont::Medium);
    const QFont header = DesignTokens::systemFont(optionPointSize(pointSize), QFont::DemiBold);
    const QFont body = DesignTokens::systemFont(optionPointSize(pointSize));

    Row headerRow;
    headerRow.cells.emplace_back(QString(), label);
    for (const QString& title : comparison.titles)
        headerRow.cells.emplace_back(title, header);
    m_rows.push_back(std::move(headerRow));
    // Each row shows the cells it has (the reader gives every row one cell per option).
    for (const QStringList& cells : comparison.rows) {
        Row row;
        // value(0) yields an empty string for an empty row, so a row has at least one cell and
        // layout() never divides by zero columns.
        row.cells.emplace_back(cells.value(0), label);
        for (qsizetype i = 1; i < cells.size(); ++i)
            row.cells.emplace_back(cells[i], body);
        m_rows.push_back(std::move(row));
    }
}

qreal ComparisonCardView::layout(qreal width)
{
    m_width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * padding);
    qreal y = padding;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        Row& row = m_rows[r];
        const bool header = r == 0;
        // -1 marks a row without a rule; real positions lie below the top padding and so are
        // positive.
        row.ruleY = -1;
        if (r > 0) {
            // Under the header the rule is at full strength, between data rows faint.
            row.ruleY = y;
            y += 1;
        }
        const qreal top = header ? y : y + rowPadding;
        const int columns = int(row.cells.size());
        // Columns are sized per row and line up between rows with equal cell counts. At width 400
        // three cells share 372 less two gaps of 14, about 114.7 each, at x 14, 142.7 and 271.3.
        const qreal columnWidth = std::max<qreal>(1, (inner - cellSpacing * (columns - 1)) / columns);
        qreal tallest = 0;
        row.cellRects.clear();
        for (int c = 0; c < columns; ++c) {
            const qreal height = row.cells[size_t(c)].layout(columnWidth);
            row.cellRects.append(QRectF(padding + c * (columnWidth + cellSpacing), top, columnWidth, height));
            tallest = std::max(tallest, height);
        }
        // A data row 18 tall takes 7 + 18 + 7 = 32 after the 1 its rule used; the header adds
        // nothing above, as the card's own padding precedes it.
        const qreal bottom = top + tallest + (header ? headerBelow : rowPadding);
        row.rect = QRectF(padding, y, inner, bottom - y);
        setRowRect(int(r), row.rect);
        y = bottom;
    }
    m_height = y + padding;
    return m_height;
}

void ComparisonCardView::paintCard(QPainter& painter, const QPalette& palette)
{
    AnswerCardStyle::paintPanel(painter, QRectF(0, 0, m_width, m_height), palette, cornerRadius, 0.45);
    const QColor separator = AnswerCardStyle::separator(palette);
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const Row& row = m_rows[r];
        if (row.ruleY >= 0)
            AnswerCardStyle::paintRule(painter, padding, m_width - padding, row.ruleY,
                                       r == 1 ? separator : DesignTokens::withOpacity(separator, 0.35));
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const QColor colour = c == 0 ? DesignTokens::secondary(palette) : DesignTokens::primary(palette);
            row.cells[c].paint(painter, row.cellRects[qsizetype(c)].topLeft(), colour);
        }
    }
}

// at() throws std::out_of_range for a bad row; before the first layout the list is empty.
QList<QRectF> ComparisonCardView::cellRects(int row) const { return m_rows.at(size_t(row)).cellRects; }
