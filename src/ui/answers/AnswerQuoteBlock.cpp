/*
 * Sets one piece of selectable text 11 points in from the left, beside a rounded bar. Measuring,
 * drawing and hit tests all use the same textWidth() and the same shift by textX; if one of them
 * differed, clicks and links would no longer match the drawn lines.
 */
#include "ui/answers/AnswerQuoteBlock.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QPainter>

AnswerQuoteBlock::AnswerQuoteBlock(AttributedString text, qreal pointSize) : m_text(std::move(text), pointSize) {}

qreal AnswerQuoteBlock::heightForWidth(qreal width)
{
    return m_text.sizeThatFits(textWidth(width)).height();
}

qreal AnswerQuoteBlock::contentWidth(qreal width)
{
    // The cap matters in very narrow columns: at width 5 the text is still measured at 1 point,
    // and 11 points of offset alone would exceed the column.
    return std::min(width, textX + m_text.sizeThatFits(textWidth(width)).width());
}

void AnswerQuoteBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    const qreal height = heightForWidth(width);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesignTokens::withOpacity(DesignTokens::accent(context.paletteOrDefault()), 0.6));
    painter.drawRoundedRect(QRectF(0, 0, barWidth, height), barWidth / 2, barWidth / 2);
    const qreal opacity = painter.opacity();
    // Multiplies the painter's current opacity instead of replacing it, so a fade set by the
    // caller still applies; the old value is put back afterwards.
    painter.setOpacity(opacity * 0.85);
    m_text.draw(painter, QPointF(textX, 0), textWidth(width), context.textColour(), context.linkColour(),
                context.selectionStart, context.selectionEnd, context.selectionColour());
    painter.setOpacity(opacity);
}

int AnswerQuoteBlock::textLength() const
{
    return int(m_text.plainText().size());
}

QString AnswerQuoteBlock::plainText(int from, int to) const
{
    // Both ends are forced into the text, and a reversed range comes out empty.
    const int start = std::clamp(from, 0, textLength());
    const int end = std::clamp(to, start, textLength());
    return m_text.plainText().mid(start, end - start);
}

int AnswerQuoteBlock::offsetAt(const QPointF& point, qreal width)
{
    return m_text.offsetAt(point - QPointF(textX, 0), textWidth(width));
}

std::optional<QUrl> AnswerQuoteBlock::linkAt(const QPointF& point, qreal width)
{
    return m_text.linkAt(point - QPointF(textX, 0), textWidth(width));
}

void AnswerQuoteBlock::releaseLayouts()
{
    m_text.releaseLayout();
}

int AnswerQuoteBlock::layoutCount() const
{
    return m_text.layoutCount();
}
