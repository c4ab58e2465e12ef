/*
 * Builds styled text as one string plus an ordered list of runs, and turns those runs into Qt
 * formats for drawing. Everything is added at the end through the append overloads, which is what
 * keeps the runs sorted, non-empty and merged; the lookups rely on that order. Colours stay
 * symbolic in the runs until a style with its light or dark appearance is applied.
 */
#include "rendering/AttributedString.h"

#include <QtGui/QTextCharFormat>

// Decides whether append stores a run at all, so a new attribute must be tested here too, or text
// carrying only that attribute would lose it.
bool AttributedString::Attributes::isPlain() const
{
    return !emphasis && !strong && !code && !strikethrough && link.isEmpty() && color == TextColor::none;
}

AttributedString::AttributedString(QString plain) : m_text(std::move(plain)) {}

void AttributedString::append(QStringView text)
{
    m_text.append(text);
}

void AttributedString::append(QStringView text, const Attributes& attributes)
{
    if (text.isEmpty())
        return;
    const qsizetype start = m_text.size();
    m_text.append(text);
    if (attributes.isPlain())
        return;
    // Text that directly continues the last run with equal attributes lengthens it: after a strong
    // "ab" (start 0, length 2), a strong "c" starts at 2 = 0 + 2, so the run grows to length 3.
    // Plain text in between breaks the match.
    if (!m_runs.isEmpty()) {
        Run& last = m_runs.last();
        if (last.start + last.length == start && last.attributes == attributes) {
            last.length += text.size();
            return;
        }
    }
    m_runs.append(Run{start, text.size(), attributes});
}

// Replays the other text piece by piece, so that runs are shifted to their new place and can merge
// at the seam. With 7 characters and one run at 3 of length 2, it appends 0 to 3 plain, 3 to 5
// with attributes, and 5 to 7 plain.
void AttributedString::append(const AttributedString& other)
{
    qsizetype at = 0;
    for (const Run& run : other.m_runs) {
        append(QStringView(other.m_text).sliced(at, run.start - at));
        append(QStringView(other.m_text).sliced(run.start, run.length), run.attributes);
        at = run.start + run.length;
    }
    append(QStringView(other.m_text).sliced(at));
}

AttributedString::Attributes AttributedString::attributesAt(qsizetype index) const
{
    for (const Run& run : m_runs) {
        // Runs are sorted, so an index before this one lies in a plain gap and no later run can
        // hold it.
        if (index < run.start)
            break;
        if (index < run.start + run.length)
            return run.attributes;
    }
    return {};
}

QColor AttributedString::systemColor(TextColor color, bool darkAppearance)
{
    switch (color) {
    case TextColor::none:
        return {};
    case TextColor::secondaryLabel:
        return darkAppearance ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
    case TextColor::systemRed:
        return darkAppearance ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case TextColor::systemPink:
        return darkAppearance ? QColor(255, 55, 95) : QColor(255, 45, 85);
    case TextColor::systemOrange:
        return darkAppearance ? QColor(255, 159, 10) : QColor(255, 149, 0);
    }
    return {};
}

// Sets only the properties an attribute asks for; the rest stay unset in the format.
QTextCharFormat AttributedString::charFormat(const Attributes& attributes, const Style& style)
{
    QTextCharFormat format;
    if (attributes.emphasis)
        format.setFontItalic(true);
    if (attributes.strong)
        format.setFontWeight(QFont::Bold);
    if (attributes.code) {
        format.setFontFamilies(style.codeFont.families());
        format.setFontFixedPitch(true);
    }
    if (attributes.strikethrough)
        format.setFontStrikeOut(true);
    if (!attributes.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link.toString(QUrl::FullyEncoded));
        format.setFontUnderline(true);
        if (style.linkColor.isValid())
            format.setForeground(style.linkColor);
    }
    // Comes after the link so that an explicit text colour replaces the link colour.
    if (attributes.color != TextColor::none)
        format.setForeground(systemColor(attributes.color, style.darkAppearance));
    return format;
}

QList<QTextLayout::FormatRange> AttributedString::formatRanges(const Style& style) const
{
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(m_runs.size());
    // Positions count UTF-16 code units of text(), so the layout must hold that same string.
    for (const Run& run : m_runs)
        ranges.append(QTextLayout::FormatRange{int(run.start), int(run.length), charFormat(run.attributes, style)});
    return ranges;
}

QString toRaw(AttributedString::TextColor color)
{
    switch (color) {
    case AttributedString::TextColor::none:
        return QStringLiteral("none");
    case AttributedString::TextColor::secondaryLabel:
        return QStringLiteral("secondaryLabel");
    case AttributedString::TextColor::systemRed:
        return QStringLiteral("systemRed");
    case AttributedString::TextColor::systemPink:
        return QStringLiteral("systemPink");
    case AttributedString::TextColor::systemOrange:
        return QStringLiteral("systemOrange");
    }
    return {};
}
