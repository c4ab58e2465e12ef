/*
 * Wraps one piece of selectable text and shifts it down by the top padding. Points and y positions
 * coming in have the padding taken off before they reach the text, and line tops going out have it
 * added back, so callers work in block coordinates throughout. Character offsets pass through
 * unchanged.
 */
#include "ui/answers/AnswerTextBlock.h"

#include <QtGui/QPainter>

AnswerTextBlock::AnswerTextBlock(AttributedString text, qreal pointSize, QFont::Weight weight, qreal topPadding)
    : m_text(std::move(text), pointSize, weight), m_topPadding(topPadding)
{
}

std::unique_ptr<AnswerTextBlock> AnswerTextBlock::heading(int level, AttributedString text, qreal pointSize)
{
    // A level 2 heading over 14-point body text is set at 18 points with 4 points above it; level
    // 5 gives 15 points with 2 above.
    const qreal larger = level == 1 ? 6 : level == 2 ? 4 : level == 3 ? 2 : 1;
    const qreal padding = level <= 2 ? 4 : 2;
    return std::make_unique<AnswerTextBlock>(std::move(text), pointSize + larger, QFont::DemiBold, padding);
}

qreal AnswerTextBlock::heightForWidth(qreal width)
{
    return m_topPadding + m_text.sizeThatFits(width).height();
}

qreal AnswerTextBlock::contentWidth(qreal width)
{
    return std::min(width, m_text.sizeThatFits(width).width());
}

void AnswerTextBlock::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    m_text.draw(painter, QPointF(0, m_topPadding), width, context.textColour(), context.linkColour(),
                context.selectionStart, context.selectionEnd, context.selectionColour());
}

int AnswerTextBlock::textLength() const
{
    return int(m_text.plainText().size());
}

QString AnswerTextBlock::plainText(int from, int to) const
{
    // Out-of-range ends are pulled into the text, and an end before the start gives an empty
    // string.
    const int start = std::clamp(from, 0, textLength());
    const int end = std::clamp(to, start, textLength());
    return m_text.plainText().mid(start, end - start);
}

int AnswerTextBlock::offsetAt(const QPointF& point, qreal width)
{
    return m_text.offsetAt(point - QPointF(0, m_topPadding), width);
}

std::optional<std::pair<int, qreal>> AnswerTextBlock::textLineAt(qreal y, qreal width)
{
    // With a padding of 4, y = 10 is looked up at 6 in the text, and a line whose top is 0 there
    // is returned as 4.
    const auto [offset, top] = m_text.lineAt(y - m_topPadding, width);
    return std::pair{offset, m_topPadding + top};
}

std::optional<qreal> AnswerTextBlock::textLineTop(int offset, qreal width)
{
    return m_topPadding + m_text.lineTop(offset, width);
}

std::optional<QUrl> AnswerTextBlock::linkAt(const QPointF& point, qreal width)
{
    return m_text.linkAt(point - QPointF(0, m_topPadding), width);
}

void AnswerTextBlock::releaseLayouts()
{
    m_text.releaseLayout();
}

int AnswerTextBlock::layoutCount() const
{
    return m_text.layoutCount();
}
