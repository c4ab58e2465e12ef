#pragma once

#include "rendering/AttributedString.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Turns the Markdown text of an assistant reply into blocks: paragraphs, headings, lists, quotes,
// code, tables, dividers and the answer cards written as fenced blocks. Reading model output
// never fails: text that matches no rule is paragraph text, and a fence that reads as no card
// becomes a table or code. Pure functions plus one process-wide cache.
namespace MarkdownRenderer {

// ---- Card records ----

struct Stat {
    QString value;  // the figure as written, e.g. "$32M"
    QString label;
    std::optional<QString> delta;  // the change as written, e.g. "+12%"
    bool operator==(const Stat&) const = default;
};

struct Fact {
    QString label;
    QString value;
    bool operator==(const Fact&) const = default;
};

struct Comparison {
    QStringList titles;        // 2 to 4 options
    QList<QStringList> rows;   // each: the row label, then one cell per option
    bool operator==(const Comparison&) const = default;
};

struct TimelineEntry {
    QString marker;  // a date, year or other point in time, as written
    QString text;
    bool operator==(const TimelineEntry&) const = default;
};

struct ChartPoint {
    QString label;    // the category or x value, as written
    double value = 0; // the number read from the value text
    QString display;  // the value text as written, e.g. "$60,123"
    bool operator==(const ChartPoint&) const = default;
};

struct ChartSpec {
    enum class Kind { bar, line };

    Kind kind = Kind::bar;
    std::optional<QString> title;
    bool logScale = false;  // a log scale was asked for
    QList<ChartPoint> points;

    // Logarithmic when asked for, or for a line chart of positive values whose largest is at
    // least 50 times its smallest.
    static bool usesLogScale(Kind kind, bool logScale, const QList<ChartPoint>& points);
    bool usesLogScale() const { return usesLogScale(kind, logScale, points); }
    bool operator==(const ChartSpec&) const = default;
};

QString toRaw(ChartSpec::Kind kind);
// "bar" or "line"; nothing for any other text.
std::optional<ChartSpec::Kind> chartKindFromRaw(const QString& raw);

struct MarketQuote {
    QString name;
    QString value;                  // the price as written
    std::optional<QString> change;  // the change as written, e.g. "-0.32%"
    bool operator==(const MarketQuote&) const = default;
};

struct WeatherInfo {
    std::optional<QString> location;
    std::optional<QString> condition;
    std::optional<QString> high;
    std::optional<QString> low;
    QList<Fact> details;
    bool operator==(const WeatherInfo&) const = default;
};

// ---- Blocks ----

struct Paragraph {
    AttributedString text;
    bool operator==(const Paragraph&) const = default;
};
struct Heading {
    int level = 1;  // 1 to 4
    AttributedString text;
    bool operator==(const Heading&) const = default;
};
struct BulletList {
    QList<AttributedString> items;
    bool operator==(const BulletList&) const = default;
};
struct NumberedList {
    QList<AttributedString> items;
    bool operator==(const NumberedList&) const = default;
};
struct Quote {
    AttributedString text;
    bool operator==(const Quote&) const = default;
};
struct Code {
    QString code;
    std::optional<QString> language;  // the fence's info string, trimmed
    bool operator==(const Code&) const = default;
};
struct Table {
    QList<AttributedString> headers;
    QList<QList<AttributedString>> rows;  // every row exactly as wide as `headers`
    bool operator==(const Table&) const = default;
};
struct StatsCard {
    QList<Stat> stats;
    bool operator==(const StatsCard&) const = default;
};
struct FactsCard {
    QList<Fact> facts;
    bool operator==(const FactsCard&) const = default;
};
struct ComparisonCard {
    Comparison comparison;
    bool operator==(const ComparisonCard&) const = default;
};
struct TimelineCard {
    QList<TimelineEntry> entries;
    bool operator==(const TimelineCard&) const = default;
};
struct ChartCard {
    ChartSpec chart;
    bool operator==(const ChartCard&) const = default;
};
struct MarketCard {
    QList<MarketQuote> quotes;
    bool operator==(const MarketCard&) const = default;
};
struct WeatherCard {
    WeatherInfo info;
    bool operator==(const WeatherCard&) const = default;
};
struct Divider {
    bool operator==(const Divider&) const = default;
};

// One block of a rendered reply: fifteen cases, in this order.
class Block {
public:
    enum class Kind {
        paragraph, heading, bulletList, numberedList, quote, code, table,
        stats, facts, comparison, timeline, chart, market, weather, divider
    };
    using Payload = std::variant<Paragraph, Heading, BulletList, NumberedList, Quote, Code, Table, StatsCard,
        FactsCard, ComparisonCard, TimelineCard, ChartCard, MarketCard, WeatherCard, Divider>;

    template <typename Case>
        requires std::is_constructible_v<Payload, Case&&>
    Block(Case&& payload) : m_payload(std::forward<Case>(payload)) {}  // a block is its payload

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload& payload() const { return m_payload; }
    template <typename T>
    const T* as() const { return std::get_if<T>(&m_payload); }

    // An identifier computed from the content (see MarkdownRenderer.cpp); two blocks may share one.
    QString id() const;

    bool operator==(const Block&) const = default;

private:
    Payload m_payload;
};

QString toRaw(Block::Kind kind);

// ---- Segments ----

// A reply split at its code fences.
struct Segment {
    enum class Kind { text, code };

    Kind kind = Kind::text;
    QString text;                     // text lines, or the lines between two fences
    std::optional<QString> language;  // code only: the opening fence's info string, trimmed

    static Segment textSegment(QString text) { return Segment{Kind::text, std::move(text), std::nullopt}; }
    static Segment codeSegment(QString code, std::optional<QString> language)
    {
        return Segment{Kind::code, std::move(code), std::move(language)};
    }
    bool operator==(const Segment&) const = default;
};

// Where the fence scan stands at the start of a line: inside code or not, and the info string of
// the fence that opened the code.
struct FenceState {
    bool insideCode = false;
    std::optional<QString> language;
};

// A segment of a fence scan and where its text lies in the scanned text. A code segment's lines
// start at `origin`, the line after its opening fence. A text segment may begin with the rest of
// a closing fence's line (`leading` characters with their line feed) and end with the part of an
// opening fence's line before the marker (from `trailing` on; the text's size + 1 when not): the
// characters between are the scanned text's from `origin` on, character for character.
struct ScannedSegment {
    Segment segment;
    qsizetype origin = 0;
    qsizetype leading = 0;
    qsizetype trailing = 0;
};

// What the cache keeps per text.
struct BlocksBox {
    const QList<Block> blocks;
};

// ---- Entry points ----

// The blocks of one reply text, from the process-wide cache when the same text was parsed before.
// Safe to call from any thread.
QList<Block> blocks(const QString& text);
// The uncached pipeline: fences first, then text blocks, cards, fenced tables or code.
QList<Block> parse(QStringView text);
// The reply split at code fences ("```" anywhere in a line; the first one of a line counts).
QList<Segment> splitAtFences(QStringView text);
// splitAtFences from the line that starts at `from`, where the scan stands in `state` with no line
// gathered yet (the start of the text, or a line that a segment's `origin` names with the state
// there), with where each segment lies in `text`.
QList<ScannedSegment> scanFences(QStringView text, qsizetype from = 0, FenceState state = {});
// The blocks of one segment as `parse` makes them.
QList<Block> parseSegment(const Segment& segment);
// The line grammar of ordinary text.
QList<Block> parseTextBlocks(QStringView text);
// A text segment cut before every line that starts a block right after a blank line (a heading, a
// divider, a quote, a list item, or a table's header row with its separator row under it). The
// pieces parsed one by one give exactly the blocks of the whole, so a growing reply re-parses only
// its last piece. Pieces are views into `text`, joined by the line feeds between them.
QList<QStringView> splitAtBlockStarts(QStringView text);
// Inline Markdown of one piece of text into attributed text; only http and https links survive.
AttributedString inlineText(QStringView text);
// A fence body of "left | right" lines as a table; nothing for a fence labelled with a language.
std::optional<Block> parseFencedTable(QStringView body, const std::optional<QString>& info);

// The number of entries the process-wide cache holds now, and emptying it (for tests and
// benchmarks that need an uncached parse through `blocks`). A text the cache misses is parsed
// segment by segment (see splitAtFences, and splitAtBlockStarts for text), with the blocks of
// segments seen before taken from a second cache, so a streamed reply re-parses only its last
// segment; emptying forgets both.
qsizetype cachedEntryCount();
void clearCache();
// The count limit of the cache.
inline constexpr qsizetype cacheCountLimit = 400;

// ---- Answer cards ----

// The thirteen info words that name a card.
const QStringList& cardWords();
// "-" (hyphen-minus), "−" (U+2212) and "–" (U+2013): the signs of a falling change.
const QList<QChar>& minusSigns();

std::optional<Block> parseCard(const std::optional<QString>& info, QStringView body);
// The body's lines, each trimmed, the empty ones dropped.
QStringList cardLines(QStringView body);
// The first "|" or, failing that, the first ":" that leaves text on both sides.
std::optional<std::pair<QString, QString>> splitCardLine(QStringView line);
// At least one numeric character and fewer than 4 letters.
bool looksLikeValue(QStringView text);

std::optional<Stat> parseStatLine(QStringView line);
std::optional<QList<Stat>> parseStats(QStringView body);
std::optional<QList<Fact>> parseFacts(QStringView body);
std::optional<QStringList> parseComparisonRow(QStringView line, qsizetype cellCount);
std::optional<Comparison> parseComparison(QStringView body);
std::optional<QList<TimelineEntry>> parseTimeline(QStringView body);
std::optional<ChartSpec> parseChart(QStringView body);
std::optional<MarketQuote> parseMarketLine(QStringView line);
std::optional<QList<MarketQuote>> parseMarket(QStringView body);
std::optional<WeatherInfo> parseWeather(QStringView body);

// A market change is falling when its first character, after trimming, is one of `minusSigns`.
bool changeIsFalling(const QString& change);
// The change without its leading "+" or minus sign, trimmed; nothing for no change.
std::optional<QString> unsignedChange(const std::optional<QString>& change);
// "2024-03-05" as "3/5"; every other label unchanged.
QString displayDate(const QString& label);

}  // namespace MarkdownRenderer
