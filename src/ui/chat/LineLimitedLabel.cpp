/*
 * Cuts a text to a number of wrapped lines by laying it out itself and giving QLabel the already
 * shortened string. m_fullText stays the source: each change of text, limit, width or font runs
 * relayout(), which calls shownText() again from the full text, so a label that grows gets its
 * words back. heightForWidth() uses the same function for its line count, which keeps the height
 * asked for in step with what is shown.
 */
#include "ui/chat/LineLimitedLabel.h"

#include <QtCore/QEvent>
#include <QtGui/QTextLayout>

#include <cmath>

namespace {

// Line breaks as the text layout understands them.
QString withLineSeparators(QString text)
{
    // The pair goes first; otherwise "\r\n" would become two separators and show an empty line.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    return text;
}

}  // namespace

LineLimitedLabel::LineLimitedLabel(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void LineLimitedLabel::setFullText(const QString& text)
{
    if (text == m_fullText && !QLabel::text().isEmpty())
        return;
    m_fullText = text;
    setAccessibleName(text);
    relayout();
    updateGeometry();
}

void LineLimitedLabel::setMaximumLines(int lines)
{
    // A negative limit becomes 0, which means no limit.
    m_maximumLines = std::max(0, lines);
    relayout();
    updateGeometry();
}

QString LineLimitedLabel::shownText(const QString& text, const QFont& font, int width, int maximumLines, int* lines)
{
    const QString laidOut = withLineSeparators(text);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    const double lineWidth = std::max(1, width);
    QString shown = text;
    int count = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        ++count;
        if (maximumLines > 0 && count == maximumLines) {
            // Text that ends exactly on the last allowed line is left whole; only a remainder
            // beyond it brings the ellipsis.
            const qsizetype end = line.textStart() + line.textLength();
            if (end < laidOut.size()) {
                QString rest = laidOut.mid(line.textStart());
                // Later paragraphs are joined with spaces, so the last line can run on past a line
                // break until its width is used up.
                rest.replace(QChar::LineSeparator, u' ');
                // The last line holds what fits of the rest, and always the ellipsis.
                QString last = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, lineWidth);
                if (!last.endsWith(QChar(0x2026)))
                    last.append(QChar(0x2026));
                shown = text.left(line.textStart()) + last;
            }
            break;
        }
    }
    layout.endLayout();
    // At least one line is reported, so an empty text still gets the height of a line.
    if (lines)
        *lines = std::max(1, count);
    return shown;
}

// Two lines at a line spacing of 13, without margins, give 2 * 13 + 3 = 29.
int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    int lines = 1;
    shownText(m_fullText, font(), width - margins.left() - margins.right(), m_maximumLines, &lines);
    const QFontMetrics metrics(font());
    // The label draws through a text document, whose lines can be a point or two taller than the
    // font's line spacing: a little room keeps the last line's descenders.
    return lines * metrics.lineSpacing() + 3 + margins.top() + margins.bottom();
}

QSize LineLimitedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Only the first paragraph sets the natural width. A longer one is capped at 420 and wraps,
    // and the height is then worked out for that width.
    const int natural = metrics.horizontalAdvance(m_fullText.section(u'\n', 0, 0)) + contentsMargins().left() +
                        contentsMargins().right() + 2;
    const int width = std::min(natural, 420);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 4, QFontMetrics(font()).lineSpacing()};
}

void LineLimitedLabel::relayout()
{
    const QMargins margins = contentsMargins();
    const int width = QLabel::width() - margins.left() - margins.right();
    // Without a usable width the full text is set uncut; the next resize shortens it.
    setText(width > 0 ? shownText(m_fullText, font(), width, m_maximumLines) : m_fullText);
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void LineLimitedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Another font changes where the lines wrap, so the cut is worked out again.
    if (event->type() == QEvent::FontChange)
        relayout();
}
