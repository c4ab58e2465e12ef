/*
 * Keeps a table as rows of cell texts, measures them for a width, paints them and maps points to
 * offsets in a tab-separated plain text. m_cells, m_rowStarts and the geometry's rows share one
 * row index, with the header at 0. Measuring, painting and hit-testing go through geometry(),
 * which caches the result for a single width. A change of content therefore has to rebuild the
 * plain text and drop that cache together, as setRows() does.
 */
#include "ui/answers/MarkdownTableView.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

MarkdownTableView::MarkdownTableView(const QList<AttributedString>& headers,
                                     const QList<QList<AttributedString>>& rows, qreal pointSize)
    : m_pointSize(pointSize)
{
    // Body rows get the same size and weight here as in setRows(); if the two differed, refresh()
    // would see each streamed cell as changed and discard its layout.
    const auto addRow = [&](const QList<AttributedString>& cells, qreal size, QFont::Weight weight) {
        std::vector<SelectableMessageText> row;
        row.reserve(cells.size());
        for (const AttributedString& cell : cells)
            row.emplace_back(cell, size, weight);
        m_cells.push_back(std::move(row));
    };
    addRow(headers, pointSize - 2, QFont::Medium);
    for (const QList<AttributedString>& row : rows)
        addRow(row, pointSize, QFont::Normal);
    rebuildPlainText();
}

bool MarkdownTableView::setRows(const QList<AttributedString>& headers, const QList<QList<AttributedString>>& rows)
{
    // Row 0 exists even for a table without headers, since the constructor adds it unconditionally
    // and the resize below keeps at least one row.
    const std::vector<SelectableMessageText>& header = m_cells.front();
    if (header.size() != size_t(headers.size()))
        return false;
    for (size_t c = 0; c < header.size(); ++c) {
        // The whole header is compared before anything is written, which is what lets a refusal
        // leave the table as it was.
        if (header[c].text() != headers[qsizetype(c)])
            return false;
    }
    bool changed = m_cells.size() != size_t(rows.size()) + 1;
    // Surplus rows are dropped and new ones start empty; an empty row then fails the cell count
    // check below and is filled from scratch.
    m_cells.resize(size_t(rows.size()) + 1);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QList<AttributedString>& cells = rows[r];
        std::vector<SelectableMessageText>& row = m_cells[size_t(r) + 1];
        if (row.size() != size_t(cells.size())) {
            row.clear();
            row.reserve(cells.size());
            for (const AttributedString& cell : cells)
                row.emplace_back(cell, m_pointSize, QFont::Normal);
            changed = true;
            continue;
        }
        // The compound assignment does not short-circuit, so the remaining cells are still
        // refreshed after one has changed.
        for (size_t c = 0; c < row.size(); ++c)
            changed |= row[c].refresh(cells[qsizetype(c)], m_pointSize, QFont::Normal);
    }
    if (changed) {
        rebuildPlainText();
        // The default width of -1 matches no real width, so the next geometry() call measures
        // again even at the width used before.
        m_geometry = Geometry{};
    }
    return true;
}

// Cells "A", "B" over "1", "2" give "A\tB\n1\t2" with row starts 0 and 4; the line feed counts as
// part of the row before it.
void MarkdownTableView::rebuildPlainText()
{
    m_plainText.clear();
    m_rowStarts.clear();
    for (const std::vector<SelectableMessageText>& row : m_cells) {
        if (!m_rowStarts.empty())
            m_plainText += u'\n';
        m_rowStarts.push_back(int(m_plainText.size()));
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                m_plainText += u'\t';
            m_plainText += row[c].plainText();
        }
    }
}

// Returns a reference into the cache: a call with another width, or a setRows() that changes
// something, replaces what it refers to.
const MarkdownTableView::Geometry& MarkdownTableView::geometry(qreal width)
{
    if (m_geometry.width == width)
        return m_geometry;
    Geometry made;
    made.width = width;
    const qreal inner = std::max<qreal>(1, width - 2 * inset);
    qreal y = inset;
    for (size_t r = 0; r < m_cells.size(); ++r) {
        std::vector<SelectableMessageText>& cells = m_cells[r];
        // The first body row is preceded by the header rule, later ones by a divider; each takes
        // its thickness from the running height, so it overlaps no row.
        if (r == 1) {
            made.rule = y;
            y += ruleThickness;
        } else if (r > 1) {
            made.dividers.append(y);
            y += ruleThickness;
        }
        RowGeometry row;
        row.top = y;
        if (r > 0)
            y += rowPadding;
        // The share follows the row's own cell count, so rows of unequal length do not line up. At
        // width 356 the inner width is 328, and three cells get (328 - 28) / 3 = 100 each,
        // starting at 14, 128 and 242.
        const qreal count = qreal(std::max<size_t>(1, cells.size()));
        const qreal cellWidth = std::max<qreal>(1, (inner - cellSpacing * (count - 1)) / count);
        qreal tallest = 0;
        for (size_t c = 0; c < cells.size(); ++c) {
            const qreal height = cells[c].sizeThatFits(cellWidth).height();
            row.cells.emplace_back(inset + qreal(c) * (cellWidth + cellSpacing), y, cellWidth, height);
            tallest = std::max(tallest, height);
        }
        y += tallest + rowPadding;
        row.bottom = y;
        made.rows.push_back(std::move(row));
    }
    // With no body row the loop never places the rule, so it goes under the header and its
    // thickness is added here.
    if (m_cells.size() == 1)
        made.rule = y;
    if (m_cells.size() <= 1)
        y += ruleThickness;
    made.height = y + inset;
    m_geometry = std::move(made);
    return m_geometry;
}

QRectF MarkdownTableView::cellRect(int row, int cell, qreal width)
{
    return geometry(width).rows.at(size_t(row)).cells.at(size_t(cell));
}

QList<qreal> MarkdownTableView::dividerPositions(qreal width)
{
    return geometry(width).dividers;
}

qreal MarkdownTableView::heightForWidth(qreal width)
{
    return geometry(width).height;
}

qreal MarkdownTableView::contentWidth(qreal width)
{
    return width;
}

void MarkdownTableView::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    const Geometry& shape = geometry(width);
    const QPalette palette = context.paletteOrDefault();
    const QColor primary = context.textColour();
    const QColor separator = DesignTokens::withOpacity(primary, 0.16);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The outline is half a unit wide and centred on the path; a quarter unit of inset keeps it
    // within the table's bounds.
    card.addRoundedRect(QRectF(0, 0, width, shape.height).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    painter.fillPath(card, DesignTokens::withOpacity(primary, 0.1 * 0.45));
    painter.setPen(QPen(DesignTokens::withOpacity(separator, 0.6), 0.5));
    painter.drawPath(card);
    painter.restore();

    const qreal ruleWidth = width - 2 * inset;
    painter.fillRect(QRectF(inset, shape.rule, ruleWidth, ruleThickness), separator);
    for (const qreal divider : shape.dividers)
        painter.fillRect(QRectF(inset, divider, ruleWidth, ruleThickness), DesignTokens::withOpacity(separator, 0.35));

    const int selectionStart = std::max(0, context.selectionStart);
    const int selectionEnd = std::min(textLength(), context.selectionEnd);
    // A null exposed rectangle means that the whole table is to be painted.
    const QRectF exposed = context.exposed.isNull() ? QRectF(0, 0, width, shape.height) : context.exposed;
    for (size_t r = 0; r < shape.rows.size(); ++r) {
        const RowGeometry& row = shape.rows[r];
        if (row.bottom < exposed.top() || row.top > exposed.bottom())
            continue;
        const int rowStart = m_rowStarts[r];
        const int rowEnd = r + 1 < m_rowStarts.size() ? m_rowStarts[r + 1] : textLength() + 1;
        // An overlap with any part of the row's text colours the full band. With row starts 0 and
        // 4, a selection from 2 to 5 covers both rows, while 0 to 4 covers just the first.
        if (selectionEnd > selectionStart && rowStart < selectionEnd && rowEnd > selectionStart)
            painter.fillRect(QRectF(inset, row.top, ruleWidth, row.bottom - row.top), context.selectionColour());
        const QColor colour = r == 0 ? context.secondaryColour() : primary;
        for (size_t c = 0; c < row.cells.size(); ++c)
            m_cells[r][c].draw(painter, row.cells[c].topLeft(), row.cells[c].width(), colour, context.linkColour());
    }
    Q_UNUSED(palette);
}

int MarkdownTableView::textLength() const
{
    return int(m_plainText.size());
}

QString MarkdownTableView::plainText(int from, int to) const
{
    // The end is clamped to no less than the start, so a reversed range yields an empty string.
    const int start = std::clamp(from, 0, textLength());
    const int end = std::clamp(to, start, textLength());
    return m_plainText.mid(start, end - start);
}

int MarkdownTableView::offsetAt(const QPointF& point, qreal width)
{
    const Geometry& shape = geometry(width);
    if (shape.rows.empty() || point.y() < shape.rows.front().top)
        return 0;
    // Whole rows: the upper half of a row is its start, the lower half the start of the next.
    for (size_t r = 0; r < shape.rows.size(); ++r) {
        const RowGeometry& row = shape.rows[r];
        if (point.y() < row.bottom) {
            // For a row from 40 to 70 the middle is 55: y 50 gives this row's start and y 60 the
            // next one's, or the text's end after the last row. A drag thus moves the selection by
            // whole rows.
            if (point.y() < (row.top + row.bottom) / 2)
                return m_rowStarts[r];
            return r + 1 < m_rowStarts.size() ? m_rowStarts[r + 1] : textLength();
        }
    }
    return textLength();
}

// Drops the cells' text layouts but keeps the plain text, the row starts and the geometry, so the
// height at the cached width stays known; drawing a cell builds its layout again.
void MarkdownTableView::releaseLayouts()
{
    for (std::vector<SelectableMessageText>& row : m_cells) {
        for (SelectableMessageText& cell : row)
            cell.releaseLayout();
    }
}

int MarkdownTableView::layoutCount() const
{
    int count = 0;
    for (const std::vector<SelectableMessageText>& row : m_cells) {
        for (const SelectableMessageText& cell : row)
            count += cell.layoutCount();
    }
    return count;
}
