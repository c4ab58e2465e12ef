/*
 * Stacks the entries from top to bottom and keeps the resulting rectangles for painting. The
 * constructor hands the base class a plain reading of the entries, one line for each, and builds
 * the drawable marker and text beside it. layout() measures both at the given width and stores the
 * dot, line and text rectangles; paintCard(), contentWidth() and entry() read those stored values,
 * so a layout must come before them.
 */
#include "ui/answers/AnswerTimelineView.h"

#include "ui/answers/AnswerCardStyle.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal stackPadding = 4;
constexpr qreal columnSpacing = 10;
constexpr qreal dot = 7;
constexpr qreal aboveDot = 5;
constexpr qreal markerToText = 1;
constexpr qreal belowText = 10;
constexpr qreal textLeft = dot + columnSpacing;

QStringList readingOf(const QList<MarkdownRenderer::TimelineEntry>& entries)
{
    QStringList lines;
    for (const MarkdownRenderer::TimelineEntry& entry : entries)
        lines.append(entry.marker + u": "_s + entry.text);
    return lines;
}

}  // namespace

AnswerTimelineView::AnswerTimelineView(QList<MarkdownRenderer::TimelineEntry> entries, qreal pointSize)
    : AnswerCardBlock(readingOf(entries), pointSize)
{
    for (const MarkdownRenderer::TimelineEntry& entry : entries)
        m_entries.push_back(Entry{CardText(entry.marker, DesignTokens::systemFont(markerPointSize(pointSize), QFont::DemiBold)),
                                  CardText(entry.text, DesignTokens::systemFont(textPointSize(pointSize))),
                                  {}});
}

qreal AnswerTimelineView::contentWidth(qreal width)
{
    // Called for its effect, not its result: the rectangles read below are set in layout() and
    // must belong to this width.
    heightForWidth(width);
    qreal widest = 0;
    for (const Entry& entry : m_entries)
        widest = std::max({widest, entry.rects.marker.right(), entry.rects.text.right()});
    // Rounded up so that a fractional width does not leave the column slightly too narrow for its
    // text.
    return std::min(width, std::ceil(widest));
}

qreal AnswerTimelineView::layout(qreal width)
{
    const qreal textWidth = std::max<qreal>(1, width - textLeft);
    qreal y = stackPadding;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        const bool last = i + 1 == m_entries.size();
        const qreal markerHeight = entry.marker.layout(textWidth);
        const qreal textHeight = entry.text.layout(textWidth);
        entry.rects.marker = QRectF(textLeft, y, entry.marker.width(), markerHeight);
        entry.rects.text = QRectF(textLeft, y + markerHeight + markerToText, entry.text.width(), textHeight);
        // With a marker 14 high and a text 17 high, the column is 14 + 1 + 17 + 10 = 42, or 32 for
        // the last entry, which has nothing to keep clear of below.
        const qreal columnHeight = markerHeight + markerToText + textHeight + (last ? 0 : belowText);
        // At least 12 points, so the dot, which starts 5 points down and is 7 high, stays inside
        // its row.
        const qreal rowHeight = std::max(columnHeight, aboveDot + dot);
        entry.rects.dot = QRectF(0, y + aboveDot, dot, dot);
        // The line runs from the dot's bottom to the row's, so it stops 5 points short of the
        // next dot.
        entry.rects.line = last ? QRectF() : QRectF(dot / 2 - 0.5, entry.rects.dot.bottom(), 1,
                                                     y + rowHeight - entry.rects.dot.bottom());
        setRowRect(int(i), QRectF(0, y, width, rowHeight));
        y += rowHeight;
    }
    return y + stackPadding;
}

void AnswerTimelineView::paintCard(QPainter& painter, const QPalette& palette)
{
    const QColor dotColour = DesignTokens::withOpacity(DesignTokens::accent(palette), 0.8);
    const QColor lineColour = AnswerCardStyle::separator(palette);
    for (const Entry& entry : m_entries) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour);
        painter.drawEllipse(entry.rects.dot);
        // The last entry has an empty line, so the rail ends at its dot.
        if (!entry.rects.line.isEmpty())
            painter.fillRect(entry.rects.line, lineColour);
        entry.marker.paint(painter, entry.rects.marker.topLeft(), DesignTokens::secondary(palette));
        entry.text.paint(painter, entry.rects.text.topLeft(), DesignTokens::primary(palette));
    }
}

// An index outside the entries throws std::out_of_range, because at() checks it.
AnswerTimelineView::EntryLayout AnswerTimelineView::entry(int index) const { return m_entries.at(size_t(index)).rects; }
