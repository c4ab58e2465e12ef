/*
 * Measures, draws and hit-tests one styled text through a QTextLayout that is built when first
 * needed. Drawing and the point and offset queries first ask sizeThatFits() for the fitted width
 * and then call layOut() with it, so they work on the same line breaks that were measured. The
 * natural size and the heights by width are cached apart from the layout, which can be released
 * and rebuilt without losing them. refresh() clears all of it when the content changes.
 */
#include "ui/answers/SelectableMessageText.h"

#include "ui/style/DesignTokens.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace {

// A line width that never wraps (QTextLayout keeps widths in 26.6 fixed point).
constexpr qreal unwrappedWidth = 1e6;

// The characters as laid out: line feeds become line separators, the one break QTextLayout
// honours inside a paragraph. The length stays the same, so offsets are those of the text.
QString shownText(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r')
            c = QChar::LineSeparator;
    }
    return shown;
}

bool hasWebLink(const AttributedString& text)
{
    return std::any_of(text.runs().begin(), text.runs().end(), [](const AttributedString::Run& run) {
        return SelectableMessageText::isWebLink(run.attributes.link);
    });
}

}  // namespace

SelectableMessageText::SelectableMessageText(AttributedString text, qreal pointSize, QFont::Weight weight)
    : m_text(std::move(text)),
      m_pointSize(pointSize),
      m_weight(weight),
      m_linkColour(QGuiApplication::palette().color(QPalette::Link))
{
}

bool SelectableMessageText::refresh(const AttributedString& text, qreal pointSize, QFont::Weight weight)
{
    // An unchanged text keeps its layout and measurements, which makes repeated calls with the
    // same content cheap. The caller can use the result to tell whether its own geometry is stale.
    if (text == m_text && pointSize == m_pointSize && weight == m_weight)
        return false;
    m_text = text;
    m_pointSize = pointSize;
    m_weight = weight;
    m_naturalSize.reset();
    m_heightForWidth.clear();
    m_fittedWidths.clear();
    m_layout.reset();
    m_layoutWidth = -1;
    return true;
}

QFont SelectableMessageText::bodyFont(qreal pointSize, QFont::Weight weight)
{
    return DesignTokens::systemFont(pointSize, weight);
}

QFont SelectableMessageText::codeFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is read back from the system font, so code follows whatever point size that helper
    // gives the body text.
    const QFont sized = DesignTokens::systemFont(pointSize);
    font.setPointSizeF(sized.pointSizeF());
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Decides both which runs are styled as links and which ones linkAt() reports, so the two agree. A
// URL without a host, such as a mailto address, does not count.
bool SelectableMessageText::isWebLink(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == u"http" || scheme == u"https";
}

QList<QTextLayout::FormatRange> SelectableMessageText::render(const AttributedString& text, qreal pointSize,
                                                              QFont::Weight weight, const QColor& linkColour)
{
    const QFont body = bodyFont(pointSize, weight);
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(text.runs().size());
    for (const AttributedString::Run& run : text.runs()) {
        const AttributedString::Attributes& attributes = run.attributes;
        QFont font = body;
        // Code is one point smaller but not below 9: a size of 15 gives 14, and 9 stays 9.
        if (attributes.code)
            font = codeFont(std::max<qreal>(9, pointSize - 1));
        if (attributes.strong || attributes.emphasis) {
            // Emphasis is drawn at the body size, a code span's included.
            font.setPointSizeF(body.pointSizeF());
            if (attributes.strong)
                font.setWeight(QFont::Bold);
            if (attributes.emphasis)
                font.setItalic(true);
        }
        QTextCharFormat format;
        // Set before the strike-out and underline, because setFont() writes all the font's
        // properties and would undo them.
        format.setFont(font);
        if (attributes.strikethrough)
            format.setFontStrikeOut(true);
        if (isWebLink(attributes.link)) {
            format.setAnchor(true);
            format.setAnchorHref(attributes.link.toString(QUrl::FullyEncoded));
            format.setForeground(linkColour);
            format.setFontUnderline(true);
        }
        ranges.append(QTextLayout::FormatRange{int(run.start), int(run.length), format});
    }
    return ranges;
}

// Breaks the text into lines for a width; zero or less means no wrapping. A repeated call for the
// same width returns at once, and a new width reuses the layout object and redoes just the lines.
void SelectableMessageText::layOut(qreal width)
{
    if (m_layout && m_layoutWidth == width)
        return;
    if (!m_layout) {
        m_layout = std::make_unique<QTextLayout>(shownText(m_text.text()), bodyFont(m_pointSize, m_weight));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->setFormats(render(m_text, m_pointSize, m_weight, m_linkColour));
        m_layout->setCacheEnabled(true);
    }
    m_layout->beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = m_layout->createLine();
        if (!line.isValid())
            break;
        // Has to be set before the height is read, since that height places the next line.
        line.setLeadingIncluded(true);
        line.setLineWidth(width > 0 ? width : unwrappedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout->endLayout();
    m_layoutWidth = width;
    ++m_layoutCount;
}

QSizeF SelectableMessageText::naturalSize()
{
    if (m_naturalSize)
        return *m_naturalSize;
    if (m_text.isEmpty()) {
        // Empty text has a size but no layout, which is why the other methods test for it before
        // touching m_layout.
        m_naturalSize = QSizeF(1, 0);
        return *m_naturalSize;
    }
    layOut(0);
    qreal widest = 0;
    qreal height = 0;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        widest = std::max(widest, line.naturalTextWidth());
        height = line.y() + line.height();
    }
    // Rounding up plus one spare point keeps fractional widths from causing a wrap: a widest line
    // of 80.3 gives 82.
    m_naturalSize = QSizeF(std::ceil(widest) + 1, std::ceil(height));
    // Nothing wraps at the natural width, so this layout is the one for it.
    m_layoutWidth = m_naturalSize->width();
    return *m_naturalSize;
}

// Gives the natural width when it fits and the offered width when the text has to wrap.
qreal SelectableMessageText::fittedWidth(qreal width)
{
    if (m_naturalSize || m_text.isEmpty())
        return std::min(naturalSize().width(), width);
    if (const auto found = m_fittedWidths.constFind(width); found != m_fittedWidths.constEnd())
        return *found;
    // Laying out at the offered width tells the natural width too when no line wraps there, so
    // the common short paragraph is laid out once.
    layOut(width);
    qreal widest = 0;
    qreal height = 0;
    bool wrapped = false;
    const QString& text = m_text.text();
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        widest = std::max(widest, line.naturalTextWidth());
        height = line.y() + line.height();
        const int end = line.textStart() + line.textLength();
        // A line that stops before the end of the text without a break character was wrapped. In
        // "ab\ncd" the first line ends at 3, just after the line feed, so it does not count.
        if (end < text.size() && text[end - 1] != u'\n' && text[end - 1] != u'\r')
            wrapped = true;
    }
    if (wrapped) {
        // Remembers wrapping widths so that asking again needs no layout; the limit stops the
        // cache from growing during a resize.
        if (m_fittedWidths.size() >= 32)
            m_fittedWidths.clear();
        m_fittedWidths.insert(width, width);
        return width;
    }
    m_naturalSize = QSizeF(std::ceil(widest) + 1, std::ceil(height));
    const qreal fitted = std::min(m_naturalSize->width(), width);
    // The lines would fall the same way at the fitted width, so relabelling the layout spares
    // sizeThatFits() a second pass: offered 200 with a widest line of 80.3, it now counts as laid
    // out for 82.
    m_layoutWidth = fitted;
    return fitted;
}

QSizeF SelectableMessageText::sizeThatFits(std::optional<qreal> width)
{
    // A missing, infinite or non-positive width asks for the natural size.
    if (!width || !std::isfinite(*width) || *width <= 0)
        return naturalSize();
    const qreal fitted = fittedWidth(*width);
    // Heights are stored by fitted width, so offers of 200 and 300 to a text 82 wide share one
    // entry.
    if (const auto found = m_heightForWidth.constFind(fitted); found != m_heightForWidth.constEnd())
        return QSizeF(fitted, *found);
    qreal height = 0;
    if (!m_text.isEmpty()) {
        layOut(fitted);
        const QTextLine last = m_layout->lineAt(m_layout->lineCount() - 1);
        height = std::ceil(last.y() + last.height());
    }
    // Widths asked for pile up while a window is resized; a handful is all that is ever reused.
    if (m_heightForWidth.size() >= 32)
        m_heightForWidth.clear();
    m_heightForWidth.insert(fitted, height);
    return QSizeF(fitted, height);
}

void SelectableMessageText::draw(QPainter& painter, const QPointF& origin, qreal width, const QColor& colour,
                                 const QColor& linkColour, int selectionStart, int selectionEnd,
                                 const QColor& selectionColour)
{
    if (m_text.isEmpty())
        return;
    // An invalid colour leaves the previous one in use. The formats carry the link colour, so they
    // are made anew when the text has a web link, and the width of -1 makes layOut() below redo
    // the lines with them.
    if (linkColour.isValid() && linkColour != m_linkColour) {
        m_linkColour = linkColour;
        if (m_layout && hasWebLink(m_text)) {
            m_layout->setFormats(render(m_text, m_pointSize, m_weight, m_linkColour));
            m_layoutWidth = -1;
        }
    }
    layOut(sizeThatFits(width).width());
    QList<QTextLayout::FormatRange> selections;
    // Offsets outside the text are clamped, and an empty or reversed selection adds no highlight.
    const int start = std::clamp(selectionStart, 0, int(m_text.size()));
    const int end = std::clamp(selectionEnd, 0, int(m_text.size()));
    if (end > start) {
        QTextCharFormat selected;
        selected.setBackground(selectionColour);
        selections.append(QTextLayout::FormatRange{start, end - start, selected});
    }
    painter.setPen(colour);
    m_layout->draw(&painter, origin, selections);
}

int SelectableMessageText::lineIndexAt(qreal y) const
{
    // The first line that ends below y, by a binary search over the lines stacked downwards.
    int low = 0;
    int high = m_layout->lineCount() - 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTextLine line = m_layout->lineAt(middle);
        if (y < line.y() + line.height())
            high = middle;
        else
            low = middle + 1;
    }
    return std::max(0, high);
}

// Snaps to the text: above it gives 0, below it the length, and beside a line the nearest position
// in that line.
int SelectableMessageText::offsetAt(const QPointF& point, qreal width)
{
    if (m_text.isEmpty() || point.y() < 0)
        return 0;
    layOut(sizeThatFits(width).width());
    const QTextLine last = m_layout->lineAt(m_layout->lineCount() - 1);
    if (point.y() >= last.y() + last.height())
        return int(m_text.size());
    return m_layout->lineAt(lineIndexAt(point.y())).xToCursor(point.x());
}

// Returns the start offset and top of the line at y; lineTop() goes the other way, from an offset
// to the top of its line.
std::pair<int, qreal> SelectableMessageText::lineAt(qreal y, qreal width)
{
    if (m_text.isEmpty())
        return {0, 0};
    layOut(sizeThatFits(width).width());
    const QTextLine line = m_layout->lineAt(lineIndexAt(y));
    return {line.textStart(), line.y()};
}

qreal SelectableMessageText::lineTop(int offset, qreal width)
{
    if (m_text.isEmpty())
        return 0;
    layOut(sizeThatFits(width).width());
    return m_layout->lineForTextPosition(std::clamp(offset, 0, int(m_text.size()))).y();
}

// Unlike offsetAt(), this does not snap: a point above, below or beside the line's text hits no
// link, so blank space after a link at a line's end is not clickable.
std::optional<QUrl> SelectableMessageText::linkAt(const QPointF& point, qreal width)
{
    if (m_text.isEmpty() || point.y() < 0 || point.x() < 0)
        return std::nullopt;
    layOut(sizeThatFits(width).width());
    const QTextLine last = m_layout->lineAt(m_layout->lineCount() - 1);
    if (point.y() >= last.y() + last.height())
        return std::nullopt;
    const QTextLine line = m_layout->lineAt(lineIndexAt(point.y()));
    if (point.x() > line.x() + line.naturalTextWidth())
        return std::nullopt;
    // Picks the character under the point rather than the nearest gap between characters, so the
    // right half of a link's last letter still belongs to the link.
    const int index = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    const QUrl link = m_text.attributesAt(index).link;
    if (!isWebLink(link))
        return std::nullopt;
    return link;
}

// The cached sizes stay valid because the text is unchanged; the next draw or hit test builds the
// layout again.
void SelectableMessageText::releaseLayout()
{
    m_layout.reset();
    m_layoutWidth = -1;
}
