#include "rendering/MarkdownRenderer.h"

#include "rendering/BoundedCache.h"
#include "rendering/TextCharacters.h"

#include <QtCore/QHash>

#include <vector>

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

// The blocks of single segments, text segments keyed by their text and code segments by their
// info string and text. A streamed reply grows at its end, so from one update to the next every
// segment but the last is the same text: only the last is parsed again.
BoundedCache<QString, BlocksBox>& textSegmentCache()
{
    static BoundedCache<QString, BlocksBox> cache(cacheCountLimit, cacheCostLimit / 4);
    return cache;
}

BoundedCache<QString, BlocksBox>& codeSegmentCache()
{
    static BoundedCache<QString, BlocksBox> cache(cacheCountLimit, cacheCostLimit / 4);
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

QList<ScannedSegment> scanFences(QStringView text, qsizetype from, FenceState state)
{
    // Pending lines are kept as views into the text and joined with line feeds once their
    // segment ends, so each segment's text is allocated once at its final size.
    QList<ScannedSegment> segments;
    QList<QStringView> textLines;
    QList<QStringView> codeLines;
    std::optional<QString> language = std::move(state.language);
    bool insideCode = state.insideCode;
    // Where the pending text lies in `text` (see ScannedSegment), and where the code's lines start.
    qsizetype textOrigin = from;
    qsizetype textLeading = 0;
    std::optional<qsizetype> textTrailing;
    qsizetype codeOrigin = from;

    const auto joinedSize = [](const QList<QStringView>& lines) {
        qsizetype size = lines.isEmpty() ? 0 : lines.size() - 1;
        for (const QStringView line : lines)
            size += line.size();
        return size;
    };
    const auto joined = [&](QList<QStringView>& lines) {
        QString made;
        made.reserve(joinedSize(lines));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                made.append(u'\n');
            made.append(lines[i]);
        }
        lines.clear();
        return made;
    };
    const auto emitText = [&] {
        QString made = joined(textLines);
        const qsizetype size = made.size();
        segments.append(ScannedSegment{Segment::textSegment(std::move(made)), textOrigin, textLeading,
                                       textTrailing.value_or(size + 1)});
        textLeading = 0;
        textTrailing.reset();
    };
    const auto emitCode = [&] {
        segments.append(ScannedSegment{Segment::codeSegment(joined(codeLines), language), codeOrigin, 0, 0});
    };

    qsizetype lineStart = from;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = text.sliced(lineStart, lineEnd - lineStart);
        const QStringView trimmed = trimmedHorizontal(line);
        // Most lines hold no backtick at all: a search for one character rules them out fast.
        const qsizetype marker = trimmed.contains(u'`') ? trimmed.indexOf(fenceMarker) : -1;
        if (marker < 0) {
            if (insideCode) {
                codeLines.append(line);
            } else {
                if (textLines.isEmpty())
                    textOrigin = lineStart;
                textLines.append(line);
            }
        } else {
            const QStringView before = trimmedHorizontal(trimmed.first(marker));
            const QStringView after = trimmedHorizontal(trimmed.sliced(marker + fenceMarker.size()));
            if (!insideCode) {
                if (!before.isEmpty()) {
                    if (textLines.isEmpty())
                        textOrigin = lineStart;
                    textTrailing = textLines.isEmpty() ? 0 : joinedSize(textLines) + 1;
                    textLines.append(before);
                }
                if (!textLines.isEmpty())
                    emitText();
                language = after.isEmpty() ? std::nullopt : std::optional<QString>(after.toString());
                insideCode = true;
                codeOrigin = lineEnd + 1;
            } else {
                if (!before.isEmpty())
                    codeLines.append(before);
                emitCode();
                if (!after.isEmpty()) {
                    // The rest of the fence's line leads the text; the lines after it are the text's own.
                    textLines.append(after);
                    textLeading = after.size() + 1;
                    textOrigin = lineEnd + 1;
                }
                insideCode = false;
            }
        }
        lineStart = lineEnd + 1;
    }

    if (!codeLines.isEmpty())
        emitCode();
    else if (!textLines.isEmpty())
        emitText();
    return segments;
}

QList<Segment> splitAtFences(QStringView text)
{
    QList<Segment> segments;
    for (ScannedSegment& scanned : scanFences(text))
        segments.append(std::move(scanned.segment));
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

// Segments are parsed each on its own.
QList<Block> parseSegment(const Segment& segment)
{
    if (segment.kind == Segment::Kind::text)
        return parseTextBlocks(segment.text);
    const QStringView body = trimmedLineBreaks(segment.text);
    if (body.isEmpty())
        return {};
    if (std::optional<Block> card = parseCard(segment.language, body))
        return {std::move(*card)};
    if (std::optional<Block> table = parseFencedTable(body, segment.language))
        return {std::move(*table)};
    return {Code{body.toString(), segment.language}};
}

namespace {

// The blocks of a segment from its cache, parsing it when it is not there.
std::shared_ptr<const BlocksBox> segmentBlocks(const Segment& segment)
{
    const bool code = segment.kind == Segment::Kind::code;
    BoundedCache<QString, BlocksBox>& cache = code ? codeSegmentCache() : textSegmentCache();
    // A code segment's blocks depend on its info string too (a card, a table or code). The info
    // string is one line, so a line feed keeps it apart from the body.
    const QString key = code ? segment.language.value_or(QString()) + u'\n' + segment.text : segment.text;
    if (std::shared_ptr<const BlocksBox> known = cache.find(key))
        return known;
    auto made = std::make_shared<const BlocksBox>(BlocksBox{parseSegment(segment)});
    cache.insert(key, made, 2 * key.size() + 64);
    return made;
}

}  // namespace

QList<Block> parse(QStringView text)
{
    QList<Block> result;
    for (const Segment& segment : splitAtFences(text))
        result.append(parseSegment(segment));
    return result;
}

QList<Block> blocks(const QString& text)
{
    BoundedCache<QString, BlocksBox>& cache = blockCache();
    if (const std::shared_ptr<const BlocksBox> box = cache.find(text))
        return box->blocks;
    // A new text: its segments come from the segment caches where they were seen before.
    std::vector<std::shared_ptr<const BlocksBox>> parts;
    qsizetype count = 0;
    for (const Segment& segment : splitAtFences(text)) {
        if (segment.kind == Segment::Kind::text) {
            // Text is cached piece by piece, so that only a growing reply's last piece is parsed.
            for (const QStringView piece : splitAtBlockStarts(segment.text)) {
                parts.push_back(segmentBlocks(Segment::textSegment(piece.toString())));
                count += parts.back()->blocks.size();
            }
            continue;
        }
        parts.push_back(segmentBlocks(segment));
        count += parts.back()->blocks.size();
    }
    QList<Block> parsed;
    parsed.reserve(count);
    for (const std::shared_ptr<const BlocksBox>& part : parts)
        parsed.append(part->blocks);
    auto box = std::make_shared<const BlocksBox>(BlocksBox{std::move(parsed)});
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
    textSegmentCache().clear();
    codeSegmentCache().clear();
}

}  // namespace MarkdownRenderer
