/*
 * Lays out, paints and hit-tests a list by working out its rows afresh from the width it is given.
 * The constructor joins the items' texts with newlines and records where each one starts; those
 * starts translate between offsets in the whole list and offsets within one item. Height, painting
 * and hit tests all go through rows(), so they agree on where a row stands. The items, marker
 * widths and item starts are parallel vectors indexed by item, and must grow together.
 */
#include "ui/answers/AnswerListBlock.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include <algorithm>

AnswerListBlock::AnswerListBlock(Kind kind, const QList<AttributedString>& items, qreal pointSize)
    : m_kind(kind),
      m_markerFont(DesignTokens::systemFont(kind == Kind::numbered ? pointSize - 1 : pointSize, QFont::Medium)),
      m_markerTopPadding(kind == Kind::numbered ? 1 : 0)
{
    const QFontMetricsF metrics(m_markerFont);
    m_items.reserve(items.size());
    for (const AttributedString& item : items) {
        // Tests the item count, not the text, so an empty first item still gets its newline. Items
        // of 2 and 3 characters start at 0 and 3 and give a text of 6.
        if (!m_items.empty())
            m_plainText += u'\n';
        m_itemStarts.push_back(int(m_plainText.size()));
        m_plainText += item.text();
        m_items.emplace_back(item, pointSize, QFont::Normal);
        // The item is already in the list here, so its index is the size less 1: the third is
        // measured with marker(2), "3." in a numbered list.
        m_markerWidths.push_back(metrics.horizontalAdvance(marker(int(m_items.size()) - 1)));
    }
}

QString AnswerListBlock::marker(int item) const
{
    return m_kind == Kind::bulleted ? QStringLiteral("•") : QString::number(item + 1) + u'.';
}

std::vector<AnswerListBlock::Row> AnswerListBlock::rows(qreal width)
{
    const qreal markerHeight = QFontMetricsF(m_markerFont).height() + m_markerTopPadding;
    std::vector<Row> result;
    result.reserve(m_items.size());
    qreal y = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        // The frame is chosen per row: a marker wider than 14 points pushes its own row's text to
        // the right, not its neighbours'. With the minimum frame the text starts at 2 + 14 + 7 =
        // 23.
        const qreal frame = std::max(minimumMarkerWidth, m_markerWidths[i]);
        const qreal textX = indent + frame + markerSpacing;
        const QSizeF text = m_items[i].sizeThatFits(std::max<qreal>(1, width - textX));
        Row row;
        row.marker = QRectF(indent, y, frame, markerHeight);
        row.text = QRectF(textX, y, text.width(), text.height());
        row.height = std::max(markerHeight, text.height());
        result.push_back(row);
        y += row.height + itemSpacing;
    }
    return result;
}

QRectF AnswerListBlock::itemTextRect(int item, qreal width)
{
    return rows(width).at(size_t(item)).text;
}

QRectF AnswerListBlock::markerFrame(int item, qreal width)
{
    return rows(width).at(size_t(item)).marker;
}

qreal AnswerListBlock::heightForWidth(qreal width)
{
    const std::vector<Row> all = rows(width);
    // Taken from the last row's top and height, which leaves out the spacing that rows() adds
    // after it.
    return all.empty() ? 0 : all.back().text.top() + all.back().height;
}

qreal AnswerListBlock::contentWidth(qreal width)
{
    qreal widest = 0;
    for (const Row& row : rows(width))
        widest = std::max(widest, row.text.right());
    return std::min(width, widest);
}

void AnswerListBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    const std::vector<Row> all = rows(width);
    const QFontMetricsF metrics(m_markerFont);
    for (size_t i = 0; i < all.size(); ++i) {
        const Row& row = all[i];
        if (row.text.top() > context.exposed.bottom() || row.text.top() + row.height < context.exposed.top())
            continue;
        painter.setFont(m_markerFont);
        painter.setPen(context.secondaryColour());
        // Aligns the marker to the frame's right edge: one 9 points wide in a frame of 14 starts 5
        // points in.
        painter.drawText(QPointF(row.marker.right() - m_markerWidths[i], row.marker.top() + m_markerTopPadding + metrics.ascent()),
                         marker(int(i)));
        // The selection is in list offsets, so the item's start is taken off. The results may be
        // negative or lie past the item's end.
        const int start = m_itemStarts[i];
        m_items[i].draw(painter, row.text.topLeft(), width - row.text.left(), context.textColour(), context.linkColour(),
                        context.selectionStart - start, context.selectionEnd - start, context.selectionColour());
    }
}

int AnswerListBlock::textLength() const
{
    return int(m_plainText.size());
}

QString AnswerListBlock::plainText(int from, int to) const
{
    // The end is clamped to be no less than the start, so a reversed range gives an empty string.
    const int start = std::clamp(from, 0, textLength());
    const int end = std::clamp(to, start, textLength());
    return m_plainText.mid(start, end - start);
}

// Splits the gap between two rows in half: a first row 20 points high takes y below 22, though the
// next begins at 24. A y past the end gives the last row, and an empty list gives -1, so callers
// check for items first.
int AnswerListBlock::itemAt(const std::vector<Row>& rows, qreal y) const
{
    for (size_t i = 0; i < rows.size(); ++i) {
        if (y < rows[i].text.top() + rows[i].height + itemSpacing / 2)
            return int(i);
    }
    return int(rows.size()) - 1;
}

int AnswerListBlock::offsetAt(const QPointF& point, qreal width)
{
    if (m_items.empty() || point.y() < 0)
        return 0;
    const std::vector<Row> all = rows(width);
    const int item = itemAt(all, point.y());
    const Row& row = all[size_t(item)];
    // A point on the marker or left of it counts as the start of that item's text.
    const int offset = point.x() < row.text.left()
        ? 0
        : m_items[size_t(item)].offsetAt(point - row.text.topLeft(), width - row.text.left());
    return m_itemStarts[size_t(item)] + offset;
}

std::optional<QUrl> AnswerListBlock::linkAt(const QPointF& point, qreal width)
{
    if (m_items.empty())
        return std::nullopt;
    const std::vector<Row> all = rows(width);
    const Row& row = all[size_t(itemAt(all, point.y()))];
    // itemAt() picks a row even for points in gaps or below the list, so the text rectangle must
    // contain the point before a link is looked up.
    if (!row.text.contains(point))
        return std::nullopt;
    return m_items[size_t(itemAt(all, point.y()))].linkAt(point - row.text.topLeft(), width - row.text.left());
}

void AnswerListBlock::releaseLayouts()
{
    for (SelectableMessageText& item : m_items)
        item.releaseLayout();
}

int AnswerListBlock::layoutCount() const
{
    int count = 0;
    for (const SelectableMessageText& item : m_items)
        count += item.layoutCount();
    return count;
}
