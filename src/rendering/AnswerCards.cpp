// The fenced answer-card format: which info words name a card, and the line grammar of each
// card's body.
#include "rendering/MarkdownRenderer.h"
#include "rendering/TextCharacters.h"

#include <charconv>
#include <cmath>
#include <limits>

using namespace TextCharacters;

namespace MarkdownRenderer {

namespace {

constexpr qsizetype maxStats = 4;
constexpr qsizetype maxChartPoints = 12;
constexpr qsizetype maxQuotes = 10;
constexpr qsizetype minComparisonTitles = 2;
constexpr qsizetype maxComparisonTitles = 4;

QList<QString> trimmedParts(QStringView line, QChar separator)
{
    QList<QString> parts;
    for (QStringView part : line.split(separator))
        parts.append(trimmedHorizontal(part).toString());
    return parts;
}

// Value first, label second; a line written label first is swapped.
Stat statFrom(const QString& first, const QString& second, std::optional<QString> delta)
{
    if (!looksLikeValue(first) && looksLikeValue(second))
        return Stat{second, first, std::move(delta)};
    return Stat{first, second, std::move(delta)};
}

// An optional "-", then digits with at most one ".", at least one digit in all.
std::optional<double> readDecimal(const QString& digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qsizetype i = digits.startsWith(u'-') ? 1 : 0;
    int points = 0;
    int figures = 0;
    for (; i < digits.size(); ++i) {
        if (digits[i] == u'.')
            ++points;
        else if (digits[i].isDigit())
            ++figures;
        else
            return std::nullopt;
    }
    if (points > 1 || figures == 0)
        return std::nullopt;
    const QByteArray latin = digits.toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond the range of a double: a whole part of hundreds of digits reads as an infinity,
        // a fraction of hundreds of zeros as zero, as the C conversion gives them.
        QString whole = digits.section(u'.', 0, 0);
        whole.remove(u'-');
        while (whole.startsWith(u'0'))
            whole.remove(0, 1);
        const double magnitude = whole.isEmpty() ? 0.0 : std::numeric_limits<double>::infinity();
        return digits.startsWith(u'-') ? -magnitude : magnitude;
    }
    if (error != std::errc() || end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

}  // namespace

const QStringList& cardWords()
{
    static const QStringList words{QStringLiteral("stat"), QStringLiteral("stats"), QStringLiteral("facts"),
        QStringLiteral("fact"), QStringLiteral("compare"), QStringLiteral("comparison"), QStringLiteral("timeline"),
        QStringLiteral("chart"), QStringLiteral("market"), QStringLiteral("markets"), QStringLiteral("tickers"),
        QStringLiteral("weather"), QStringLiteral("forecast")};
    return words;
}

const QList<QChar>& minusSigns()
{
    static const QList<QChar> signs{QChar(u'-'), QChar(0x2212), QChar(0x2013)};
    return signs;
}

QString toRaw(ChartSpec::Kind kind)
{
    return kind == ChartSpec::Kind::line ? QStringLiteral("line") : QStringLiteral("bar");
}

std::optional<ChartSpec::Kind> chartKindFromRaw(const QString& raw)
{
    if (raw == u"bar")
        return ChartSpec::Kind::bar;
    if (raw == u"line")
        return ChartSpec::Kind::line;
    return std::nullopt;
}

std::optional<Block> parseCard(const std::optional<QString>& info, QStringView body)
{
    if (!info)
        return std::nullopt;
    const QString word = info->toLower();
    if (word == u"stat" || word == u"stats") {
        if (auto stats = parseStats(body))
            return Block(StatsCard{*stats});
    } else if (word == u"fact" || word == u"facts") {
        if (auto facts = parseFacts(body))
            return Block(FactsCard{*facts});
    } else if (word == u"compare" || word == u"comparison") {
        if (auto comparison = parseComparison(body))
            return Block(ComparisonCard{*comparison});
    } else if (word == u"timeline") {
        if (auto entries = parseTimeline(body))
            return Block(TimelineCard{*entries});
    } else if (word == u"chart") {
        if (auto chart = parseChart(body))
            return Block(ChartCard{*chart});
    } else if (word == u"market" || word == u"markets" || word == u"tickers") {
        if (auto quotes = parseMarket(body))
            return Block(MarketCard{*quotes});
    } else if (word == u"weather" || word == u"forecast") {
        if (auto weather = parseWeather(body))
            return Block(WeatherCard{*weather});
    }
    return std::nullopt;
}

QStringList cardLines(QStringView body)
{
    QStringList lines;
    for (QStringView line : body.split(u'\n')) {
        const QStringView trimmed = trimmedHorizontal(line);
        if (!trimmed.isEmpty())
            lines.append(trimmed.toString());
    }
    return lines;
}

std::optional<std::pair<QString, QString>> splitCardLine(QStringView line)
{
    for (QChar separator : {QChar(u'|'), QChar(u':')}) {
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            continue;
        const QStringView left = trimmedHorizontal(line.first(at));
        const QStringView right = trimmedHorizontal(line.sliced(at + 1));
        if (!left.isEmpty() && !right.isEmpty())
            return std::make_pair(left.toString(), right.toString());
    }
    return std::nullopt;
}

bool looksLikeValue(QStringView text)
{
    bool numeric = false;
    int letters = 0;
    for (qsizetype i = 0; i < text.size(); i = nextCharacterEnd(text, i)) {
        const char32_t first = codePointAt(text, i);
        if (isNumeric(first))
            numeric = true;
        else if (isLetter(first))
            ++letters;
    }
    return numeric && letters < 4;
}

std::optional<Stat> parseStatLine(QStringView line)
{
    const QList<QString> parts = trimmedParts(line, u'|');
    if (parts.size() >= 3 && !parts[0].isEmpty() && !parts[1].isEmpty() && !parts[2].isEmpty())
        return statFrom(parts[0], parts[1], parts[2]);
    if (const auto pair = splitCardLine(line))
        return statFrom(pair->first, pair->second, std::nullopt);
    return std::nullopt;
}

std::optional<QList<Stat>> parseStats(QStringView body)
{
    QList<Stat> stats;
    for (const QString& line : cardLines(body)) {
        if (auto stat = parseStatLine(line))
            stats.append(std::move(*stat));
    }
    if (stats.isEmpty())
        return std::nullopt;
    const bool anyValue = std::any_of(stats.begin(), stats.end(), [](const Stat& s) { return looksLikeValue(s.value); });
    if (anyValue)
        stats.removeIf([](const Stat& s) { return !looksLikeValue(s.value); });
    if (stats.size() > maxStats)
        stats.resize(maxStats);
    return stats;
}

std::optional<QList<Fact>> parseFacts(QStringView body)
{
    QList<Fact> facts;
    for (const QString& line : cardLines(body)) {
        if (const auto pair = splitCardLine(line))
            facts.append(Fact{pair->first, pair->second});
    }
    if (facts.isEmpty())
        return std::nullopt;
    return facts;
}

std::optional<QStringList> parseComparisonRow(QStringView line, qsizetype cellCount)
{
    QStringList cells = trimmedParts(line, u'|');
    if (cells.size() < 2)
        return std::nullopt;
    cells.resize(cellCount);
    return cells;
}

std::optional<Comparison> parseComparison(QStringView body)
{
    const QStringList lines = cardLines(body);
    if (lines.size() < 2)
        return std::nullopt;
    Comparison comparison;
    for (const QString& title : trimmedParts(lines.first(), u'|')) {
        if (!title.isEmpty())
            comparison.titles.append(title);
    }
    if (comparison.titles.size() < minComparisonTitles || comparison.titles.size() > maxComparisonTitles)
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (auto row = parseComparisonRow(lines[i], comparison.titles.size() + 1))
            comparison.rows.append(std::move(*row));
    }
    if (comparison.rows.isEmpty())
        return std::nullopt;
    return comparison;
}

std::optional<QList<TimelineEntry>> parseTimeline(QStringView body)
{
    QList<TimelineEntry> entries;
    for (const QString& line : cardLines(body)) {
        if (const auto pair = splitCardLine(line))
            entries.append(TimelineEntry{pair->first, pair->second});
    }
    if (entries.size() < 2)
        return std::nullopt;
    return entries;
}

std::optional<ChartSpec> parseChart(QStringView body)
{
    ChartSpec chart;
    for (const QString& line : cardLines(body)) {
        const auto pair = splitCardLine(line);
        if (!pair)
            continue;
        const QString key = pair->first.toLower();
        if (key == u"type") {
            chart.kind = pair->second.toLower() == u"line" ? ChartSpec::Kind::line : ChartSpec::Kind::bar;
        } else if (key == u"title") {
            chart.title = pair->second;
        } else if (key == u"scale") {
            chart.logScale = pair->second.toLower() == u"log";
        } else {
            // The characters among "0123456789.-", in order (a digit carrying a combining mark
            // is another character).
            const QString& written = pair->second;
            QString digits;
            for (qsizetype i = 0, end = 0; i < written.size(); i = end) {
                end = nextCharacterEnd(written, i);
                const QChar c = written[i];
                if (end == i + 1 && ((c >= u'0' && c <= u'9') || c == u'.' || c == u'-'))
                    digits.append(c);
            }
            if (const std::optional<double> value = readDecimal(digits))
                chart.points.append(ChartPoint{pair->first, *value, pair->second});
        }
    }
    if (chart.points.size() < 2)
        return std::nullopt;
    if (chart.points.size() > maxChartPoints)
        chart.points.resize(maxChartPoints);
    return chart;
}

std::optional<MarketQuote> parseMarketLine(QStringView line)
{
    const QList<QString> parts = trimmedParts(line, u'|');
    if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    MarketQuote quote{parts[0], parts[1], std::nullopt};
    if (parts.size() >= 3 && !parts[2].isEmpty())
        quote.change = parts[2];
    return quote;
}

std::optional<QList<MarketQuote>> parseMarket(QStringView body)
{
    QList<MarketQuote> quotes;
    for (const QString& line : cardLines(body)) {
        if (auto quote = parseMarketLine(line))
            quotes.append(std::move(*quote));
    }
    if (quotes.isEmpty())
        return std::nullopt;
    if (quotes.size() > maxQuotes)
        quotes.resize(maxQuotes);
    return quotes;
}

std::optional<WeatherInfo> parseWeather(QStringView body)
{
    WeatherInfo info;
    for (const QString& line : cardLines(body)) {
        const auto pair = splitCardLine(line);
        if (!pair)
            continue;
        const QString key = pair->first.toLower();
        if (key == u"location" || key == u"place" || key == u"city")
            info.location = pair->second;
        else if (key == u"condition" || key == u"conditions" || key == u"summary")
            info.condition = pair->second;
        else if (key == u"high" || key == u"max")
            info.high = pair->second;
        else if (key == u"low" || key == u"min")
            info.low = pair->second;
        else
            info.details.append(Fact{pair->first, pair->second});
    }
    if (!info.condition && !info.high)
        return std::nullopt;
    return info;
}

bool ChartSpec::usesLogScale(Kind kind, bool logScale, const QList<ChartPoint>& points)
{
    if (logScale)
        return true;
    if (kind != Kind::line || points.isEmpty())
        return false;
    double lo = points.first().value;
    double hi = lo;
    for (const ChartPoint& point : points) {
        lo = std::min(lo, point.value);
        hi = std::max(hi, point.value);
    }
    return lo > 0 && hi >= 50 * lo;
}

bool changeIsFalling(const QString& change)
{
    const QStringView trimmed = trimmedHorizontal(change);
    return !trimmed.isEmpty() && minusSigns().contains(trimmed.front()) && isLoneCharacter(trimmed, 0);
}

std::optional<QString> unsignedChange(const std::optional<QString>& change)
{
    if (!change)
        return std::nullopt;
    QStringView trimmed = trimmedHorizontal(*change);
    if (!trimmed.isEmpty() && (trimmed.front() == u'+' || minusSigns().contains(trimmed.front()))
        && isLoneCharacter(trimmed, 0))
        trimmed = trimmedHorizontal(trimmed.sliced(1));
    return trimmed.toString();
}

QString displayDate(const QString& label)
{
    const QStringList parts = label.split(u'-');
    if (parts.size() != 3 || characterCount(parts[0]) != 4)
        return label;
    for (const QString& part : parts) {
        for (qsizetype i = 0; i < part.size(); i = nextCharacterEnd(part, i)) {
            if (!isNumeric(codePointAt(part, i)))
                return label;
        }
    }
    const auto readInteger = [](const QString& text) -> std::optional<qint64> {
        if (text.isEmpty())
            return std::nullopt;
        for (QChar c : text) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    };
    const std::optional<qint64> month = readInteger(parts[1]);
    const std::optional<qint64> day = readInteger(parts[2]);
    if (!month || !day)
        return label;
    return QString::number(*month) + u'/' + QString::number(*day);
}

}  // namespace MarkdownRenderer
