#include "ui/answers/CodeBlockView.h"

#include "rendering/CodeHighlighter.h"
#include "ui/answers/SelectableMessageText.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QHash>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A line width no code line reaches (QTextLayout keeps widths in 26.6 fixed point).
constexpr qreal unwrappedWidth = 1e6;
// The sideways position bar along the panel's bottom edge.
constexpr qreal barThickness = 3;
constexpr qreal barBottomGap = 3;

// How many leading code units two texts share; whole chunks are compared as memory first.
qsizetype commonPrefixLength(QStringView a, QStringView b)
{
    constexpr qsizetype chunk = 256;
    const qsizetype shorter = std::min(a.size(), b.size());
    qsizetype same = 0;
    while (same + chunk <= shorter && std::memcmp(a.data() + same, b.data() + same, chunk * sizeof(QChar)) == 0)
        same += chunk;
    while (same < shorter && a[same] == b[same])
        ++same;
    return same;
}

// One line of code laid out unwrapped in `font`, with tab stops every four spaces.
std::unique_ptr<QTextLayout> laidOutLine(const QString& text, const QFont& font,
                                         const QList<QTextLayout::FormatRange>& formats = {})
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    if (textLine.isValid()) {
        textLine.setLeadingIncluded(true);
        textLine.setLineWidth(unwrappedWidth);
        textLine.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

qreal measuredWidth(const QTextLayout& layout)
{
    return layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0;
}

// The longest line whose width is counted: the layout shapes a line in runs of at most 4,096
// characters, and a line of several runs is left to it.
constexpr qsizetype countedLineLength = 4000;

// The cell widths found per font (main thread only, as every view); 0 where widths are not counted.
QHash<QString, qreal>& knownCells()
{
    static QHash<QString, qreal> cells;
    return cells;
}

QString cellKey(const QFont& font, qreal spaceAdvance)
{
    return font.key() + u'/' + QString::number(spaceAdvance, 'g', 17);
}

}  // namespace

qreal CodeBlockView::monospacedCell(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal cell = metrics.horizontalAdvance(u' ');
    const QString key = cellKey(font, cell);
    const auto known = knownCells().constFind(key);
    if (known != knownCells().constEnd())
        return *known;
    // Every printable ASCII character one cell wide, and lines of them (both ways round, so each
    // meets other neighbours, and with spaces at the end) exactly their cells wide, as the painted
    // layout measures them.
    qreal found = cell > 0 ? cell : 0;
    QString printable;
    for (char16_t c = 0x21; c < 0x7f; ++c) {
        printable.append(QChar(c));
        if (metrics.horizontalAdvance(QChar(c)) != cell)
            found = 0;
    }
    QString reversed = printable;
    std::reverse(reversed.begin(), reversed.end());
    using namespace Qt::StringLiterals;
    const QString samples[] = {printable, reversed, u"  if (a != b) { return c; }  "_s};
    for (const QString& sample : samples) {
        if (found == 0)
            break;
        if (measuredWidth(*laidOutLine(sample, font)) != qreal(*cellCount(sample)) * cell)
            found = 0;
    }
    knownCells().insert(key, found);
    return found;
}

std::optional<qsizetype> CodeBlockView::cellCount(QStringView line)
{
    qsizetype cells = 0;
    for (const QChar c : line) {
        // A tab is left to the layout: where it ends depends on how the layout rounds its stops.
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f)
            return std::nullopt;
        ++cells;
    }
    return cells;
}

CodeBlockView::CodeBlockView(QString code, std::optional<QString> language, qreal pointSize)
    : m_pointSize(pointSize),
      m_font(font(pointSize)),
      m_lineSpacing(QFontMetricsF(m_font).lineSpacing()),
      m_cell(monospacedCell(m_font))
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
    // Where the new code first differs from the old: a streamed block only grows at its end.
    const qsizetype common = m_lines.empty() ? 0 : commonPrefixLength(m_code, code);
    if (!m_lines.empty() && common == m_code.size() && common == code.size())
        return;
    m_code = std::move(code);
    setLines(m_code, common);
}

void CodeBlockView::setLines(const QString& code, qsizetype changedFrom)
{
    // A line stays when it and the line feed after it lie before the first changed character;
    // the lines' ends grow with their index, so the first line to go is found by bisection.
    const auto firstChanged = std::partition_point(m_lines.begin(), m_lines.end(), [changedFrom](const Line& line) {
        return line.start + line.text.size() < changedFrom;
    });
    m_firstChangedLine = int(firstChanged - m_lines.begin());
    for (auto it = firstChanged; it != m_lines.end(); ++it) {
        if (it->advance < 0)
            --m_unmeasured;
        else if (it->advance >= m_widest)
            m_widestStale = true;  // the widest line may be among those that go
    }
    m_lines.erase(firstChanged, m_lines.end());

    qsizetype start = m_lines.empty() ? 0 : m_lines.back().start + m_lines.back().text.size() + 1;
    while (true) {
        qsizetype end = code.indexOf(u'\n', start);
        if (end < 0)
            end = code.size();
        Line line;
        line.text = code.sliced(start, end - start);
        line.start = int(start);
        m_lines.push_back(std::move(line));
        countAdvance(m_lines.back());
        if (end >= code.size())
            break;
        start = end + 1;
    }
}

std::unique_ptr<QTextLayout> CodeBlockView::makeLayout(const QString& text, std::optional<bool> dark) const
{
    QList<QTextLayout::FormatRange> formats;
    if (dark) {
        const AttributedString coloured = CodeHighlighter::highlightLine(text);
        for (const AttributedString::Run& run : coloured.runs()) {
            if (run.attributes.color == AttributedString::TextColor::none)
                continue;
            QTextCharFormat format;
            format.setForeground(AttributedString::systemColor(run.attributes.color, *dark));
            formats.append(QTextLayout::FormatRange{int(run.start), int(run.length), format});
        }
    }
    return laidOutLine(text, m_font, formats);
}

qreal CodeBlockView::advanceOf(const QTextLayout& layout)
{
    return measuredWidth(layout);
}

void CodeBlockView::countAdvance(Line& line) const
{
    // A line so long that the layout parts it into several runs is measured by the layout.
    const std::optional<qsizetype> cells =
        m_cell > 0 && line.text.size() <= countedLineLength ? cellCount(line.text) : std::nullopt;
    if (!cells) {
        ++m_unmeasured;
        return;
    }
    line.advance = qreal(*cells) * m_cell;
    m_widest = std::max(m_widest, line.advance);
}

void CodeBlockView::setAdvance(const Line& line, qreal advance) const
{
    if (line.advance < 0)
        --m_unmeasured;
    else if (advance < line.advance && line.advance >= m_widest)
        m_widestStale = true;
    line.advance = advance;
    m_widest = std::max(m_widest, advance);
}

void CodeBlockView::layOut(Line& line, bool dark)
{
    if (line.layout && line.layoutDark == dark)
        return;
    line.layout = makeLayout(line.text, dark);
    setAdvance(line, advanceOf(*line.layout));
    line.layoutDark = dark;
    ++m_layoutCount;
}

qreal CodeBlockView::codeWidth() const
{
    if (m_unmeasured > 0) {
        // Lines never laid out (out of view) are measured by a layout with the painted one's font
        // and tab stops, uncoloured (colours change no width), and dropped.
        for (const Line& line : m_lines) {
            if (line.advance < 0)
                setAdvance(line, advanceOf(*makeLayout(line.text, std::nullopt)));
        }
    }
    if (m_widestStale) {
        m_widest = 0;
        for (const Line& line : m_lines)
            m_widest = std::max(m_widest, line.advance);
        m_widestStale = false;
    }
    return std::ceil(m_widest);
}

qreal CodeBlockView::maximumScrollOffset() const
{
    return std::max<qreal>(0, codeWidth() + 2 * inset - m_width);
}

qreal CodeBlockView::bottomEdgeHeight() { return std::max(cornerRadius, barBottomGap + barThickness) + 1; }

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
    const qreal height = heightForWidth(width);
    const QRectF panel(0, 0, width, height);
    const QPalette palette = context.paletteOrDefault();
    const bool dark = context.darkAppearance();

    const QRectF exposed = context.exposed.isNull() ? panel : context.exposed & panel;
    const int count = int(m_lines.size());
    const int first = std::clamp(int(std::floor((exposed.top() - inset) / m_lineSpacing)), 0, std::max(0, count - 1));
    const int last = std::clamp(int(std::floor((exposed.bottom() - inset) / m_lineSpacing)), 0, count - 1);
    // The lines in view are laid out first: their layouts measure them, so the widest width below
    // measures only lines that were never shown.
    for (int i = first; i <= last; ++i)
        layOut(m_lines[size_t(i)], dark);
    m_scrollOffset = std::clamp(m_scrollOffset, qreal(0), maximumScrollOffset());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(panel.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);
    painter.fillPath(shape, DesignTokens::withOpacity(palette.color(QPalette::Base), 0.7));
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);

    const int selectionStart = std::max(0, context.selectionStart);
    const int selectionEnd = std::min(textLength(), context.selectionEnd);
    for (int i = first; i <= last; ++i) {
        Line& line = m_lines[size_t(i)];
        const qreal y = inset + i * m_lineSpacing;
        const int lineEnd = line.start + int(line.text.size()) + 1;
        if (selectionEnd > selectionStart && line.start < selectionEnd && lineEnd > selectionStart)
            painter.fillRect(QRectF(0, y, width, m_lineSpacing), context.selectionColour());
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
