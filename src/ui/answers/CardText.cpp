/*
 * Breaks a text into display lines for a given width and later draws exactly those lines. layout()
 * does the measuring and stores the lines, the font to draw with, the ascent and the line spacing;
 * paint() only reads them, so a layout has to come first. The last width is remembered to skip
 * repeated work; the setters reset it but leave the old lines in place until the next layout.
 */
#include "ui/answers/CardText.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Line breaks and other separators in a one-line text are shown as spaces.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == u'\t')
            c = u' ';
    }
    return text;
}

// A wrapped line's range includes the space it broke at, which would widen the measured line and
// shift right-aligned text inwards.
QString withoutTrailingSpace(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

}  // namespace

// The drawn font is copied from the member, as the parameter has been moved from by then; this
// relies on m_font being declared before m_drawnFont.
CardText::CardText(QString text, QFont font, int maxLines)
    : m_text(std::move(text)), m_font(std::move(font)), m_maxLines(std::max(0, maxLines)), m_drawnFont(m_font)
{
}

void CardText::setMinimumScale(qreal scale)
{
    m_minimumScale = std::clamp(scale, 0.1, 1.0);
    // Layout widths are clamped to 0 or more, so -1 matches none and forces the next layout() to
    // run.
    m_laidOutWidth = -1;
}

void CardText::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    m_laidOutWidth = -1;
}

qreal CardText::naturalWidth() const { return QFontMetricsF(m_font).horizontalAdvance(oneLine(m_text)); }

qreal CardText::layout(qreal width)
{
    width = std::max<qreal>(0, width);
    if (width == m_laidOutWidth)
        return m_height;
    m_laidOutWidth = width;
    m_lines.clear();
    m_drawnFont = m_font;
    m_width = 0;

    const QFontMetricsF metrics(m_font);
    m_ascent = metrics.ascent();
    m_lineSpacing = std::max(metrics.lineSpacing(), metrics.height());
    if (m_text.isEmpty()) {
        m_height = 0;
        return m_height;
    }

    if (m_maxLines == 1) {
        const QString line = oneLine(m_text);
        qreal natural = metrics.horizontalAdvance(line);
        if (natural > width && m_minimumScale < 1 && natural > 0) {
            // Shrink towards the width, never below the minimum scale; the font's real advance
            // is checked again, as glyph widths do not scale exactly with the size.
            qreal scale = std::max(m_minimumScale, width / natural);
            // For a text 200 wide in 150 the scale starts at 0.75 and drops by 3% per try, next to
            // 0.7275. What is still too wide after four tries, or at the minimum scale, is cut off
            // below.
            for (int attempt = 0; attempt < 4; ++attempt) {
                m_drawnFont.setPointSizeF(m_font.pointSizeF() * scale);
                natural = QFontMetricsF(m_drawnFont).horizontalAdvance(line);
                if (natural <= width || scale <= m_minimumScale)
                    break;
                scale = std::max(m_minimumScale, scale * 0.97);
            }
        }
        const QFontMetricsF drawn(m_drawnFont);
        const QString shown = natural > width ? drawn.elidedText(line, m_elideMode, width) : line;
        m_lines.append(shown);
        m_width = std::min(width, drawn.horizontalAdvance(shown));
        m_height = metrics.height();
        return m_height;
    }

    QTextLayout layout(m_text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (m_maxLines > 0 && m_lines.size() == m_maxLines - 1) {
            // The last line that fits takes the rest of the text, cut off at its end.
            const QString rest = oneLine(m_text.mid(line.textStart()));
            const QString kept = withoutTrailingSpace(m_text.mid(line.textStart(), line.textLength()));
            const bool more = line.textStart() + line.textLength() < m_text.size();
            // Eliding the whole remainder, not just the wrapped piece, lets the line fill up past
            // the last word break. m_elideMode plays no part here.
            m_lines.append(more ? metrics.elidedText(rest, Qt::ElideRight, width) : kept);
            break;
        }
        m_lines.append(withoutTrailingSpace(m_text.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    for (const QString& line : std::as_const(m_lines))
        m_width = std::max(m_width, std::min(width, metrics.horizontalAdvance(line)));
    // Spacing counts only between lines: three lines of height 18 spaced 20 apart give 2 * 20 + 18
    // = 58.
    m_height = m_lines.isEmpty() ? 0 : (m_lines.size() - 1) * m_lineSpacing + metrics.height();
    return m_height;
}

void CardText::paint(QPainter& painter, const QPointF& topLeft, const QColor& colour, Qt::Alignment alignment,
                     qreal boxWidth) const
{
    if (m_lines.isEmpty())
        return;
    painter.save();
    painter.setFont(m_drawnFont);
    painter.setPen(colour);
    const QFontMetricsF drawn(m_drawnFont);
    // drawText takes the baseline, not the top. The ascent is the full-size font's, so a shrunk
    // text keeps its unshrunk baseline.
    qreal baseline = topLeft.y() + m_ascent;
    for (const QString& line : m_lines) {
        qreal x = topLeft.x();
        if (alignment & Qt::AlignRight)
            x += boxWidth - drawn.horizontalAdvance(line);
        else if (alignment & Qt::AlignHCenter)
            x += (boxWidth - drawn.horizontalAdvance(line)) / 2;
        painter.drawText(QPointF(x, baseline), line);
        baseline += m_lineSpacing;
    }
    painter.restore();
}
