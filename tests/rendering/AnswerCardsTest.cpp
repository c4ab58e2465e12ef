// The fenced answer-card format: info words, the line grammar of each card, and the shared
// rules the card views apply (log scale, the sign of a change, dates among chart labels).
#include "RenderingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MarkdownRenderer;
using RenderingTest::describe;

namespace {

// Each row in the tables below is one parseCard() call: info and body go in, and the resulting
// card is flattened by describe() to a single string for comparison. The name is only used to
// label a failing case.
struct CardCase {
    const char* name;
    QString info;
    QString body;
    QString expected;  // empty: no card
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CardCase. Without it a failing parameter would be printed as raw bytes instead of by its
// short name.
void PrintTo(const CardCase& c, std::ostream* out)
{
    *out << c.name;
}

class CardTest : public ::testing::TestWithParam<CardCase> {};

// All tables of CardCase share this one body. A missing card is mapped to an empty QString, which
// is why an empty expected value can stand for "no card" without a separate flag.
TEST_P(CardTest, ReadsTheBody)
{
    const std::optional<Block> card = parseCard(GetParam().info, GetParam().body);
    EXPECT_EQ(card ? describe(*card) : QString(), GetParam().expected);
}

// The info word is matched without regard to case, but only as a whole. The refused bodies would
// parse under the right word: "7% | Rate" gives a card for "Stats" and none for "stat:". Plurals
// are accepted word by word, not by a general rule: "charts" is refused here, while "markets" is
// accepted in marketCases.
const CardCase dispatchCases[] = {
    {"Stats", "Stats", "7% | Rate", "stats: 7%=Rate"},
    {"FACT", "FACT", "A: b", "facts: A=b"},
    {"Tickers", "Tickers", "Gold | 2,650", "market: Gold=2,650"},
    {"Forecast", "Forecast", "high: 3", "weather: -/-/3/- []"},
    {"stat with a colon", "stat:", "7% | Rate", ""},
    {"charts", "charts", "a: 1\nb: 2", ""},
    {"second word", "chart bar", "a: 1\nb: 2", ""},
    {"any other word", "json", "7% | Rate", ""},
};
INSTANTIATE_TEST_SUITE_P(Dispatch, CardTest, ::testing::ValuesIn(dispatchCases));

// Value and label may come in either order: "Cap rate | 7.1%" is swapped because only its second
// part looks like a value. Lines without a value, such as "CEO | Jane Doe", are dropped once
// another line has one, and kept as written otherwise. An empty third part does not count as a
// change, so "42 | Users |" is split as a pair at the first pipe and the label keeps the trailing
// one.
const CardCase statsCases[] = {
    {"value first", "stats", "7.1% | Cap rate", "stats: 7.1%=Cap rate"},
    {"label first is swapped", "stats", "Cap rate | 7.1%", "stats: 7.1%=Cap rate"},
    {"three parts", "stats", "$32M | Asking price | +12%", "stats: $32M=Asking price(+12%)"},
    {"three parts label first", "stats", "Asking price | $32M | -3%", "stats: $32M=Asking price(-3%)"},
    {"parts after the third are ignored", "stats", "1 | a | +1 | x | y", "stats: 1=a(+1)"},
    {"five values give four", "stats", "1 | a\n2 | b\n3 | c\n4 | d\n5 | e", "stats: 1=a; 2=b; 3=c; 4=d"},
    {"non-values dropped when a value exists", "stats", "CEO | Jane Doe\nRevenue | $4.2B", "stats: $4.2B=Revenue"},
    {"all non-values remain", "stats", "CEO | Jane Doe", "stats: CEO=Jane Doe"},
    {"empty third part is a pair", "stats", "42 | Users |", "stats: 42=Users |"},
    {"colon pair", "stats", "Users: 42", "stats: 42=Users"},
    {"lines without a pair are dropped", "stats", "just words\n5 | x", "stats: 5=x"},
    {"no stat", "stats", "nothing here", ""},
};
INSTANTIATE_TEST_SUITE_P(Stats, CardTest, ::testing::ValuesIn(statsCases));

// The pipe is tried before the colon, so "10:30 | Open" is not cut inside the time. The colon is
// the fallback when the pipe leaves a side empty: "| x: y" becomes "| x" and "y", whereas "| 5"
// has no colon to fall back to and gives no pair.
const CardCase factsCases[] = {
    {"colon and pipe read alike", "facts", "Built: 2004\nBuilt | 2004", "facts: Built=2004; Built=2004"},
    {"pipe before colon", "facts", "10:30 | Open", "facts: 10:30=Open"},
    {"right part keeps further separators", "facts", "a | b | c", "facts: a=b | c"},
    {"empty side falls back to the colon", "facts", "| x: y", "facts: | x=y"},
    {"no separator is no card", "facts", "one\ntwo", ""},
    {"empty sides are no pair", "facts", "Note |\n| 5", ""},
};
INSTANTIATE_TEST_SUITE_P(Facts, CardTest, ::testing::ValuesIn(factsCases));

// The first line names two to four options, and each row is a label followed by exactly one cell
// per option. With options A and B, "Range | 516 mi" gains an empty cell and "Range | 1 | 2 | 3"
// loses the 3. Outer pipes are ignored in the header but not in a row: "| Range | 1 | 2 |" starts
// with an empty label, which pushes the 2 out of the card.
const CardCase comparisonCases[] = {
    {"rows padded and cut", "compare", "A | B\nRange | 516 mi\nRange | 1 | 2 | 3", "compare: A,B / Range,516 mi, / Range,1,2"},
    {"outer pipes keep an empty first cell", "compare", "A | B\n| Range | 1 | 2 |", "compare: A,B / ,Range,1"},
    {"row without pipe is skipped", "comparison", "A | B\nno pipe here\nx | 1 | 2", "compare: A,B / x,1,2"},
    {"one option is no card", "compare", "A\nx | 1", ""},
    {"five options is no card", "compare", "A | B | C | D | E\nx | 1", ""},
    {"four options", "compare", "| A | B | C | D |\nx | 1", "compare: A,B,C,D / x,1,,,"},
    {"header only is no card", "compare", "A | B", ""},
    {"no row is no card", "compare", "A | B\nnothing", ""},
};
INSTANTIATE_TEST_SUITE_P(Comparison, CardTest, ::testing::ValuesIn(comparisonCases));

// A timeline needs two entries. A line without a separator is skipped and does not end the card,
// so "noise" between 2019 and 2020 leaves both in place.
const CardCase timelineCases[] = {
    {"two entries", "timeline", "2019 | Listed\n2021-03-05: Sold", "timeline: 2019=Listed; 2021-03-05=Sold"},
    {"one entry is no card", "timeline", "2019 | Listed", ""},
    {"lines without pair skipped", "timeline", "2019 | a\nnoise\n2020 | b", "timeline: 2019=a; 2020=b"},
};
INSTANTIATE_TEST_SUITE_P(Timeline, CardTest, ::testing::ValuesIn(timelineCases));

// A point keeps its number and, in brackets, the text as written: "$60,123" is plotted as 60123.
// Text that is no single number, such as "5-10" or "1.2.3", drops its point, and fewer than two
// remaining points give no card. Lines for type, scale and title are settings rather than points;
// they may stand between points, and for scale the last one counts.
const CardCase chartCases[] = {
    {"currency and grouping", "chart", "Jan | $60,123\nFeb | $61,480", "chart(bar): Jan=60123[$60,123]; Feb=61480[$61,480]"},
    {"minus sign U+2212 reads as positive", "chart", "a: \u22125\nb: 2", "chart(bar): a=5[\u22125]; b=2[2]"},
    {"hyphen reads as negative", "chart", "a: -5\nb: 2", "chart(bar): a=-5[-5]; b=2[2]"},
    {"ranges and words drop the point", "chart", "a: 5-10\nb: n/a\nc: 1\nd: 2", "chart(bar): c=1[1]; d=2[2]"},
    {"numbers with a point", "chart", "a: 5.\nb: .5\nc: -.5\nd: 1.2.3", "chart(bar): a=5[5.]; b=0.5[.5]; c=-0.5[-.5]"},
    {"lone sign and point drop", "chart", "a: -\nb: .\nc: 1\nd: 2", "chart(bar): c=1[1]; d=2[2]"},
    {"one readable point is no card", "chart", "a: 1\nb: x", ""},
    {"type line in capitals", "chart", "type: LINE\na: 1\nb: 2", "chart(line): a=1[1]; b=2[2]"},
    {"unknown type is bar", "chart", "type: pie\na: 1\nb: 2", "chart(bar): a=1[1]; b=2[2]"},
    {"later scale line wins", "chart", "scale: Log\na: 1\nscale: linear\nb: 2", "chart(bar): a=1[1]; b=2[2]"},
    {"scale log", "chart", "scale: Log\na: 1\nb: 2", "chart(bar,log): a=1[1]; b=2[2]"},
    {"title as written", "chart", "a: 1\nTitle: Sales *Q3*\nb: 2", "chart(bar,Sales *Q3*): a=1[1]; b=2[2]"},
    {"type key in capitals", "chart", "TYPE: line\na: 1\nb: 2", "chart(line): a=1[1]; b=2[2]"},
};
INSTANTIATE_TEST_SUITE_P(Chart, CardTest, ::testing::ValuesIn(chartCases));

// Unlike the other pair cards, a quote is split at pipes only, so "BTC: 97,000" is no quote. One
// quote is enough for a card, a blank change counts as absent, and a row without a name is skipped
// while the rows after it are still read.
const CardCase marketCases[] = {
    {"colon is no separator", "market", "BTC: 97,000", ""},
    {"quote without change", "market", "Gold | 2,650", "market: Gold=2,650"},
    {"quote with change", "markets", "S&P 500 | 5,000 | -0.32% | extra", "market: S&P 500=5,000(-0.32%)"},
    {"empty change is absent", "market", "Gold | 2,650 | ", "market: Gold=2,650"},
    {"empty name skips", "market", "| 2,650\nGold | 1", "market: Gold=1"},
};
INSTANTIATE_TEST_SUITE_P(Market, CardTest, ::testing::ValuesIn(marketCases));

// The description reads location/condition/high/low [details], with "-" for a field that is
// absent. Several keys feed one field, for instance "city", "location" and "place", and a later
// line overwrites an earlier one: "high: 1" then "HIGH: 2" leaves 2. Keys that match no field
// become details in the order written, so "Rain: 40%" is a detail even though Rain is also the
// condition.
const CardCase weatherCases[] = {
    {"city and max", "weather", "City: Oslo\nMax: 3°C", "weather: Oslo/-/3°C/- []"},
    {"only location and low is no card", "weather", "location: Oslo\nlow: -2°C", ""},
    {"details in order", "weather", "Condition: Rain\nWind: 10 mph\nRain: 40%", "weather: -/Rain/-/- [Wind=10 mph; Rain=40%]"},
    {"later field replaces", "forecast", "high: 1\nsummary: a\nHIGH: 2\nconditions: b\nplace: p\nmin: 0",
        "weather: p/b/2/0 []"},
};
INSTANTIATE_TEST_SUITE_P(Weather, CardTest, ::testing::ValuesIn(weatherCases));

// Input beyond the limit is cut, not refused: of p0 to p19 the first twelve stay, so the last
// label is p11, and eleven quotes give ten.
TEST(Cards, ChartKeepsTwelvePointsAndMarketTenQuotes)
{
    QString chart;
    // One arg() call replaces every occurrence of %1, so the third pass adds "p2: 2".
    for (int i = 0; i < 20; ++i)
        chart += QStringLiteral("p%1: %1\n").arg(i);
    const std::optional<ChartSpec> parsed = parseChart(chart);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->points.size(), 12);
    EXPECT_EQ(parsed->points.last().label, QStringLiteral("p11"));

    QString market;
    for (int i = 0; i < 11; ++i)
        market += QStringLiteral("q%1 | %1\n").arg(i);
    const auto quotes = parseMarket(market);
    ASSERT_TRUE(quotes);
    EXPECT_EQ(quotes->size(), 10);
}

TEST(Cards, HugeChartValuesReadWithoutFailing)
{
    // 400 nines exceed the largest double, about 1.8e308, and read as infinity. The second number
    // is 1e-401, below the smallest double above zero, and reads as 0. Both must stay in the list
    // as points, because the checks below address them by index.
    const std::optional<ChartSpec> parsed = parseChart(QStringLiteral("a: %1\nb: 0.%2\nc: 1").arg(QString(400, u'9'), QString(400, u'0') + u'1'));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::isinf(parsed->points[0].value));
    EXPECT_EQ(parsed->points[1].value, 0.0);
}

// Trimming covers the no-break space U+00A0 as well as blanks and tabs, and a line that is empty
// after trimming disappears. Both halves of a split line are trimmed too.
TEST(Cards, CardLinesAndPairs)
{
    EXPECT_EQ(cardLines(QStringLiteral("  a  \n\n\t\nb\u00A0\n")), (QStringList{"a", "b"}));
    EXPECT_EQ(splitCardLine(QStringLiteral("High: 90°F")), std::make_pair(QStringLiteral("High"), QStringLiteral("90°F")));
    EXPECT_FALSE(splitCardLine(QStringLiteral("no separator")));
}

// A bare "$" is refused, so a currency sign alone does not make a value. A digit does not settle
// it either: "516 mi" passes and "2.1 acres" does not. Digits of other scripts count, as U+0663
// shows.
TEST(Cards, LooksLikeValue)
{
    for (const char* value : {"$32M", "7.1%", "516 mi", "Q3 2024", "\u0663", "abc1"})
        EXPECT_TRUE(looksLikeValue(QString::fromUtf8(value))) << value;
    for (const char* text : {"Asking price", "Founded", "2.1 acres", "", "$"})
        EXPECT_FALSE(looksLikeValue(QString::fromUtf8(text))) << text;
}

// Without an explicit request only a line chart turns to the log scale, and only for widely spread
// values: 2 to 100, a fifty-fold spread, is enough, 2 to 99 is not. A zero or negative value rules
// it out because it has no logarithm. A bar chart needs the explicit flag, even for 1 to 1000.
TEST(Cards, LogScale)
{
    const auto points = [](std::initializer_list<double> values) {
        QList<ChartPoint> list;
        for (double v : values)
            list.append(ChartPoint{QStringLiteral("x"), v, QString()});
        return list;
    };
    using Kind = ChartSpec::Kind;
    EXPECT_TRUE(ChartSpec::usesLogScale(Kind::line, false, points({2, 100})));
    EXPECT_FALSE(ChartSpec::usesLogScale(Kind::line, false, points({2, 99})));
    EXPECT_FALSE(ChartSpec::usesLogScale(Kind::line, false, points({0, 1000})));
    EXPECT_FALSE(ChartSpec::usesLogScale(Kind::line, false, points({-1, 1000})));
    EXPECT_FALSE(ChartSpec::usesLogScale(Kind::bar, false, points({1, 1000})));
    EXPECT_TRUE(ChartSpec::usesLogScale(Kind::bar, true, points({1, 1000})));
    EXPECT_EQ(chartKindFromRaw(QStringLiteral("line")), Kind::line);
    // This lookup is exact. That "type: LINE" in a chart body still gives a line chart therefore
    // depends on the case being folded elsewhere.
    EXPECT_FALSE(chartKindFromRaw(QStringLiteral("Line")));
    EXPECT_EQ(toRaw(Kind::bar), QStringLiteral("bar"));
}

TEST(Cards, SignOfAChange)
{
    // QString() here fills the optional with an empty text, which is not the same as nullopt: a
    // lone "+" yields an empty string, and only an absent change yields no value. The direction
    // depends on the leading sign alone, so a lone "-" is falling without any number after it.
    struct Case { const char* change; std::optional<QString> unsignedText; bool falling; };
    const Case cases[] = {
        {" +1.2% ", QStringLiteral("1.2%"), false},
        {"\u22120.32%", QStringLiteral("0.32%"), true},
        {"-0.32%", QStringLiteral("0.32%"), true},
        {"\u20133", QStringLiteral("3"), true},
        {"0.5%", QStringLiteral("0.5%"), false},
        {"+", QString(), false},
        {"-", QString(), true},
        {"  ", QString(), false},
        {"+ 2", QStringLiteral("2"), false},
    };
    for (const Case& c : cases) {
        const QString change = QString::fromUtf8(c.change);
        EXPECT_EQ(unsignedChange(change), c.unsignedText) << c.change;
        EXPECT_EQ(changeIsFalling(change), c.falling) << c.change;
    }
    EXPECT_FALSE(unsignedChange(std::nullopt));
}

// Only a full year-month-day label is shortened. Month and day are read as numbers, which drops
// leading zeros, but they are not checked against the calendar: "2024-13-45" becomes "13/45".
// Anything else comes back unchanged, including a label with a time behind it or a month too large
// for an integer. Digits of another script are accepted in the year, which is not shown, but not
// in the month.
TEST(Cards, DisplayDate)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2024-08-09", "8/9"}, {"2024-8-9", "8/9"}, {"1999-00-00", "0/0"}, {"2024-13-45", "13/45"},
        {"2024-03-05", "3/5"}, {"2024-12-31", "12/31"}, {"2024-03", "2024-03"}, {"March 5", "March 5"},
        {"2019", "2019"}, {"Q3 2024", "Q3 2024"}, {"24-03-05", "24-03-05"}, {"2024-03-05T10:00", "2024-03-05T10:00"},
        {"2024--5", "2024--5"}, {"\u0662\u0660\u0662\u0664-03-05", "3/5"}, {"2024-\u0660\u0663-05", "2024-\u0660\u0663-05"},
        {"2024-99999999999999999999-1", "2024-99999999999999999999-1"},
    };
    for (const auto& [label, shown] : cases)
        EXPECT_EQ(displayDate(QString::fromUtf8(label)), QString::fromUtf8(shown)) << label;
}

// Adding an info word means updating the count here. The minus signs are compared as a list, so
// their order matters too: hyphen, U+2212, en dash.
TEST(Cards, CardWordsAndMinusSigns)
{
    EXPECT_EQ(cardWords().size(), 13);
    EXPECT_EQ(minusSigns(), (QList<QChar>{u'-', QChar(0x2212), QChar(0x2013)}));
}

}  // namespace
