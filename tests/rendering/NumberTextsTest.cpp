// Number texts of the answer cards, the chart card's helpers and the hex display of bytes.
#include "RenderingTestSupport.h"

#include "rendering/ChartTexts.h"
#include "rendering/HexDisplay.h"
#include "rendering/NumberTexts.h"

#include <QtCore/QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace NumberTexts;
using namespace ChartTexts;
using MarkdownRenderer::ChartPoint;
using Kind = MarkdownRenderer::ChartSpec::Kind;

namespace {

// The texts that follow the current locale are checked in an English locale, and the C-format
// ones also in a German one (decimal comma), which must not change them.
class LocaleTest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process and not to the test, so it is set before
    // every test and handed back to the system's one afterwards.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

using NumberTextsTest = LocaleTest;
using ChartTextsTest = LocaleTest;

TEST_F(NumberTextsTest, CompactNumber)
{
    // The unit is chosen before rounding, so 999,999 gives "1000K" and not "1.0M". Likewise 9,999
    // is still below the limit where the decimal goes away and gives "10.0K", while 10,000 gives
    // "10K". Below 1,000 trailing zeros are dropped: 2.10 gives "2.1" and 9.999 rounds to "10".
    const std::pair<double, const char*> cases[] = {
        {2'480'000, "2.5M"}, {1'000'000, "1.0M"}, {-2'000'000, "-2.0M"}, {61'480, "61K"}, {999'999, "1000K"},
        {10'000, "10K"}, {9'999, "10.0K"}, {1'234, "1.2K"}, {1'000, "1.0K"}, {-1'500, "-1.5K"},
        {3.14159, "3.14"}, {250.7, "251"}, {0.5, "0.5"}, {0, "0"}, {999.4, "999"}, {9.999, "10"}, {-3.5, "-3.5"},
        {2.10, "2.1"}, {7, "7"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(compactNumber(value), QString::fromUtf8(text)) << value;
}

TEST_F(NumberTextsTest, AbbreviationsIgnoreTheLocaleButSmallNumbersFollowIt)
{
    // Replaces the English default of the fixture for the rest of this test; TearDown undoes it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(compactNumber(1'234), QStringLiteral("1.2K"));
    EXPECT_EQ(compactNumber(2'480'000), QStringLiteral("2.5M"));
    EXPECT_EQ(compactNumber(3.14159), QStringLiteral("3,14"));
    EXPECT_EQ(percentChange(21), QStringLiteral("+21.0%"));
    // Unlike the percent form above, the multiple follows the locale and takes a decimal comma.
    EXPECT_EQ(percentChange(1'150), QStringLiteral("12,5\u00D7"));
}

TEST_F(NumberTextsTest, PercentChange)
{
    // From 900 on the change is shown as a multiple of the old value, change / 100 + 1: 1,150
    // gives 12.5 and 10,000 gives 101. The limit is tested before rounding, so 899.96 stays a
    // percentage and reads "+900.0%". Zero carries a plus sign.
    const std::pair<double, const char*> cases[] = {
        {21, "+21.0%"}, {-25, "-25.0%"}, {0, "+0.0%"}, {899, "+899.0%"}, {899.96, "+900.0%"},
        {900, "10\u00D7"}, {1'150, "12.5\u00D7"}, {1'905, "20\u00D7"}, {10'000, "101\u00D7"}, {99'900, "1,000\u00D7"},
    };
    for (const auto& [change, text] : cases)
        EXPECT_EQ(percentChange(change), QString::fromUtf8(text)) << change;
}

TEST_F(NumberTextsTest, NumberTextsNeverFailOnNonFiniteValues)
{
    const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) {
        EXPECT_FALSE(compactNumber(value).isEmpty());
        EXPECT_FALSE(percentChange(value).isEmpty());
    }
}

TEST(StatDelta, OnlyAHyphenMinusFalls)
{
    const std::pair<const char*, bool> cases[] = {
        {"+12%", false}, {"-3%", true}, {"  -3%", true}, {"\t-3%", true}, {"\u22123%", false}, {"\u20133%", false},
        {"0%", false}, {"", false},
    };
    for (const auto& [delta, falling] : cases)
        EXPECT_EQ(statDeltaIsFalling(QString::fromUtf8(delta)), falling) << delta;
}

// Labels the points "1", "2", "3" and so on and leaves the display text empty, as only the values
// matter to the domain.
QList<ChartPoint> points(std::initializer_list<double> values)
{
    QList<ChartPoint> list;
    int i = 0;
    for (double value : values)
        list.append(ChartPoint{QString::number(++i), value, QString()});
    return list;
}

TEST_F(ChartTextsTest, YDomain)
{
    struct Case { const char* name; Kind kind; bool log; QList<ChartPoint> points; double lower; double upper; };
    // The expected numbers work out as follows. Bars reach from zero to the maximum plus 8%: 8 ×
    // 1.08 = 8.64. A line gets 12% of its range at each end: 121 - 100 = 21 gives 2.52, so 97.48
    // to 123.52. Equal values are padded by 5%, but by at least 1: 50 gives 2.5 and 5 gives 1. A
    // logarithmic axis runs from 0.8 × minimum to 1.25 × maximum, so 1 to 60 becomes 0.8 to 75.
    const Case cases[] = {
        {"bar 3 5 8", Kind::bar, false, points({3, 5, 8}), 0, 8.64},
        {"bar of negatives", Kind::bar, false, points({-4, -2}), -4, 0},
        {"bar of zeros", Kind::bar, false, points({0, 0}), 0, 1},
        {"line 100 110 121", Kind::line, false, points({100, 110, 121}), 97.48, 123.52},
        {"line of equal 50s", Kind::line, false, points({50, 50}), 47.5, 52.5},
        {"line of equal 5s pads at least 1", Kind::line, false, points({5, 5}), 4, 6},
        {"line 1 to 60 goes logarithmic", Kind::line, false, points({1, 60}), 0.8, 75},
        {"bar asking for log", Kind::bar, true, points({2, 40}), 1.6, 50},
        {"no points", Kind::bar, false, {}, 0, 1},
        {"log asked over non-positive values stays linear", Kind::line, true, points({-5, 10}), -6.8, 11.8},
    };
    for (const Case& c : cases) {
        const auto [lower, upper] = chartYDomain(c.kind, c.log, c.points);
        // Compares with a tolerance because factors such as 1.08 have no exact binary form.
        EXPECT_NEAR(lower, c.lower, 1e-9) << c.name;
        EXPECT_NEAR(upper, c.upper, 1e-9) << c.name;
    }
}

TEST_F(ChartTextsTest, YDomainIsAlwaysFiniteAndOrdered)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double huge = std::numeric_limits<double>::max();
    // Two points at the largest double would overflow to infinity with any padding by a factor,
    // and the distance between the two infinities is infinite itself.
    const QList<ChartPoint> cases[] = {points({inf, 1}), points({inf, -inf}), points({huge, huge}), points({-huge, 0}),
        points({0, 0, 0})};
    for (const Kind kind : {Kind::bar, Kind::line}) {
        for (const bool log : {false, true}) {
            for (const auto& list : cases) {
                const auto [lower, upper] = chartYDomain(kind, log, list);
                EXPECT_TRUE(std::isfinite(lower) && std::isfinite(upper));
                // Strictly less, because a domain with equal ends would have no height to draw in.
                EXPECT_LT(lower, upper);
            }
        }
    }
}

TEST_F(ChartTextsTest, XAxisLabels)
{
    const auto labelsFor = [](int n) {
        QList<ChartPoint> list;
        for (int i = 0; i < n; ++i)
            list.append(ChartPoint{QString::number(i), double(i), QString()});
        return chartXAxisLabels(list).join(u',');
    };
    EXPECT_EQ(labelsFor(0), QString());
    EXPECT_EQ(labelsFor(5), QStringLiteral("0,1,2,3,4"));
    // From six points on, labels are thinned out to every second one, from eleven on to every
    // third. The last label is always there, even right beside its neighbour: eleven points give
    // 0, 3, 6, 9 and then 10.
    EXPECT_EQ(labelsFor(6), QStringLiteral("0,2,4,5"));
    EXPECT_EQ(labelsFor(10), QStringLiteral("0,2,4,6,8,9"));
    EXPECT_EQ(labelsFor(11), QStringLiteral("0,3,6,9,10"));
    EXPECT_EQ(labelsFor(12), QStringLiteral("0,3,6,9,11"));
}

TEST_F(ChartTextsTest, ValueText)
{
    struct Case { double value; const char* display; const char* shown; };
    // The number within the display text is grouped and what stands around it is kept, sign and
    // symbol in their written order. "1.2M" has nothing to group and stays as it is, 1234.567 is
    // rounded to two decimals, and an empty display falls back to the compact form "1.5K".
    const Case cases[] = {
        {61'480, "$61480", "$61,480"},
        {61'480, "61480 USD", "61,480 USD"},
        {61'480, "$61,480", "$61,480"},
        {960, "960 pts", "960 pts"},
        {1.2, "1.2M", "1.2M"},
        {1'234.5, "$1234.5", "$1,234.5"},
        {1'500, "", "1.5K"},
        {-1'500, "-1500", "-1,500"},
        {-1'500, "$-1500", "$-1,500"},
        {1'500, "\u2212$1500", "\u2212$1,500"},
        {1'234.567, "1234.567", "1,234.57"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chartValueText(c.value, QString::fromUtf8(c.display)), QString::fromUtf8(c.shown)) << c.display;
}

// A negative currency value keeps its sign and its symbol in the order they were written, as
// the chart reads it: "-$1500" is the value -1500.
TEST_F(ChartTextsTest, NegativeCurrencyKeepsSignAndSymbol)
{
    // Takes the points from the parser, so the value and the display text are tested in the
    // pairing that chartValueText gets from a real chart.
    const std::optional<MarkdownRenderer::ChartSpec> parsed =
        MarkdownRenderer::parseChart(QStringLiteral("type: line\nQ1: $1200\nQ2: -$1500\nQ3: -1500 EUR"));
    ASSERT_TRUE(parsed);
    // The type line sets the kind of chart and is not a point, so four lines give three. The
    // assertion also guards the indexing below.
    ASSERT_EQ(parsed->points.size(), 3);
    EXPECT_EQ(parsed->points[1].value, -1500);
    EXPECT_EQ(chartValueText(parsed->points[1].value, parsed->points[1].display), QStringLiteral("-$1,500"));
    EXPECT_EQ(chartValueText(parsed->points[2].value, parsed->points[2].display), QStringLiteral("-1,500 EUR"));
    // The digits of the display text decide the form: the value is grouped in full and not
    // shortened to "-2.0M".
    EXPECT_EQ(chartValueText(-2'000'000, QStringLiteral("-\u20AC2000000")), QStringLiteral("-\u20AC2,000,000"));
}

TEST(HexDisplay, HexStringAndShortHex)
{
    EXPECT_EQ(HexDisplay::hexString(QByteArray::fromHex("000aff")), (QStringList{"00", "0a", "ff"}));
    EXPECT_EQ(HexDisplay::hexString(QByteArray()), QStringList());
    EXPECT_EQ(HexDisplay::shortHex(QByteArray()), QString());

    const QByteArray ten = QByteArray::fromHex("00112233445566778899");
    EXPECT_EQ(HexDisplay::shortHex(ten), QStringLiteral("00112233445566778899"));
    const QByteArray eleven = ten + QByteArray::fromHex("aa");
    // Ten bytes are still shown whole; from eleven on, the first five and the last three remain
    // around an ellipsis. The escape ends after 2026, so the digits 8899aa follow it.
    EXPECT_EQ(HexDisplay::shortHex(eleven), QStringLiteral("0011223344\u20268899aa"));

    QByteArray nonce(32, '\0');
    // The values run up to 31 × 7 = 217, past 127, so bytes that are negative where char is signed
    // are covered as well.
    for (int i = 0; i < 32; ++i)
        nonce[i] = char(i * 7);
    const QString shortened = HexDisplay::shortHex(nonce);
    const QString full = HexDisplay::hexString(nonce).join(QString());
    // Ten digits, the ellipsis as one character and six digits make 17.
    EXPECT_EQ(shortened.size(), 17);
    EXPECT_EQ(shortened, full.first(10) + QChar(0x2026) + full.last(6));
}

}  // namespace
