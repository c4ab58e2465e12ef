#include "ui/answers/CodeBlockView.h"

#include "rendering/CodeHighlighter.h"
#include "ui/answers/SelectableMessageText.h"
#include "ui/style/DesignTokens.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A line width no code line reaches (QTextLayout keeps widths in 26.6 fixed point).
constexpr qreal unwrappedWidth = 1e6;
// The sideways position bar along the panel's bottom edge.
constexpr qreal barThickness = 3;
constexpr qreal barBottomGap = 3;

}  // namespace

CodeBlockView::CodeBlockView(QString code, std::optional<QString> language, qreal pointSize)
    : m_pointSize(pointSize), m_font(font(pointSize)), m_lineSpacing(QFontMetricsF(m_font).lineSpacing())
{
    setCode(std::move(code), std::move(language));
}

CodeBlockView::~CodeBlockView() = default;

QFont CodeBlockView::font(qreal pointSize)
{
    return SelectableMessageText::codeFont(pointSize);
}

void CodeBlockView::setCode(QString code, std::optional<QString> language)
{
    m_language = std::move(language);
    if (code == m_code && !m_lines.empty())
        return;
    m_code = std::move(code);
    setLines(m_code);
}

void CodeBlockView::setLines(const QString& code)
{
    const QFontMetricsF metrics(m_font);
    std::vector<Line> lines;
    qsizetype start = 0;
    size_t index = 0;
    while (true) {
        qsizetype end = code.indexOf(u'\n', start);
        if (end < 0)
            end = code.size();
        const QStringView text = QStringView(code).sliced(start, end - start);
        if (index < m_lines.size() && m_lines[index].text == text) {
            lines.push_back(std::move(m_lines[index]));
        } else {
            Line line;
            line.text = text.toString();
            line.advance = metrics.horizontalAdvance(line.text);
            lines.push_back(std::move(line));
        }
        lines.back().start = int(start);
        ++index;
        if (end >= code.size())
            break;
        start = end + 1;
    }
    m_lines = std::move(lines);
}

void CodeBlockView::layOut(Line& line, bool dark)
{
    if (line.layout && line.layoutDark == dark)
        return;
    const AttributedString coloured = CodeHighlighter::highlightLine(line.text);
    QList<QTextLayout::FormatRange> formats;
    for (const AttributedString::Run& run : coloured.runs()) {
        if (run.attributes.color == AttributedString::TextColor::none)
            continue;
        QTextCharFormat format;
        format.setForeground(AttributedString::systemColor(run.attributes.color, dark));
        formats.append(QTextLayout::FormatRange{int(run.start), int(run.length), format});
    }
    line.layout = std::make_unique<QTextLayout>(line.text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(m_font).horizontalAdvance(u' '));
    line.layout->setTextOption(option);
    line.layout->setFormats(formats);
    line.layout->setCacheEnabled(true);
    line.layout->beginLayout();
    QTextLine textLine = line.layout->createLine();
    if (textLine.isValid()) {
        textLine.setLeadingIncluded(true);
        textLine.setLineWidth(unwrappedWidth);
        textLine.setPosition(QPointF(0, 0));
        line.advance = textLine.naturalTextWidth();
    }
    line.layout->endLayout();
    line.layoutDark = dark;
    ++m_layoutCount;
}

qreal CodeBlockView::codeWidth() const
{
    qreal widest = 0;
    for (const Line& line : m_lines)
        widest = std::max(widest, line.advance);
    return std::ceil(widest);
}

qreal CodeBlockView::maximumScrollOffset() const
{
    return std::max<qreal>(0, codeWidth() + 2 * inset - m_width);
}

qreal CodeBlockView::heightForWidth(qreal width)
{
    m_width = width;
    return 2 * inset + qreal(m_lines.size()) * m_lineSpacing;
}

qreal CodeBlockView::contentWidth(qreal width)
{
    return width;
}

void CodeBlockView::paint(QPainter& painter, qreal width, const AnswerPaintContext& context)
{
    m_width = width;
    m_scrollOffset = std::clamp(m_scrollOffset, qreal(0), maximumScrollOffset());
    const qreal height = heightForWidth(width);
    const QRectF panel(0, 0, width, height);
    const QPalette palette = context.paletteOrDefault();
    const bool dark = context.darkAppearance();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(panel.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    painter.fillPath(shape, DesignTokens::withOpacity(palette.color(QPalette::Base), 0.7));
    painter.setClipPath(shape, Qt::IntersectClip);

    const QRectF exposed = context.exposed.isNull() ? panel : context.exposed & panel;
    const int count = int(m_lines.size());
    const int first = std::clamp(int(std::floor((exposed.top() - inset) / m_lineSpacing)), 0, std::max(0, count - 1));
    const int last = std::clamp(int(std::floor((exposed.bottom() - inset) / m_lineSpacing)), 0, count - 1);

    const int selectionStart = std::max(0, context.selectionStart);
    const int selectionEnd = std::min(textLength(), context.selectionEnd);
    for (int i = first; i <= last; ++i) {
        Line& line = m_lines[size_t(i)];
        const qreal y = inset + i * m_lineSpacing;
        const int lineEnd = line.start + int(line.text.size()) + 1;
        if (selectionEnd > selectionStart && line.start < selectionEnd && lineEnd > selectionStart)
            painter.fillRect(QRectF(0, y, width, m_lineSpacing), context.selectionColour());
        layOut(line, dark);
        painter.setPen(context.textColour());
        line.layout->draw(&painter, QPointF(inset - m_scrollOffset, y));
    }

    // The sideways position, while the code is wider than the panel.
    const qreal codeSpan = codeWidth() + 2 * inset;
    if (codeSpan > width && width > 4 * inset) {
        const qreal track = width - 2 * inset;
        const qreal thumb = std::max<qreal>(24, track * width / codeSpan);
        const qreal x = inset + (track - thumb) * (m_scrollOffset / std::max<qreal>(1, maximumScrollOffset()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesignTokens::withOpacity(context.textColour(), 0.25));
        painter.drawRoundedRect(QRectF(x, height - barBottomGap - barThickness, thumb, barThickness), barThickness / 2,
                                barThickness / 2);
    }
    painter.restore();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(DesignTokens::hairline(palette), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

int CodeBlockView::textLength() const
{
    return int(m_code.size());
}

QString CodeBlockView::plainText(int from, int to) const
{
    const int start = std::clamp(from, 0, textLength());
    const int end = std::clamp(to, start, textLength());
    return m_code.mid(start, end - start);
}

int CodeBlockView::offsetAt(const QPointF& point, qreal width)
{
    if (point.y() < inset)
        return 0;
    if (point.y() >= heightForWidth(width) - inset)
        return textLength();
    // Whole lines: the upper half of a line is its start, the lower half the start of the next.
    const qreal position = (point.y() - inset) / m_lineSpacing;
    const int index = std::clamp(int(std::floor(position)), 0, int(m_lines.size()) - 1);
    const Line& line = m_lines[size_t(index)];
    if (position - index < 0.5)
        return line.start;
    return std::min(textLength(), line.start + int(line.text.size()) + 1);
}

bool CodeBlockView::scrollSideways(qreal deltaX)
{
    const qreal scrolled = std::clamp(m_scrollOffset + deltaX, qreal(0), maximumScrollOffset());
    if (scrolled == m_scrollOffset)
        return false;
    m_scrollOffset = scrolled;
    return true;
}

std::optional<QString> CodeBlockView::copyableCodeAt(const QPointF& point) const
{
    const qreal height = 2 * inset + qreal(m_lines.size()) * m_lineSpacing;
    if (point.x() < 0 || point.y() < 0 || point.x() >= m_width || point.y() >= height)
        return std::nullopt;
    return m_code;
}

void CodeBlockView::releaseLayouts()
{
    for (Line& line : m_lines)
        line.layout.reset();
}
