/*
 * Turns parsed blocks and attributed text into plain strings, so that a test can compare a whole
 * parse with a few literals. The single-block describe picks a form from the block's kind and
 * passes inline text to markup, or to joined for list items and table rows; the list overload
 * gives one string per block, in order. Separators inside a text are not escaped, so a cell
 * holding " | " reads like two cells. The PrintTo overloads stand in the namespace of the Qt
 * types, because GoogleTest finds them by argument-dependent lookup.
 */
#pragma once

#include "rendering/MarkdownRenderer.h"

#include <QtCore/QStringList>

#include <ostream>

// Compact texts for blocks and attributed text, so that tables of cases read as what a reader of
// the reply would see. Attributed runs are written <em,strong>text</>; a link as <link=URL>.
namespace RenderingTest {

// Needs runs sorted by start and free of overlap, since a run starting before the end of the one
// before it would give sliced a negative length. For the text "Bold head" with a strong run at 0
// of length 4 the result is "<strong>Bold</> head".
inline QString markup(const AttributedString& text)
{
    QString out;
    qsizetype at = 0;
    for (const AttributedString::Run& run : text.runs()) {
        out += text.text().sliced(at, run.start - at);
        QStringList tags;
        const AttributedString::Attributes& a = run.attributes;
        if (a.emphasis)
            tags << QStringLiteral("em");
        if (a.strong)
            tags << QStringLiteral("strong");
        if (a.code)
            tags << QStringLiteral("code");
        if (a.strikethrough)
            tags << QStringLiteral("del");
        if (!a.link.isEmpty())
            tags << QStringLiteral("link=") + a.link.toString();
        if (a.color != AttributedString::TextColor::none)
            tags << toRaw(a.color);
        // A run with none of the attributes above still gets its brackets, as "<>text</>", so a
        // stray run shows up in a comparison.
        out += u'<' + tags.join(u',') + u'>' + text.text().sliced(run.start, run.length) + QStringLiteral("</>");
        at = run.start + run.length;
    }
    return out + text.text().sliced(at);
}

// Empty items keep their separators: the cells "1", "" and "" give "1 |  | ". An empty list and a
// list of one empty text both give an empty string.
inline QString joined(const QList<AttributedString>& items, const QString& separator = QStringLiteral(" | "))
{
    QStringList parts;
    for (const AttributedString& item : items)
        parts << markup(item);
    return parts.join(separator);
}

// A dash marks a missing value, which keeps it apart from one that is present but empty.
inline QString optionalText(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("-");
}

// The result of as is dereferenced unchecked, so a case must ask for the very type its kind stands
// for.
inline QString describe(const MarkdownRenderer::Block& block)
{
    using namespace MarkdownRenderer;
    switch (block.kind()) {
    case Block::Kind::paragraph:
        return QStringLiteral("p: ") + markup(block.as<Paragraph>()->text);
    case Block::Kind::heading:
        // The text is appended after arg has run, so a "%1" written in a heading is not taken for
        // a placeholder.
        return QStringLiteral("h%1: ").arg(block.as<Heading>()->level) + markup(block.as<Heading>()->text);
    case Block::Kind::bulletList:
        return QStringLiteral("ul: ") + joined(block.as<BulletList>()->items);
    case Block::Kind::numberedList:
        return QStringLiteral("ol: ") + joined(block.as<NumberedList>()->items);
    case Block::Kind::quote:
        return QStringLiteral("q: ") + markup(block.as<Quote>()->text);
    case Block::Kind::code: {
        const Code& code = *block.as<Code>();
        return (code.language ? QStringLiteral("code(%1): ").arg(*code.language) : QStringLiteral("code: ")) + code.code;
    }
    case Block::Kind::table: {
        const Table& table = *block.as<Table>();
        QStringList rows{joined(table.headers)};
        for (const auto& row : table.rows)
            rows << joined(row);
        return QStringLiteral("table: ") + rows.join(QStringLiteral(" / "));
    }
    case Block::Kind::stats: {
        QStringList parts;
        for (const Stat& s : block.as<StatsCard>()->stats)
            parts << s.value + u'=' + s.label + (s.delta ? u'(' + *s.delta + u')' : QString());
        return QStringLiteral("stats: ") + parts.join(QStringLiteral("; "));
    }
    case Block::Kind::facts: {
        QStringList parts;
        for (const Fact& f : block.as<FactsCard>()->facts)
            parts << f.label + u'=' + f.value;
        return QStringLiteral("facts: ") + parts.join(QStringLiteral("; "));
    }
    case Block::Kind::comparison: {
        const Comparison& c = block.as<ComparisonCard>()->comparison;
        QStringList rows{c.titles.join(u',')};
        for (const QStringList& row : c.rows)
            rows << row.join(u',');
        return QStringLiteral("compare: ") + rows.join(QStringLiteral(" / "));
    }
    case Block::Kind::timeline: {
        QStringList parts;
        for (const TimelineEntry& e : block.as<TimelineCard>()->entries)
            parts << e.marker + u'=' + e.text;
        return QStringLiteral("timeline: ") + parts.join(QStringLiteral("; "));
    }
    case Block::Kind::chart: {
        const ChartSpec& parsed = block.as<ChartCard>()->chart;
        QStringList parts;
        // Twelve significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
        for (const ChartPoint& p : parsed.points)
            parts << p.label + u'=' + QString::number(p.value, 'g', 12) + u'[' + p.display + u']';
        // One arg call with three values fills the places in a single pass, so a title that
        // contains "%1" stays as written.
        return QStringLiteral("chart(%1%2%3): ")
                   .arg(toRaw(parsed.kind), parsed.logScale ? QStringLiteral(",log") : QString(),
                       parsed.title ? u',' + *parsed.title : QString())
            + parts.join(QStringLiteral("; "));
    }
    case Block::Kind::market: {
        QStringList parts;
        for (const MarketQuote& q : block.as<MarketCard>()->quotes)
            parts << q.name + u'=' + q.value + (q.change ? u'(' + *q.change + u')' : QString());
        return QStringLiteral("market: ") + parts.join(QStringLiteral("; "));
    }
    case Block::Kind::weather: {
        const WeatherInfo& w = block.as<WeatherCard>()->info;
        QStringList details;
        for (const Fact& f : w.details)
            details << f.label + u'=' + f.value;
        return QStringLiteral("weather: %1/%2/%3/%4 [%5]")
            .arg(optionalText(w.location), optionalText(w.condition), optionalText(w.high), optionalText(w.low),
                details.join(QStringLiteral("; ")));
    }
    case Block::Kind::divider:
        return QStringLiteral("hr");
    }
    return {};
}

inline QStringList describe(const QList<MarkdownRenderer::Block>& blocks)
{
    QStringList out;
    for (const MarkdownRenderer::Block& block : blocks)
        out << describe(block);
    return out;
}

}  // namespace RenderingTest

// Readable failure messages for the Qt types in assertions.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
// One item per line, so that two lists of blocks can be compared by eye in a failure message.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << "[\n";
    for (const QString& item : list)
        *out << "  \"" << item.toStdString() << "\"\n";
    *out << ']';
}
QT_END_NAMESPACE
