#include "rendering/MarkdownRenderer.h"

#include "rendering/BoundedCache.h"
#include "rendering/TextCharacters.h"

#include <QtCore/QHash>

using namespace TextCharacters;

namespace MarkdownRenderer {

namespace {

// The cost ceiling of the block cache, in characters of the reply texts it is keyed by (each
// entry's blocks are about as large again). A streamed 100 KB reply leaves 400 prefixes of up to
// 100 KB each; this keeps the cache near 64 MB at worst instead of several hundred.
constexpr qsizetype cacheCostLimit = 32 * 1024 * 1024;

BoundedCache<QString, BlocksBox>& blockCache()
{
    static BoundedCache<QString, BlocksBox> cache(cacheCountLimit, cacheCostLimit);
    return cache;
}

const QString fenceMarker = QStringLiteral("```");

QString hashText(const QString& text)
{
    // Fixed seed: the same characters give the same id for the life of the process.
    return QString::number(qint64(qHash(text, size_t(0))));
}

QString hashOrZero(const std::optional<QString>& text)
{
    return text ? hashText(*text) : QStringLiteral("0");
}

template <typename List, typename Field>
QString firstHash(const List& list, Field field)
{
    return list.isEmpty() ? QStringLiteral("0") : hashText(field(list.first()));
}

}  // namespace

QString Block::id() const
{
    const auto count = [](qsizetype n) { return QString::number(n); };
    switch (kind()) {
    case Kind::paragraph:
        return QStringLiteral("p:") + hashText(as<Paragraph>()->text.text());
    case Kind::heading: {
        const Heading& heading = *as<Heading>();
        return QStringLiteral("h") + QString::number(heading.level) + u':' + hashText(heading.text.text());
    }
    case Kind::bulletList: {
        const auto& items = as<BulletList>()->items;
        return QStringLiteral("ul:") + count(items.size()) + u':'
            + firstHash(items, [](const AttributedString& item) { return item.text(); });
    }
    case Kind::numberedList: {
        const auto& items = as<NumberedList>()->items;
        return QStringLiteral("ol:") + count(items.size()) + u':'
            + firstHash(items, [](const AttributedString& item) { return item.text(); });
    }
    case Kind::quote:
        return QStringLiteral("q:") + hashText(as<Quote>()->text.text());
    case Kind::code: {
        const Code& code = *as<Code>();
        return QStringLiteral("c:") + code.language.value_or(QString()) + u':' + hashText(code.code);
    }
    case Kind::table: {
        const Table& table = *as<Table>();
        QStringList headers;
        for (const AttributedString& header : table.headers)
            headers.append(header.text());
        return QStringLiteral("t:") + hashText(headers.join(u'|')) + u':' + count(table.rows.size());
    }
    case Kind::stats: {
        const auto& stats = as<StatsCard>()->stats;
        return QStringLiteral("s:") + count(stats.size()) + u':' + firstHash(stats, [](const Stat& s) { return s.value; });
    }
    case Kind::facts: {
        const auto& facts = as<FactsCard>()->facts;
        return QStringLiteral("f:") + count(facts.size()) + u':' + firstHash(facts, [](const Fact& f) { return f.label; });
    }
    case Kind::comparison: {
        const Comparison& comparison = as<ComparisonCard>()->comparison;
        return QStringLiteral("cmp:") + count(comparison.rows.size()) + u':'
            + firstHash(comparison.titles, [](const QString& title) { return title; });
    }
    case Kind::timeline: {
        const auto& entries = as<TimelineCard>()->entries;
        return QStringLiteral("tl:") + count(entries.size()) + u':'
            + firstHash(entries, [](const TimelineEntry& e) { return e.marker; });
    }
    case Kind::chart: {
        const auto& points = as<ChartCard>()->chart.points;
        return QStringLiteral("ch:") + count(points.size()) + u':'
            + firstHash(points, [](const ChartPoint& p) { return p.label; });
    }
    case Kind::market: {
        const auto& quotes = as<MarketCard>()->quotes;
        return QStringLiteral("mk:") + count(quotes.size()) + u':'
            + firstHash(quotes, [](const MarketQuote& q) { return q.name; });
    }
    case Kind::weather: {
        const WeatherInfo& info = as<WeatherCard>()->info;
        return QStringLiteral("wx:") + hashOrZero(info.location) + u':' + hashOrZero(info.high);
    }
    case Kind::divider:
        return QStringLiteral("hr");
    }
    return {};
}

QString toRaw(Block::Kind kind)
{
    static const char* const names[] = {"paragraph", "heading", "bulletList", "numberedList", "quote", "code",
        "table", "stats", "facts", "comparison", "timeline", "chart", "market", "weather", "divider"};
    return QString::fromLatin1(names[int(kind)]);
}

QList<Segment> splitAtFences(QStringView text)
{
    // Pending lines are gathered joined with line feeds as they come; `...Lines` counts them.
    QList<Segment> segments;
    QString textLines;
    QString codeLines;
    qsizetype textLineCount = 0;
    qsizetype codeLineCount = 0;
    std::optional<QString> language;
    bool insideCode = false;

    const auto add = [](QString& lines, qsizetype& count, QStringView line) {
        if (count++ > 0)
            lines.append(u'\n');
        lines.append(line);
    };
    const auto emitText = [&] {
        segments.append(Segment::textSegment(std::move(textLines)));
        textLines = QString();
        textLineCount = 0;
    };

    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = text.sliced(lineStart, lineEnd - lineStart);
        const QStringView trimmed = trimmedHorizontal(line);
        const qsizetype marker = trimmed.indexOf(fenceMarker);
        if (marker < 0) {
            if (insideCode)
                add(codeLines, codeLineCount, line);
            else
                add(textLines, textLineCount, line);
        } else {
            const QStringView before = trimmedHorizontal(trimmed.first(marker));
            const QStringView after = trimmedHorizontal(trimmed.sliced(marker + fenceMarker.size()));
            if (!insideCode) {
                if (!before.isEmpty())
                    add(textLines, textLineCount, before);
                if (textLineCount > 0)
                    emitText();
                language = after.isEmpty() ? std::nullopt : std::optional<QString>(after.toString());
                insideCode = true;
            } else {
                if (!before.isEmpty())
                    add(codeLines, codeLineCount, before);
                segments.append(Segment::codeSegment(std::move(codeLines), language));
                codeLines = QString();
                codeLineCount = 0;
                if (!after.isEmpty())
                    add(textLines, textLineCount, after);
                insideCode = false;
            }
        }
        lineStart = lineEnd + 1;
    }

    if (codeLineCount > 0)
        segments.append(Segment::codeSegment(std::move(codeLines), language));
    else if (textLineCount > 0)
        emitText();
    return segments;
}

namespace {

QStringView trimmedLineBreaks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text[begin].unicode()))
        ++begin;
    while (end > begin && isLineBreak(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

}  // namespace

QList<Block> parse(QStringView text)
{
    QList<Block> result;
    for (const Segment& segment : splitAtFences(text)) {
        if (segment.kind == Segment::Kind::text) {
            result.append(parseTextBlocks(segment.text));
            continue;
        }
        const QStringView body = trimmedLineBreaks(segment.text);
        if (body.isEmpty())
            continue;
        if (std::optional<Block> card = parseCard(segment.language, body))
            result.append(std::move(*card));
        else if (std::optional<Block> table = parseFencedTable(body, segment.language))
            result.append(std::move(*table));
        else
            result.append(Code{body.toString(), segment.language});
    }
    return result;
}

QList<Block> blocks(const QString& text)
{
    BoundedCache<QString, BlocksBox>& cache = blockCache();
    if (const std::shared_ptr<const BlocksBox> box = cache.find(text))
        return box->blocks;
    auto box = std::make_shared<const BlocksBox>(BlocksBox{parse(text)});
    QList<Block> result = box->blocks;
    // The key and the blocks are each about as large as the text.
    cache.insert(text, std::move(box), 2 * text.size() + 64);
    return result;
}

qsizetype cachedEntryCount()
{
    return blockCache().count();
}

void clearCache()
{
    blockCache().clear();
}

}  // namespace MarkdownRenderer
