/*
 * Holds a card's text as rows joined into one reading, and maps between character offsets in it
 * and rectangles on screen. Painting, measuring and hit testing all go through ensureLayout, which
 * runs the derived card's layout only when the clamped width changes. The rectangles reported by
 * that run then serve both selection tinting and hit testing, while the text queries need no
 * layout.
 */
#include "ui/answers/AnswerCardBlock.h"

#include "ui/answers/AnswerCardStyle.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPalette>

#include <algorithm>
#include <limits>

// m_reading and m_rowRects are built from m_lines, so m_lines has to stay declared before them.
AnswerCardBlock::AnswerCardBlock(QStringList readingLines, qreal pointSize)
    : m_lines(std::move(readingLines)), m_reading(m_lines.join(u'\n')), m_pointSize(pointSize),
      m_rowRects(m_lines.size())
{
}

qreal AnswerCardBlock::maxWidth() const { return std::numeric_limits<qreal>::max(); }

void AnswerCardBlock::setRowRect(int row, const QRectF& rect)
{
    // A row outside the reading is ignored, so a card cannot grow the list past its lines.
    if (row >= 0 && row < m_rowRects.size())
        m_rowRects[row] = rect;
}

void AnswerCardBlock::ensureLayout(qreal width)
{
    // The lower bound of 1 also keeps any request from matching the initial m_laidOutWidth of -1,
    // so the first call lays out.
    width = std::max<qreal>(1, std::min(width, maxWidth()));
    if (width == m_laidOutWidth)
        return;
    // Rows that layout does not place keep an empty rectangle, which paint and offsetAt skip.
    m_rowRects.fill(QRectF());
    m_height = layout(width);
    m_laidOutWidth = width;
}

qreal AnswerCardBlock::heightForWidth(qreal width)
{
    ensureLayout(width);
    return m_height;
}

qreal AnswerCardBlock::contentWidth(qreal width) { return std::max<qreal>(0, std::min(width, maxWidth())); }

void AnswerCardBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    ensureLayout(width);
    const QPalette palette = context.palette ? *context.palette : QGuiApplication::palette();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintCard(painter, palette);
    // The selection may run backwards, so its ends are ordered and cut to the reading.
    const int from = std::max(0, std::min(context.selectionStart, context.selectionEnd));
    const int to = std::min(textLength(), std::max(context.selectionStart, context.selectionEnd));
    if (from < to) {
        for (int row = 0; row < m_lines.size(); ++row) {
            // Rows "ab", "" and "cd" start at 0, 3 and 4. A selection from 2 to 4 tints only the
            // empty row: it begins at the end of "ab" and stops where "cd" starts.
            const int start = rowStart(row);
            const int end = start + int(m_lines[row].size());
            // A row counts as selected when the selection covers any of its text, or reaches
            // over an empty row.
            const bool covered = end > start ? (from < end && to > start) : (from <= start && to > start);
            if (covered && !m_rowRects[row].isEmpty())
                painter.fillRect(m_rowRects[row], AnswerCardStyle::selection(palette));
        }
    }
    painter.restore();
}

int AnswerCardBlock::textLength() const { return int(m_reading.size()); }

QString AnswerCardBlock::plainText(int from, int to) const
{
    from = std::clamp(from, 0, textLength());
    to = std::clamp(to, 0, textLength());
    return from < to ? m_reading.mid(from, to - from) : QString();
}

int AnswerCardBlock::rowStart(int row) const
{
    int start = 0;
    // The extra 1 is the newline that joins a row to the next.
    for (int i = 0; i < row && i < m_lines.size(); ++i)
        start += int(m_lines[i].size()) + 1;
    return start;
}

int AnswerCardBlock::offsetAt(const QPointF& point, qreal width)
{
    ensureLayout(width);
    if (m_lines.isEmpty())
        return 0;
    // The row under the point, else the nearest row by distance; its start when the point lies in
    // the row's first half (reading order: top, then left) and its end otherwise.
    int best = -1;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (int row = 0; row < m_rowRects.size(); ++row) {
        const QRectF& rect = m_rowRects[row];
        if (rect.isEmpty())
            continue;
        // Each gap is 0 while the point lies within the rectangle's extent on that axis; for a
        // rectangle from 10 to 50, x = 4 gives 6.
        const qreal dx = std::max({rect.left() - point.x(), 0.0, point.x() - rect.right()});
        const qreal dy = std::max({rect.top() - point.y(), 0.0, point.y() - rect.bottom()});
        const qreal distance = dx * dx + dy * dy;
        // The strict comparison lets the first row win when several share a rectangle or are
        // equally near.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = row;
        }
    }
    if (best < 0)
        return point.y() < m_height / 2 ? 0 : textLength();
    const QRectF& rect = m_rowRects[best];
    // A 300 by 20 text row is split into left and right halves, a 40 by 170 chart column into
    // upper and lower ones.
    const bool wide = rect.width() > rect.height() * 3;
    const bool firstHalf = wide ? point.x() < rect.center().x() : point.y() < rect.center().y();
    const int start = rowStart(best);
    return firstHalf ? start : start + int(m_lines[best].size());
}
