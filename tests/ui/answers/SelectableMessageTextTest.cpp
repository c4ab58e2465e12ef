// The layout of one piece of reply text: its sizes for the widths offered, the caching of those
// sizes, and the fonts and marks its runs are drawn with.

#include "ui/answers/SelectableMessageText.h"
#include "ui/style/DesignTokens.h"

#include <gtest/gtest.h>

#include <QtGui/QFontInfo>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Checks how a piece of attributed text is measured, cached, rendered and hit-tested. The size
// tests compare one layout with another instead of with fixed pixel numbers, so they don't depend
// on the font installed. The rendering tests join plain, marked and plain text into one string
// with this helper, then look up the format at a chosen character. The marked run therefore starts
// at the length of the text before it.
AttributedString styled(const QString& before, const QString& marked, const AttributedString::Attributes& attributes,
                        const QString& after = {})
{
    AttributedString text(before);
    text.append(marked, attributes);
    text.append(after);
    return text;
}

// Has to stay wider than the 120 and 150 offered below, or the wrapping, caching and offset tests
// would have only one line to look at.
const QString longLine = u"This sentence is long enough that it has to wrap onto several lines in a narrow box."_s;

TEST(SelectableMessageTextTest, EmptyTextIsOneByZero)
{
    SelectableMessageText text(AttributedString(), 14.5);
    EXPECT_EQ(text.naturalSize(), QSizeF(1, 0));
    EXPECT_EQ(text.sizeThatFits(1), QSizeF(1, 0));
    EXPECT_EQ(text.sizeThatFits(300), QSizeF(1, 0));
}

TEST(SelectableMessageTextTest, SizeForTheWidthOffered)
{
    SelectableMessageText shortText(AttributedString(u"Short"_s), 14.5);
    const QSizeF natural = shortText.naturalSize();
    // A width equal to its own ceiling is a whole number, so the natural width must come out
    // rounded up.
    EXPECT_EQ(natural.width(), std::ceil(natural.width()));
    EXPECT_GT(natural.height(), 0);

    // No usable width: the natural size.
    for (const std::optional<qreal> width : {std::optional<qreal>(), std::optional<qreal>(0), std::optional<qreal>(-5),
                                             std::optional<qreal>(std::numeric_limits<qreal>::infinity()),
                                             std::optional<qreal>(std::numeric_limits<qreal>::quiet_NaN())})
        EXPECT_EQ(shortText.sizeThatFits(width), natural);
    // A wider box: the natural width, not the offered one.
    EXPECT_EQ(shortText.sizeThatFits(500), natural);

    SelectableMessageText wrapping(AttributedString(longLine), 14.5);
    const QSizeF oneLine = wrapping.naturalSize();
    const QSizeF wrapped = wrapping.sizeThatFits(120);
    // Once the text wraps, its width is the full width offered, even where the lines break short
    // of it.
    EXPECT_DOUBLE_EQ(wrapped.width(), 120);
    // More than twice the height of one line means that at least three lines were laid out.
    EXPECT_GT(wrapped.height(), 2 * oneLine.height());

    // Lines of the text are lines of the layout, with no width offered too.
    SelectableMessageText twoLines(AttributedString(u"first\nsecond"_s), 14.5);
    // Two lines should be about twice as high as one; 1.5 leaves room for line spacing and
    // rounding.
    EXPECT_GT(twoLines.naturalSize().height(), 1.5 * natural.height());
    EXPECT_LT(twoLines.naturalSize().width(), oneLine.width());
}

TEST(SelectableMessageTextTest, SizesAreKeptPerWidthUntilAnInputChanges)
{
    SelectableMessageText text(AttributedString(longLine), 14.5);
    const QSizeF first = text.sizeThatFits(150);
    // Read after the first measurement, so a second request for 150 that lays the text out again
    // would raise the count.
    const int laidOut = text.layoutCount();
    EXPECT_EQ(text.sizeThatFits(150), first);
    EXPECT_EQ(text.layoutCount(), laidOut);

    // The text passed in is a new object with equal content, so refresh has to compare values to
    // report that nothing changed.
    EXPECT_FALSE(text.refresh(AttributedString(longLine), 14.5, QFont::Normal));
    EXPECT_EQ(text.sizeThatFits(150), first);
    EXPECT_EQ(text.layoutCount(), laidOut);

    // Only the weight changes: rendered anew, the stored heights forgotten.
    EXPECT_TRUE(text.refresh(AttributedString(longLine), 14.5, QFont::DemiBold));
    // The size itself is not needed; the call makes the text lay itself out in the new weight.
    text.sizeThatFits(150);
    EXPECT_GT(text.layoutCount(), 0);
    EXPECT_EQ(text.weight(), QFont::DemiBold);
}

// The format of the character at `at`; nothing when it has none of its own.
std::optional<QTextCharFormat> formatOf(const AttributedString& text, qreal pointSize, int at)
{
    for (const QTextLayout::FormatRange& range : SelectableMessageText::render(text, pointSize, QFont::Normal, Qt::blue)) {
        // The end of a range is exclusive: one with start 2 and length 6 covers characters 2 to 7,
        // and 8 already belongs to the text after it.
        if (at >= range.start && at < range.start + range.length)
            return range.format;
    }
    return std::nullopt;
}

TEST(SelectableMessageTextTest, RunsBecomeFonts)
{
    using Attributes = AttributedString::Attributes;
    struct Case {
        const char* name;
        Attributes attributes;
        qreal pointSize;
        bool bold;
        bool italic;
        bool fixedPitch;
        qreal fontPoints;  // our points
        bool strike;
    };
    // Starts from default attributes and lets the lambda set a few, so each row below names just
    // the marks it is about.
    const auto with = [](auto set) {
        Attributes attributes;
        set(attributes);
        return attributes;
    };
    // Plain code is one point smaller with a floor of 9: 14.5 gives 13.5, while 9.5 would give 8.5
    // and is raised to 9. Code that is also strong keeps the full 14.5.
    const Case cases[] = {
        {"bold italic", with([](Attributes& a) { a.strong = a.emphasis = true; }), 14.5, true, true, false, 14.5, false},
        {"italic", with([](Attributes& a) { a.emphasis = true; }), 14.5, false, true, false, 14.5, false},
        {"code one point smaller", with([](Attributes& a) { a.code = true; }), 14.5, false, false, true, 13.5, false},
        {"code never below 9", with([](Attributes& a) { a.code = true; }), 9.5, false, false, true, 9, false},
        {"emphasised code at body size", with([](Attributes& a) { a.code = a.strong = true; }), 14.5, true, false, true, 14.5,
         false},
        {"strikethrough keeps its font", with([](Attributes& a) { a.strikethrough = true; }), 14.5, false, false, false, 14.5,
         true},
    };
    for (const Case& c : cases) {
        // "a " takes characters 0 and 1, so 3 lies inside the marked run. If no range covered it,
        // value() would throw and the test would fail.
        const QTextCharFormat format = formatOf(styled(u"a "_s, u"marked"_s, c.attributes, u" b"_s), c.pointSize, 3).value();
        const QFont font = format.font();
        EXPECT_EQ(font.bold(), c.bold) << c.name;
        EXPECT_EQ(font.italic(), c.italic) << c.name;
        // Either the fixed pitch flag or the monospace hint counts as a request for a code font.
        EXPECT_EQ(font.fixedPitch() || font.styleHint() == QFont::Monospace, c.fixedPitch) << c.name;
        // The expected size goes through the same systemFont conversion, so points are compared in
        // the font's own unit; 0.01 absorbs rounding.
        EXPECT_NEAR(font.pointSizeF(), DesignTokens::systemFont(c.fontPoints).pointSizeF(), 0.01) << c.name;
        EXPECT_EQ(format.fontStrikeOut(), c.strike) << c.name;
        EXPECT_FALSE(format.fontUnderline()) << c.name;
        // Plain text beside the run has no format of its own: the body font in the label colour.
        EXPECT_FALSE(formatOf(styled(u"a "_s, u"marked"_s, c.attributes, u" b"_s), c.pointSize, 0).has_value()) << c.name;
    }
}

TEST(SelectableMessageTextTest, ALinkIsUnderlinedInTheLinkColourAndItsNeighboursAreNot)
{
    AttributedString::Attributes link;
    link.link = QUrl(u"https://example.com/page"_s);
    const AttributedString text = styled(u"see "_s, u"this page"_s, link, u" please"_s);
    // "see " is four characters long, so the link covers 4 to 12 and 5 is inside it.
    const QTextCharFormat linked = formatOf(text, 14.5, 5).value();
    EXPECT_TRUE(linked.fontUnderline());
    // Blue is the link colour that formatOf passes to render.
    EXPECT_EQ(linked.foreground().color(), QColor(Qt::blue));
    EXPECT_EQ(linked.anchorHref(), u"https://example.com/page"_s);
    EXPECT_FALSE(formatOf(text, 14.5, 0).has_value());
    EXPECT_FALSE(formatOf(text, 14.5, int(text.size()) - 1).has_value());
}

TEST(SelectableMessageTextTest, OffsetsFollowThePoint)
{
    SelectableMessageText text(AttributedString(longLine), 14.5);
    // The same width goes to each offsetAt call below, so the offsets refer to the wrapping
    // measured here.
    const QSizeF size = text.sizeThatFits(150);
    EXPECT_EQ(text.offsetAt(QPointF(0, -3), 150), 0);
    EXPECT_EQ(text.offsetAt(QPointF(0, 1), 150), 0);
    // Below the last line the offset is the full length, one past the last character, although x
    // is only 10.
    EXPECT_EQ(text.offsetAt(QPointF(10, size.height() + 3), 150), longLine.size());
    // Halfway down at the left edge is the start of a later line, so the offset must lie strictly
    // between the two ends.
    const int secondLine = text.offsetAt(QPointF(0, size.height() / 2), 150);
    EXPECT_GT(secondLine, 0);
    EXPECT_LT(secondLine, longLine.size());
}

}  // namespace
