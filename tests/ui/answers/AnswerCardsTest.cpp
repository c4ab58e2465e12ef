// The painted answer cards: which view each card block gets, the layout facts a reader relies on
// (equal shares, aligned columns, rows that grow, what is cut off and where), the colours of rising
// and falling changes, the chart's scales and axis labels, and each card's plain reading for copy.

#include "rendering/MarkdownRenderer.h"
#include "ui/answers/AnswerCardBlocks.h"
#include "ui/answers/AnswerChartView.h"
#include "ui/answers/AnswerTimelineView.h"
#include "ui/answers/ComparisonCardView.h"
#include "ui/answers/FactsCardView.h"
#include "ui/answers/MarketCardView.h"
#include "ui/answers/StatRowView.h"
#include "ui/answers/WeatherCardView.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPalette>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
using namespace MarkdownRenderer;

namespace {

// A text that was cut ends in this one character, so endsWith() tells a cut text from a whole one;
// three separate dots would not match.
const QChar ellipsis(0x2026);

// Sets just the three roles the tests name; the other roles keep the default palette's values. The
// highlight is the same blue in both palettes, so a selection tint starts from one colour.
QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    return palette;
}

// The window grey has equal channels, so the background is counted neither by redPixels() nor by
// greenPixels().
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    return palette;
}

// Paints a block as the reply column would, on the palette's window colour.
QImage paintBlock(AnswerBlock& block, qreal width, const QPalette& palette = lightPalette(), int selectionStart = 0,
                  int selectionEnd = 0)
{
    // The height comes first because it sizes both the image and the visible rectangle passed to
    // paint(). It also lets callers read the layout of this width from the view afterwards.
    const qreal height = block.heightForWidth(width);
    // Rounded up so that a fractional last row or column still has pixels. A height of zero
    // becomes one pixel, since an image without rows is null and cannot be painted on.
    QImage image(int(std::ceil(width)), std::max(1, int(std::ceil(height))), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, the pixel counts and the image
    // comparisons would depend on leftover memory.
    image.fill(palette.color(QPalette::Window));
    QPainter painter(&image);
    // The context points at the caller's palette, which therefore has to outlive paint(); a
    // temporary, such as the default argument, lives until the calling expression ends. Equal
    // start and end, the default, mean no selection.
    AnswerPaintContext context{&palette, QRectF(0, 0, width, height), selectionStart, selectionEnd};
    block.paint(painter, width, context);
    return image;
}

// How many pixels of `image` are plainly red, and plainly green: the colours of a falling and a
// rising change (nothing else on a card is either).
int redPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Red has to lead both other channels by more than 50: (200, 120, 120) counts, while
            // (200, 160, 100) leads green by only 40 and does not.
            if (pixel.red() > pixel.green() + 50 && pixel.red() > pixel.blue() + 50)
                ++count;
        }
    }
    return count;
}

int greenPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The margins are smaller than for red but still keep the highlight blue out: its
            // green, 132, is well above its red, 10, yet below its blue, 255.
            if (pixel.green() > pixel.red() + 30 && pixel.green() > pixel.blue() + 20)
                ++count;
        }
    }
    return count;
}

// Labels run P1, P2, P3 in the order given. The written value has QString::number()'s six
// significant digits, so 1000000 is written 1e+06; tests that depend on the writing build their
// points by hand.
QList<ChartPoint> points(std::initializer_list<double> values)
{
    QList<ChartPoint> made;
    int i = 0;
    for (const double value : values)
        made.append(ChartPoint{u"P%1"_s.arg(++i), value, QString::number(value)});
    return made;
}

// The chart has no title. `logScale` is a request, not the outcome: the scale test below has a
// line that turns logarithmic without it and one that stays linear despite it.
ChartSpec lineChart(std::initializer_list<double> values, bool logScale = false)
{
    return ChartSpec{ChartSpec::Kind::line, std::nullopt, logScale, points(values)};
}

// Same points as lineChart(), but the scale is chosen differently: bars of 1 and 1000 stay linear
// unless the logarithm is asked for.
ChartSpec barChart(std::initializer_list<double> values, bool logScale = false)
{
    return ChartSpec{ChartSpec::Kind::bar, std::nullopt, logScale, points(values)};
}

}  // namespace

// ---- The factory ----

TEST(AnswerCardBlocksTest, EachCardKindGetsItsViewWithTheBodySizeAndOtherKindsGetNone)
{
    struct Case {
        const char* name;
        Block block;
        std::function<bool(AnswerBlock*)> isExpected;  // null: no view
    };
    // The null pointer passed in only carries a type, as a lambda parameter can deduce it. The
    // returned check casts to that view class and is false for a block of another class.
    const auto is = [](auto* typed) {
        return [](AnswerBlock* block) { return dynamic_cast<std::remove_pointer_t<decltype(typed)>*>(block) != nullptr; };
    };
    // The seven card kinds come first, then the eight kinds that are not cards. Their nullptr
    // makes an empty std::function, which tests as false in the loop.
    const Case cases[] = {
        {"stats", StatsCard{{{u"7.1%"_s, u"Cap rate"_s, std::nullopt}}}, is((StatRowView*)nullptr)},
        {"facts", FactsCard{{{u"Built"_s, u"2004"_s}}}, is((FactsCardView*)nullptr)},
        {"comparison", ComparisonCard{{{u"A"_s, u"B"_s}, {{u"Range"_s, u"1"_s, u"2"_s}}}}, is((ComparisonCardView*)nullptr)},
        {"timeline", TimelineCard{{{u"2019"_s, u"Founded"_s}, {u"2024"_s, u"Sold"_s}}}, is((AnswerTimelineView*)nullptr)},
        {"chart", ChartCard{barChart({1, 2})}, is((AnswerChartView*)nullptr)},
        {"market", MarketCard{{{u"Gold"_s, u"2,650"_s, std::nullopt}}}, is((MarketCardView*)nullptr)},
        {"weather", WeatherCard{{u"Oslo"_s, u"Sunny"_s, u"3°C"_s, std::nullopt, {}}}, is((WeatherCardView*)nullptr)},
        {"paragraph", Paragraph{}, nullptr},
        {"heading", Heading{}, nullptr},
        {"bulletList", BulletList{}, nullptr},
        {"numberedList", NumberedList{}, nullptr},
        {"quote", Quote{}, nullptr},
        {"code", Code{u"x"_s, std::nullopt}, nullptr},
        {"table", Table{}, nullptr},
        {"divider", Divider{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<AnswerBlock> made = AnswerCardBlocks::make(c.block, 16);
        // An empty check means the factory has to return null; there is no block to look at
        // further, so the case ends here.
        if (!c.isExpected) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        // Stops the test on null, because the lines below look into the block.
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(c.isExpected(made.get()));
        EXPECT_EQ(dynamic_cast<AnswerCardBlock*>(made.get())->pointSize(), 16) << "every card gets the body size unchanged";
    }
}

// Goes through the parser as a real reply does, so it also ties the fence words `stats` and
// `chart` to the views, which hand-built blocks cannot show.
TEST(AnswerCardBlocksTest, FencedCardsInAReplyBecomeTheirViews)
{
    const QList<Block> blocks = MarkdownRenderer::parse(u"```stats\n$32M | Asking price | +12%\n```\n\n"
                                                        u"```chart\ntype: line\nA | 1\nB | 60\n```\n"_s);
    // Each fence has to give one block and the blank line between them none; the assertion also
    // guards the two indexes below.
    ASSERT_EQ(blocks.size(), 2);
    // The view made here is destroyed at the end of the statement, so its pointer is compared at
    // once and not kept.
    EXPECT_NE(dynamic_cast<StatRowView*>(AnswerCardBlocks::make(blocks[0], 14.5).get()), nullptr);
    EXPECT_NE(dynamic_cast<AnswerChartView*>(AnswerCardBlocks::make(blocks[1], 14.5).get()), nullptr);
}

// ---- Plain readings, hit tests and selection (every card) ----

TEST(AnswerCardsTest, EveryCardReadsAsPlainTextRowByRowAndSelectsByRow)
{
    struct Case {
        const char* name;
        Block block;
        QStringList reading;
    };
    // Readings put the label before the value even where the data has the value first, and a
    // missing change adds nothing. A comparison separates cells by tabs and keeps empty ones: the
    // header starts with a tab and the Range row ends with one, so pasted columns stay aligned. A
    // chart reads its title, its headline, then its points; 100 to 121 gives +21.0%.
    const Case cases[] = {
        {"stats",
         StatsCard{{{u"$32M"_s, u"Asking price"_s, u"+12%"_s}, {u"7.1%"_s, u"Cap rate"_s, std::nullopt}}},
         {u"Asking price: $32M +12%"_s, u"Cap rate: 7.1%"_s}},
        {"facts", FactsCard{{{u"Built"_s, u"2004"_s}, {u"Lot"_s, u"2.1 acres"_s}}}, {u"Built: 2004"_s, u"Lot: 2.1 acres"_s}},
        {"comparison",
         ComparisonCard{{{u"Model 3"_s, u"Ioniq 6"_s}, {{u"Range"_s, u"272 mi"_s, u""_s}, {u"Price"_s, u"$39k"_s, u"$42k"_s}}}},
         {u"\tModel 3\tIoniq 6"_s, u"Range\t272 mi\t"_s, u"Price\t$39k\t$42k"_s}},
        {"timeline", TimelineCard{{{u"2019"_s, u"Founded"_s}, {u"2024-03-05"_s, u"Sold"_s}}},
         {u"2019: Founded"_s, u"2024-03-05: Sold"_s}},
        {"chart", ChartCard{ChartSpec{ChartSpec::Kind::line, u"Price"_s, false, {{u"Jan"_s, 100, u"$100"_s}, {u"Feb"_s, 121, u"$121"_s}}}},
         {u"Price"_s, u"$121 +21.0%"_s, u"Jan: $100"_s, u"Feb: $121"_s}},
        {"market", MarketCard{{{u"Apple"_s, u"189.84"_s, u"+1.2%"_s}, {u"Gold"_s, u"2,650"_s, std::nullopt}}},
         {u"Apple: 189.84 +1.2%"_s, u"Gold: 2,650"_s}},
        {"weather",
         WeatherCard{{u"Oslo"_s, u"Light snow"_s, u"3°C"_s, u"-2°C"_s, {{u"Wind"_s, u"10 mph"_s}}}},
         {u"Oslo: Light snow"_s, u"High 3°C, Low -2°C"_s, u"Wind: 10 mph"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AnswerBlock> block = AnswerCardBlocks::make(c.block, 14.5);
        auto* card = dynamic_cast<AnswerCardBlock*>(block.get());
        ASSERT_NE(card, nullptr);
        const QString whole = c.reading.join(u'\n');
        // Rows are joined by one newline, with none after the last. For the facts card that is 11
        // + 1 + 14 = 26 characters.
        EXPECT_EQ(card->textLength(), whole.size());
        EXPECT_EQ(card->plainText(0, card->textLength()), whole);
        EXPECT_EQ(card->plainText(-5, 1000), whole) << "ranges are clamped";
        // An empty range inside the text gives an empty string, not the row it falls in.
        EXPECT_EQ(card->plainText(3, 3), QString());

        const qreal width = 420;
        const QPalette palette = lightPalette();
        // Offset of the current row in the whole reading; it moves on at the end of the loop.
        int start = 0;
        for (int row = 0; row < c.reading.size(); ++row) {
            SCOPED_TRACE(row);
            // rowRect() takes no width and answers for the layout made last, so the card is laid
            // out for this width before its rectangles are read.
            card->heightForWidth(width);
            const QRectF rect = card->rowRect(row);
            ASSERT_FALSE(rect.isEmpty());
            // The end is the offset just after the row's last character and leaves out the
            // newline. In the facts card row 0 is 0 to 11, and row 1 is 12 to 26.
            const int end = start + int(c.reading[row].size());
            // The start of a row in its first half, its end in its second.
            const bool wide = rect.width() > rect.height() * 3;
            // A row more than three times as wide as it is high is probed near its left and right
            // ends, another one near its top and bottom. A row of 300 by 40 is probed sideways, an
            // item of 210 by 80 downwards. The small inset keeps the point inside the rectangle.
            const QPointF early = wide ? QPointF(rect.left() + 2, rect.center().y()) : QPointF(rect.center().x(), rect.top() + 1);
            const QPointF late = wide ? QPointF(rect.right() - 2, rect.center().y()) : QPointF(rect.center().x(), rect.bottom() - 1);
            // A hit gives a row's start or its end, so a drag over a card selects whole rows.
            EXPECT_EQ(card->offsetAt(early, width), start);
            EXPECT_EQ(card->offsetAt(late, width), end);
            EXPECT_EQ(card->plainText(start, end), c.reading[row]);

            // Selecting the row tints it and leaves the other rows alone.
            const QImage plain = paintBlock(*card, width, palette);
            const QImage selected = paintBlock(*card, width, palette, start, end);
            // toAlignedRect() rounds outwards and may take in pixels of a neighbour; the inset of
            // one pixel takes them off again.
            const QRect inside = rect.toAlignedRect().adjusted(1, 1, -1, -1);
            EXPECT_NE(plain.copy(inside), selected.copy(inside));
            for (int other = 0; other < c.reading.size(); ++other) {
                const QRect otherRect = card->rowRect(other).toAlignedRect().adjusted(2, 2, -2, -2);
                // A rectangle that overlaps the selected row would show its tint and fail for no
                // reason, so it is left out. The inset of two pixels keeps shared edges out as
                // well.
                if (other != row && !otherRect.intersects(inside)) {
                    EXPECT_EQ(plain.copy(otherRect), selected.copy(otherRect)) << "row " << other;
                }
            }
            // Steps over the newline that joins this row to the next.
            start = end + 1;
        }
    }
}

// ---- Statistics card ----

TEST(StatRowViewTest, ChangeDirectionFollowsOnlyTheHyphenMinusAndPaintsItsColour)
{
    struct Case {
        const char* name;
        std::optional<QString> delta;
        bool hasChange;
        bool falling;
    };
    // A change falls only when its first character after spaces or tabs is the ASCII hyphen-minus.
    // The typographic minus and the en dash count as rising here, unlike on the market card below,
    // and so does a change without a sign, such as 0%.
    const Case cases[] = {
        {"plus", u"+12%"_s, true, false},
        {"hyphen-minus", u"-3%"_s, true, true},
        {"hyphen-minus after spaces", u"  \t-3%"_s, true, true},
        {"minus sign U+2212", u"\u22123%"_s, true, false},
        {"en dash", u"\u20133%"_s, true, false},
        {"no sign", u"0%"_s, true, false},
        {"no delta", std::nullopt, false, false},
    };
    // Both palettes run, so the colours have to pass the same pixel margins on a white and on a
    // dark window.
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            StatRowView view({{u"$32M"_s, u"Asking price"_s, c.delta}}, 14.5);
            // Painting comes before item(0), because it makes the layout that item() reads.
            const QImage image = paintBlock(view, 360, palette);
            const StatRowView::ItemLayout item = view.item(0);
            EXPECT_EQ(item.hasChange, c.hasChange);
            EXPECT_EQ(item.falling, c.falling);
            EXPECT_EQ(item.arrowSymbol, !c.hasChange ? QString() : c.falling ? u"arrow.down.right"_s : u"arrow.up.right"_s);
            const int red = redPixels(image);
            const int green = greenPixels(image);
            // Comparing two truth values checks both directions: red has to appear on a falling
            // change and be absent on a rising or missing one.
            EXPECT_EQ(red > 0, c.hasChange && c.falling) << red;
            EXPECT_EQ(green > 0, c.hasChange && !c.falling) << green;
        }
    }
}

// With four items in 480 points each is 120 wide, and the third starts at 240. The dividers take
// no width of their own, or the shares would fall short of that.
TEST(StatRowViewTest, ItemsShareTheWidthEquallyWithDividersBetween)
{
    for (const int count : {1, 2, 4}) {
        SCOPED_TRACE(count);
        QList<Stat> stats;
        for (int i = 0; i < count; ++i)
            stats.append({u"%1"_s.arg(i * 10), u"Label %1"_s.arg(i), std::nullopt});
        StatRowView view(stats, 14.5);
        const qreal width = 480;
        view.heightForWidth(width);
        EXPECT_EQ(view.dividerCount(), count - 1);
        for (int i = 0; i < count; ++i) {
            EXPECT_DOUBLE_EQ(view.item(i).rect.width(), width / count);
            EXPECT_DOUBLE_EQ(view.item(i).rect.left(), i * width / count);
        }
    }
}

// Three items share 420 points, about 140 each: one fits as it is, one needs its label cut and its
// value shrunk, and one has a value too long even at the smallest size.
TEST(StatRowViewTest, LabelsAreCapitalsOnAtMostTwoLinesAndLongValuesShrinkBeforeTheyAreCut)
{
    const QString longLabel = u"a label that goes on and on well past what two lines of a narrow item can hold"_s;
    StatRowView view({{u"7.1%"_s, u"Cap rate"_s, std::nullopt},
                      {u"1,234,567"_s, longLabel, std::nullopt},
                      {u"$123,456,789,012,345,678"_s, u"Value"_s, u"+1%"_s}},
                     14.5);
    const qreal height = view.heightForWidth(420);

    EXPECT_EQ(view.item(0).labelLines, QStringList{u"CAP RATE"_s});
    const QStringList cut = view.item(1).labelLines;
    // Two lines are required before the second is read; a label that ran to a third line would
    // stop the test here.
    ASSERT_EQ(cut.size(), 2);
    EXPECT_TRUE(cut[1].endsWith(ellipsis)) << cut[1].toStdString();
    // The first line has to be an unbroken start of the capitalised label, so text is lost only at
    // the end of the second line.
    EXPECT_TRUE(longLabel.toUpper().startsWith(cut[0]));

    // The second value fits by shrinking; the third is cut off once at 45 %.
    EXPECT_EQ(view.item(1).shownValue, u"1,234,567"_s);
    // 29 is the full value size at a body size of 14.5, and 29 × 0.45 = 13.05 is the smallest.
    // This value lies between the two and is shown whole, so shrinking alone made it fit.
    EXPECT_LT(view.item(1).valuePointSize, 29);
    EXPECT_GE(view.item(1).valuePointSize, 29 * 0.45 - 0.01);
    // Too long even at 13.05 points, the value stays at that size and gives up characters instead
    // of shrinking further.
    EXPECT_NEAR(view.item(2).valuePointSize, 29 * 0.45, 0.01);
    EXPECT_TRUE(view.item(2).shownValue.endsWith(ellipsis));

    // The row is as tall as its tallest item: the two-line label.
    StatRowView short_({{u"7.1%"_s, u"Cap rate"_s, std::nullopt}}, 14.5);
    EXPECT_GT(height, short_.heightForWidth(420));
}

// At body size 16 the three sizes are 12, 14 and 11, all above their limits. At 10 the limits 9,
// 10 and 8 show: the change is then as large as the body and the label just one point smaller.
TEST(StatRowViewTest, SmallBodySizesKeepTheLowerLimitsOfLabelChangeAndArrow)
{
    EXPECT_EQ(StatRowView::labelPointSize(10), 9);
    EXPECT_EQ(StatRowView::changePointSize(10), 10);
    EXPECT_EQ(StatRowView::arrowPointSize(10), 8);
    EXPECT_EQ(StatRowView::labelPointSize(16), 12);
    EXPECT_EQ(StatRowView::changePointSize(16), 14);
    EXPECT_EQ(StatRowView::arrowPointSize(16), 11);
}

// ---- Facts card ----

TEST(FactsCardViewTest, LabelsEndFlushAtTheValuesAndLongValuesWrapWithTheLabelAtTheTop)
{
    // Long enough to need several lines in the second column at a card width of 380, while the
    // values around it stay on one line.
    const QString longValue = u"A long value that runs for several sentences. It has to wrap inside the second column "
                              u"of the card. And it keeps going for a while longer still."_s;
    FactsCardView view({{u"Built"_s, u"2004"_s}, {u"Asking price"_s, longValue}, {u"Lot"_s, u"2.1 acres"_s}}, 14.5);
    view.heightForWidth(380);
    const FactsCardView::RowLayout built = view.row(0);
    const FactsCardView::RowLayout asking = view.row(1);
    const FactsCardView::RowLayout lot = view.row(2);

    // Labels of different lengths share their right edge, so each ends the same distance before
    // its value.
    EXPECT_DOUBLE_EQ(built.label.right(), asking.label.right());
    EXPECT_DOUBLE_EQ(lot.label.right(), asking.label.right());
    EXPECT_NEAR(asking.label.left(), 10, 1) << "the longest label sets the column";
    EXPECT_EQ(built.value.left(), asking.value.left());
    // At least 14 points separate the two columns.
    EXPECT_GE(asking.value.left() - asking.label.right(), 14);

    // More than twice the height of a one-line value means at least three lines.
    EXPECT_GT(asking.value.height(), 2 * built.value.height()) << "the long value wraps";
    // Equal tops rule out a label centred against its wrapped value.
    EXPECT_EQ(asking.label.top(), asking.value.top());
    // The next row starts below the whole wrapped value with a gap of at least 6 points, so a tall
    // value cannot run into the row after it.
    EXPECT_GE(lot.value.top(), asking.value.bottom() + 6);
}

TEST(FactsCardViewTest, TheCardGrowsWithItsRows)
{
    // Starting from zero makes the first pass check that even a single fact has some height.
    qreal previous = 0;
    for (const int count : {1, 2, 5}) {
        QList<Fact> facts;
        for (int i = 0; i < count; ++i)
            facts.append({u"Label %1"_s.arg(i), u"Value %1"_s.arg(i)});
        FactsCardView view(facts, 14.5);
        const qreal height = view.heightForWidth(400);
        EXPECT_GT(height, previous) << count;
        previous = height;
    }
}

// ---- Comparison card ----

TEST(ComparisonCardViewTest, ColumnsShareTheWidthAndOptionNamesStandOverTheirValues)
{
    for (const int options : {2, 3, 4}) {
        SCOPED_TRACE(options);
        Comparison comparison;
        // The first cell of a row is its label, so a row has one cell more than there are options.
        QStringList row{u"Range"_s};
        for (int i = 0; i < options; ++i) {
            comparison.titles.append(u"Option %1"_s.arg(i));
            row.append(u"%1 mi"_s.arg(100 * i));
        }
        // The same row twice is enough, since only the positions of the cells are compared.
        comparison.rows = {row, row};
        ComparisonCardView view(comparison, 14.5);
        view.heightForWidth(500);
        // Row 0 is the header and the data rows start at 1. The count is asserted before the
        // header's cells are indexed.
        const QList<QRectF> header = view.cellRects(0);
        ASSERT_EQ(header.size(), options + 1);
        for (int column = 0; column < header.size(); ++column) {
            // The label column gets the same share as an option: with four options, 500 points are
            // split into five equal columns.
            EXPECT_DOUBLE_EQ(header[column].width(), header[0].width());
            EXPECT_DOUBLE_EQ(view.cellRects(1)[column].left(), header[column].left());
            EXPECT_DOUBLE_EQ(view.cellRects(2)[column].left(), header[column].left());
        }
        // Takes the text up to the first newline, then up to the first tab; it is empty because
        // the header line begins with a tab.
        EXPECT_EQ(view.plainText(0, view.textLength()).section(u'\n', 0, 0).section(u'\t', 0, 0), QString())
            << "the header's label cell is empty";
    }
}

TEST(ComparisonCardViewTest, ALongCellGrowsItsRowAndTheOtherCellsStayAtTheTop)
{
    const QString longCell = u"a long cell that has to wrap onto several lines within its column"_s;
    ComparisonCardView view({{u"A"_s, u"B"_s}, {{u"Short"_s, u"1"_s, u"2"_s}, {u"Long"_s, longCell, u""_s}, {u"Next"_s, u"3"_s, u"4"_s}}},
                            14.5);
    view.heightForWidth(420);
    // Index 1 is the first data row, after the header at 0; the long row is 2 and the row after it
    // 3.
    const QList<QRectF> shortRow = view.cellRects(2 - 1);
    const QList<QRectF> longRow = view.cellRects(2);
    EXPECT_GT(longRow[1].height(), 2 * shortRow[1].height());
    EXPECT_EQ(longRow[0].top(), longRow[1].top());
    EXPECT_EQ(longRow[2].top(), longRow[1].top()) << "the empty cell keeps its place";
    EXPECT_DOUBLE_EQ(longRow[2].left(), shortRow[2].left());
    // The row below starts no higher than the end of the long cell, so the tallest cell sets the
    // height of its row.
    EXPECT_GE(view.rowBounds(3).top(), longRow[1].bottom());
}

// ---- Timeline card ----

TEST(AnswerTimelineViewTest, DotsJoinedByLinesThatStopShortOfTheNextDot)
{
    // The middle entry wraps at 260 points while its neighbours stay short, so the lengths of the
    // two joining lines can be compared.
    AnswerTimelineView view({{u"2019"_s, u"Founded"_s},
                             {u"2024-03-05"_s, u"A text long enough to wrap onto several lines in a narrow column of the "
                                              u"reply, which makes its line longer"_s},
                             {u"2025"_s, u"Sold"_s}},
                            13);
    const qreal height = view.heightForWidth(260);
    const AnswerTimelineView::EntryLayout first = view.entry(0);
    const AnswerTimelineView::EntryLayout second = view.entry(1);
    const AnswerTimelineView::EntryLayout last = view.entry(2);

    EXPECT_EQ(first.dot.size(), QSizeF(7, 7));
    // The first dot starts 9 points down: 4 of space above the entries and 5 more within the
    // entry.
    EXPECT_DOUBLE_EQ(first.dot.top(), 4 + 5);
    // Each pair is an entry and the one below it. The line starts at its own dot's lower edge and
    // ends 5 points above the next dot, however far the text between pushes that dot down.
    for (const auto& [entry, next] : {std::pair{first, second}, std::pair{second, last}}) {
        EXPECT_DOUBLE_EQ(entry.line.top(), entry.dot.bottom());
        EXPECT_DOUBLE_EQ(entry.line.bottom() + 5, next.dot.top());
    }
    EXPECT_TRUE(last.line.isEmpty()) << "no line below the last dot";
    EXPECT_GT(second.line.height(), first.line.height()) << "a wrapping text makes its line longer";
    EXPECT_DOUBLE_EQ(height, last.text.bottom() + 4) << "no space below the last text";
    // Section 1 is the second row of the reading; its first ten characters are the marker, so the
    // date is not rewritten as chart labels are.
    EXPECT_EQ(view.plainText(0, view.textLength()).section(u'\n', 1, 1).left(10), u"2024-03-05"_s)
        << "a date marker stays as written";
    EXPECT_EQ(AnswerTimelineView::markerPointSize(13), 11);
    EXPECT_LE(view.contentWidth(1000), 1000);
}

// ---- Market card ----

TEST(MarketCardViewTest, ChangesShowTheirMagnitudeWithTheDirectionsArrowAndColour)
{
    struct Case {
        const char* name;
        std::optional<QString> change;
        QString shown;
        bool falling;
    };
    // A leading sign is taken off, since the arrow stands for it: -0.32% shows 0.32% with the
    // falling arrow. Minus sign, en dash and hyphen-minus all mean falling, more than the
    // statistics card accepts. A sign alone leaves an empty text but still counts as a change with
    // a direction.
    const Case cases[] = {
        {"plus", u"+1.2%"_s, u"1.2%"_s, false},
        {"minus sign U+2212", u"\u22120.32%"_s, u"0.32%"_s, true},
        {"hyphen-minus", u"-0.32%"_s, u"0.32%"_s, true},
        {"en dash", u"\u20133"_s, u"3"_s, true},
        {"no sign", u"0.5%"_s, u"0.5%"_s, false},
        {"only a plus", u"+"_s, u""_s, false},
        {"only a hyphen-minus", u"-"_s, u""_s, true},
    };
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            MarketCardView view({{u"Apple"_s, u"189.84"_s, c.change}}, 14.5);
            const QImage image = paintBlock(view, 400, palette);
            const MarketCardView::RowLayout row = view.row(0);
            EXPECT_TRUE(row.hasChange);
            EXPECT_EQ(row.changeText, c.shown);
            EXPECT_EQ(row.falling, c.falling);
            EXPECT_EQ(row.arrowSymbol, c.falling ? u"arrow.down.right"_s : u"arrow.up.right"_s);
            // The direction's colour has to be there and the other one wholly absent, so a wrongly
            // coloured arrow or number fails on either line.
            EXPECT_GT(c.falling ? redPixels(image) : greenPixels(image), 0);
            EXPECT_EQ(c.falling ? greenPixels(image) : redPixels(image), 0);
        }
    }
}

// The quotes mix short and long names, changes of different lengths and one without a change, so
// that prices would drift apart if each row were laid out on its own.
TEST(MarketCardViewTest, PricesLineUpAndLongNamesAreCutOnOneLine)
{
    MarketCardView view({{u"Apple"_s, u"189.84"_s, u"+1.2%"_s},
                         {u"Microsoft"_s, u"415.10"_s, u"-0.3%"_s},
                         {u"A company name far too long for the row of this card"_s, u"12.00"_s, u"+10%"_s},
                         {u"Gold"_s, u"2,650"_s, std::nullopt}},
                        14.5);
    const qreal width = 360;
    view.heightForWidth(width);
    EXPECT_DOUBLE_EQ(view.row(0).price.right(), view.row(1).price.right()) << "changes narrower than 64 points";
    EXPECT_DOUBLE_EQ(view.row(0).price.right(), view.row(2).price.right());
    // 360 - 14 = 346: the missing change leaves no empty column to the right of the price.
    EXPECT_DOUBLE_EQ(view.row(3).price.right(), width - 14) << "without a change the price ends at the edge";
    EXPECT_TRUE(view.row(2).shownName.endsWith(ellipsis));
    // The name has 52 characters, so the shown text, its ellipsis included, has to be really
    // shorter and not just end in the mark.
    EXPECT_LT(view.row(2).shownName.size(), 50);
    // A rule separates a row from the one above, so the first row has none.
    EXPECT_FALSE(view.row(0).ruleAbove);
    EXPECT_TRUE(view.row(1).ruleAbove);
}

TEST(MarketCardViewTest, TenQuotesGiveTenRowsAndTheCardStopsAt460Points)
{
    QList<MarketQuote> quotes;
    for (int i = 0; i < 10; ++i)
        quotes.append({u"Q%1"_s.arg(i), u"%1"_s.arg(i), u"+%1%"_s.arg(i)});
    MarketCardView view(quotes, 14.5);
    // The content takes the offered width up to 460 points: 800 gives 460, and 300 stays 300.
    EXPECT_EQ(view.contentWidth(800), 460);
    EXPECT_EQ(view.contentWidth(300), 300);
    EXPECT_DOUBLE_EQ(view.heightForWidth(800), view.heightForWidth(460));
    // Laid out again before rows are read: the two heights above may be computed in either order,
    // so the layout left behind could be that of 460.
    view.heightForWidth(800);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(view.row(i).ruleAbove, i > 0);
        // Even with 800 points offered, prices stay inside the 460-point card, at most at 446.
        EXPECT_LE(view.row(i).price.right(), 460 - 14);
        if (i > 0) {
            EXPECT_GT(view.row(i).rect.top(), view.row(i - 1).rect.top());
        }
    }
    // A single quote has to give a lower card, so the height follows the number of rows and is not
    // fixed.
    MarketCardView one({quotes.first()}, 14.5);
    EXPECT_LT(one.heightForWidth(460), view.heightForWidth(460));
}

// ---- Weather card ----

TEST(WeatherCardViewTest, SymbolNameFollowsTheFirstMatchingWords)
{
    // The order of the checks decides where several words match: Light snow showers gives the rain
    // symbol although it names snow, and Partly cloudy gives the sun with a cloud, not the plain
    // cloud. Case does not matter, as MIST shows. Unknown words such as Hot and a missing
    // condition share one fallback.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {u"Partly cloudy"_s, u"cloud.sun.fill"_s},
        {u"Thunderstorms"_s, u"cloud.bolt.rain.fill"_s},
        {u"Sunny"_s, u"sun.max.fill"_s},
        {u"Light snow showers"_s, u"cloud.rain.fill"_s},
        {u"Drizzle"_s, u"cloud.drizzle.fill"_s},
        {u"Snow flurries"_s, u"cloud.snow.fill"_s},
        {u"Morning MIST"_s, u"cloud.fog.fill"_s},
        {u"Windy"_s, u"wind"_s},
        {u"Overcast"_s, u"cloud.fill"_s},
        {u"Clear"_s, u"sun.max.fill"_s},
        {u"Hot"_s, u"cloud.sun.fill"_s},
        {std::nullopt, u"cloud.sun.fill"_s},
    };
    for (const auto& [condition, symbol] : cases)
        EXPECT_EQ(WeatherCardView::symbolName(condition), symbol) << condition.value_or(u"(none)"_s).toStdString();
}

TEST(WeatherCardViewTest, ShowsWhatTheReportHasAndAtMostFourDetails)
{
    // Two details more than the card shows, so the cut after four can be seen.
    QList<Fact> six;
    for (const QString& label : {u"Wind"_s, u"Rain"_s, u"Humidity"_s, u"UV"_s, u"Sunrise"_s, u"Sunset"_s})
        six.append({label, u"x"_s});

    WeatherCardView full({u"Oslo"_s, u"Partly cloudy"_s, u"3°C"_s, u"-2°C"_s, six}, 14.5);
    full.heightForWidth(460);
    EXPECT_EQ(full.shownLocation(), u"Oslo"_s);
    EXPECT_EQ(full.shownLow(), u"L -2°C"_s);
    // The first four are kept in the report's order and written in capitals; Sunrise and Sunset
    // are dropped.
    EXPECT_EQ(full.shownDetailLabels(), (QStringList{u"WIND"_s, u"RAIN"_s, u"HUMIDITY"_s, u"UV"_s}));
    EXPECT_TRUE(full.hasDetailRule());
    EXPECT_DOUBLE_EQ(full.highRect().right(), 460 - 14);

    // Only a condition and a high temperature: place, low and details are missing, and each has to
    // leave its text empty or its rule out instead of showing a placeholder.
    WeatherCardView bare({std::nullopt, u"Sunny"_s, u"31°C"_s, std::nullopt, {}}, 14.5);
    const qreal bareHeight = bare.heightForWidth(460);
    EXPECT_EQ(bare.shownLocation(), QString());
    EXPECT_EQ(bare.shownLow(), QString());
    EXPECT_FALSE(bare.hasDetailRule());
    EXPECT_LT(bareHeight, full.heightForWidth(460));
    // Alone beside the symbol, the condition is centred on it.
    EXPECT_NEAR(bare.conditionRect().center().y(), bare.symbolRect().center().y(), 1);
    EXPECT_EQ(bare.contentWidth(900), 460);
}

// ---- Chart card ----

TEST(AnswerChartViewTest, ScalesAndAxisLabelsFollowTheChartsValues)
{
    struct Case {
        const char* name;
        ChartSpec chartSpec;
        bool logarithmic;
        std::pair<double, double> domain;
        QStringList verticalLabels;  // top to bottom
    };
    // A logarithmic domain runs from 0.8 times the smallest value to 1.25 times the largest: 1 to
    // 60 gives 0.8 to 75. Bars on a linear scale include zero and get 8 % above the top, so 8
    // becomes 8.64, while all-negative bars end at 0. A linear line gets 12 % of its span at both
    // ends: -4 to 10 spans 14, so 1.68 is added on each side.
    const Case cases[] = {
        {"bar 3, 5, 8", barChart({3, 5, 8}), false, {0, 8.64}, {u"8"_s, u"6"_s, u"4"_s, u"2"_s, u"0"_s}},
        {"line 1 to 60: log without asking", lineChart({1, 30, 60}), true, {0.8, 75}, {u"30"_s, u"10"_s, u"3"_s, u"1"_s}},
        {"bar asking for log, 2 and 40", barChart({2, 40}, true), true, {1.6, 50}, {u"30"_s, u"10"_s, u"3"_s}},
        {"line over six decades", lineChart({1, 1000, 1000000}), true, {0.8, 1250000}, {u"1.0M"_s, u"10K"_s, u"100"_s, u"1"_s}},
        {"bar 1 and 1000 stays linear", barChart({1, 1000}), false, {0, 1080},
         {u"1.0K"_s, u"800"_s, u"600"_s, u"400"_s, u"200"_s, u"0"_s}},
        {"log asked over negative values", lineChart({-4, 10}, true), false, {-5.68, 11.68},
         {u"10"_s, u"5"_s, u"0"_s, u"-5"_s}},
        {"bar all negative", barChart({-4, -2}), false, {-4, 0}, {u"0"_s, u"-1"_s, u"-2"_s, u"-3"_s, u"-4"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerChartView view(c.chartSpec, 14.5);
        // The image is not needed; the call lays the chart out and runs its painting at each
        // scale.
        paintBlock(view, 420);
        EXPECT_EQ(view.logarithmic(), c.logarithmic);
        EXPECT_NEAR(view.domain().first, c.domain.first, 1e-9);
        EXPECT_NEAR(view.domain().second, c.domain.second, 1e-9);
        // Linear labels are even steps inside the domain: 0 to 8.64 gives 0, 2, 4, 6, 8.
        // Logarithmic ones are 1 and 3 times powers of ten, so 1.6 to 50 gives 3, 10, 30; over six
        // decades they thin out to every second power.
        EXPECT_EQ(view.verticalAxisLabels(), c.verticalLabels);
    }
}

TEST(AnswerChartViewTest, ValuesArePlacedOnTheirScale)
{
    AnswerChartView logChart(lineChart({1, 10, 100}, true), 14.5);
    logChart.heightForWidth(420);
    // Image y grows downwards, so a higher value has the smaller y and a rising step comes out
    // positive.
    const qreal firstStep = logChart.pointPosition(0).y() - logChart.pointPosition(1).y();
    const qreal secondStep = logChart.pointPosition(1).y() - logChart.pointPosition(2).y();
    EXPECT_GT(firstStep, 0);
    EXPECT_NEAR(firstStep, secondStep, 0.01) << "each decade takes the same height";

    AnswerChartView linear(barChart({2, 4, 8}), 14.5);
    linear.heightForWidth(420);
    const QRectF plot = linear.plotRect();
    // All bars are positive, so the domain starts at zero and the lower edge of the plot is the
    // zero line.
    const qreal zero = plot.bottom();
    // Value 4 has to stand twice as far above zero as value 2, which holds only on a linear scale
    // with a true zero.
    EXPECT_NEAR(zero - linear.pointPosition(1).y(), 2 * (zero - linear.pointPosition(0).y()), 0.01);
    EXPECT_LT(linear.pointPosition(0).x(), linear.pointPosition(1).x());
    // Three categories take a third of the width each, so the middle of the second is the middle
    // of the plot.
    EXPECT_NEAR(linear.pointPosition(1).x(), plot.center().x(), 0.01) << "categories share the width";
}

TEST(AnswerChartViewTest, LineChartsHaveAHeadlineWithTheChangeSinceTheFirstPoint)
{
    struct Case {
        const char* name;
        ChartSpec chartSpec;
        QString value;
        QString change;  // empty: no change group
        bool falling;
    };
    // The change compares the last point with the first and ignores those between: 100 to 121 is
    // +21.0%, 200 to 150 is -25.0%. From zero there is no ratio, so no change is shown. A tenfold
    // rise reads 10× instead of a percentage. The headline keeps the written value's currency sign
    // and decimals and adds the thousands separator: $1234.5 becomes $1,234.5.
    const Case cases[] = {
        {"rising", lineChart({100, 110, 121}), u"121"_s, u"+21.0%"_s, false},
        {"falling", lineChart({200, 150}), u"150"_s, u"-25.0%"_s, true},
        {"from zero", lineChart({0, 5}), u"5"_s, QString(), false},
        {"tenfold", lineChart({1, 10}), u"10"_s, u"10×"_s, false},
        {"written value regrouped",
         ChartSpec{ChartSpec::Kind::line, std::nullopt, false, {{u"a"_s, 1000, u"$1000"_s}, {u"b"_s, 1234.5, u"$1234.5"_s}}},
         u"$1,234.5"_s, u"+23.4%"_s, false},
        {"bar charts have none", barChart({100, 121}), QString(), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerChartView view(c.chartSpec, 14.5);
        const QImage image = paintBlock(view, 420);
        EXPECT_EQ(view.headlineValue(), c.value);
        EXPECT_EQ(view.headlineChange(), c.change);
        EXPECT_EQ(view.changeFalling(), c.falling);
        // Colour is tied to the change text: a line without a change and a bar chart have to paint
        // neither red nor green.
        EXPECT_EQ(redPixels(image) > 0, !c.change.isEmpty() && c.falling);
        EXPECT_EQ(greenPixels(image) > 0, !c.change.isEmpty() && !c.falling);
    }
}

TEST(AnswerChartViewTest, CategoryLabelsAreThinnedAndDatesShownAsMonthAndDay)
{
    // Twelve dates, one a month, with the month padded to two digits so that each label is a full
    // date such as 2024-01-09.
    QList<ChartPoint> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append({u"2024-%1-09"_s.arg(i, 2, 10, QChar(u'0')), double(i), QString::number(i)});
    AnswerChartView view(ChartSpec{ChartSpec::Kind::bar, std::nullopt, false, twelve}, 14.5);
    view.heightForWidth(420);
    // Every third label is shown, for months 1, 4, 7 and 10, and the last point is added so that
    // the axis names its end. Dates read month/day without leading zeros.
    EXPECT_EQ(view.horizontalAxisLabels(), (QStringList{u"1/9"_s, u"4/9"_s, u"7/9"_s, u"10/9"_s, u"12/9"_s}));

    // Two labels need no thinning, and text that is not a date is shown as written.
    AnswerChartView few(ChartSpec{ChartSpec::Kind::line, std::nullopt, false, {{u"Q1"_s, 1, u"1"_s}, {u"Q2"_s, 2, u"2"_s}}}, 14.5);
    few.heightForWidth(420);
    EXPECT_EQ(few.horizontalAxisLabels(), (QStringList{u"Q1"_s, u"Q2"_s}));
}

TEST(AnswerChartViewTest, TheTitleStandsAboveTheChartAndEveryChartKeepsItsHeight)
{
    ChartSpec titled = barChart({3, 5, 8});
    titled.title = u"Sales by quarter"_s;
    AnswerChartView withTitle(titled, 14.5);
    AnswerChartView without(barChart({3, 5, 8}), 14.5);
    AnswerChartView line(lineChart({3, 5, 8}), 14.5);
    const qreal plain = without.heightForWidth(420);
    // Without title or headline the card is the fixed chart height between two margins of 14. The
    // titled and the line card below add to this height; the plot does not shrink to make room.
    EXPECT_EQ(plain, 14 + AnswerChartView::chartHeight + 14);
    EXPECT_GT(withTitle.heightForWidth(420), plain);
    EXPECT_LT(withTitle.titleRect().bottom(), withTitle.plotRect().top());
    EXPECT_GT(line.heightForWidth(420), plain) << "the headline takes room";
}

TEST(AnswerChartViewTest, ValuesNoScaleCanPlaceStillGiveACard)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Each spec breaks a step of the scale or the change: a logarithm over values of zero or less,
    // bars that are all zero, an infinite first value, a span of 2e300, and a flat line whose span
    // is zero.
    const ChartSpec specs[] = {
        lineChart({-5, 0, 5}, true),
        barChart({0, 0}, true),
        lineChart({inf, 1}),
        barChart({1e300, -1e300}),
        lineChart({5, 5}),
    };
    for (const ChartSpec& chartSpec : specs) {
        AnswerChartView view(chartSpec, 13);
        const QImage image = paintBlock(view, 300);
        // A height that is infinite or not a number would spread into the layout of whatever holds
        // the card.
        EXPECT_TRUE(std::isfinite(view.heightForWidth(300)));
        // A division by zero or by infinity would show up as the words nan or inf in the headline,
        // so both are looked for in either case.
        EXPECT_FALSE(view.headlineChange().contains(u"nan"_s, Qt::CaseInsensitive));
        EXPECT_FALSE(view.headlineChange().contains(u"inf"_s, Qt::CaseInsensitive));
    }
}
