// Inline text: emphasis, strong emphasis, code, strikethrough and links become attributes; only
// web links stay links; white space and line breaks stay exactly as written; block syntax inside
// a piece of text stays literal, also where a full Markdown reader would see a block.
#include "RenderingTestSupport.h"

#include <gtest/gtest.h>

using MarkdownRenderer::inlineText;
using RenderingTest::markup;

namespace {

// In the expected string a run's attributes are listed together, separated by commas, so nested
// markup shows as one combined run instead of nested tags.
struct InlineCase {
    const char* name;
    QString text;
    QString expected;  // the shown characters with their runs
};

void PrintTo(const InlineCase& c, std::ostream* out)
{
    *out << c.name;
}

class InlineTextTest : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineTextTest, ShowsCharactersWithTheirAttributes)
{
    EXPECT_EQ(markup(inlineText(GetParam().text)), GetParam().expected);
}

// A new run starts wherever the set of attributes changes, so "**a *b* c**" gives three runs. Only
// http and https targets remain links, and their scheme is shown in lower case; other targets lose
// the link but keep their text. Markup that is never closed, and entities that are not known, stay
// as typed.
const InlineCase inlineCases[] = {
    {"empty", "", ""},
    {"plain", "just words", "just words"},
    {"strong and emphasis", "**Bold** and _it_", "<strong>Bold</> and <em>it</>"},
    {"nested", "***both*** and **a *b* c**", "<em,strong>both</> and <strong>a </><em,strong>b</><strong> c</>"},
    {"code span", "use `x = 1` here", "use <code>x = 1</> here"},
    {"strikethrough", "~~gone~~ stays", "<del>gone</> stays"},
    {"intraword underscores stay", "snake_case_name", "snake_case_name"},
    {"unterminated emphasis stays literal", "*open and **half", "*open and **half"},
    {"unterminated code stays literal", "a `b", "a `b"},
    {"escaped markup is literal", "\\*not\\* em", "*not* em"},
    {"https link", "[site](https://example.com/a)", "<link=https://example.com/a>site</>"},
    {"scheme in capitals stays a link", "[site](HTTPS://example.com)", "<link=https://example.com>site</>"},
    {"http link with emphasis inside", "[*a*](http://x.org)", "<em,link=http://x.org>a</>"},
    {"autolink", "<https://x.org/p>", "<link=https://x.org/p>https://x.org/p</>"},
    {"mail link is plain", "[me](mailto:me@x.org)", "me"},
    {"relative link is plain", "[doc](docs/readme.md)", "doc"},
    {"application scheme is plain", "[open](myapp://do)", "open"},
    {"file link is plain", "[f](file:///etc/passwd)", "f"},
    {"javascript link is plain", "[x](javascript:alert(1))", "x"},
    {"mail autolink is plain", "<me@x.org>", "me@x.org"},
    {"bare address is no link", "see https://x.org now", "see https://x.org now"},
    {"image shows its description", "![a cat](https://x.org/c.png)", "a cat"},
    {"reference link without definition stays literal", "[a][b]", "[a][b]"},
    {"raw HTML stays as written", "<b>bold</b> &", "<b>bold</b> &"},
    {"entities", "&amp; &lt;x&gt; &#65; &#x42; &unknown;", "& <x> A B &unknown;"},
};

INSTANTIATE_TEST_SUITE_P(Cases, InlineTextTest, ::testing::ValuesIn(inlineCases));

// Where a whole-document Markdown reader reads a piece of text differently from inline-only
// reading: the text must come through as written (block markers literal, every line and space
// kept), with only the inline constructs interpreted.
const InlineCase blockSyntaxCases[] = {
    {"heading marker", "# not a heading", "# not a heading"},
    {"heading marker on a later line", "a\n## b *c*", "a\n## b <em>c</>"},
    {"quote marker", "> not a quote", "> not a quote"},
    {"bullet marker", "- not a list", "- not a list"},
    {"numbered marker", "1. not a list", "1. not a list"},
    {"list marker after a line", "text\n- item\n1) item", "text\n- item\n1) item"},
    {"thematic break", "a\n***\nb", "a\n***\nb"},
    {"setext underline", "Title\n=====", "Title\n====="},
    {"setext dashes", "Title\n---", "Title\n---"},
    {"indented code", "    four spaces", "    four spaces"},
    {"fence markers", "~~~\ncode\n~~~", "~~~\ncode\n~~~"},
    {"link reference definition keeps its line", "[a]: https://x.org\ntext", "[a]: https://x.org\ntext"},
    {"html block", "<div>\nx\n</div>", "<div>\nx\n</div>"},
    {"pipe table", "| a | b |\n|---|---|", "| a | b |\n|---|---|"},
    {"blank lines stay", "a\n\n\nb", "a\n\n\nb"},
    {"three spaces stay", "a   b", "a   b"},
    {"leading indentation of later lines stays", "a\n   b\n\tc", "a\n   b\n\tc"},
    {"trailing spaces (a hard break) stay", "a  \nb", "a  \nb"},
    {"backslash before a line break stays", "a\\\nb", "a\\\nb"},
    {"trailing space at the end stays", "a ", "a "},
    {"emphasis across a line break", "*a\nb*", "<em>a\nb</>"},
    {"emphasis across a blank line", "*a\n\nb*", "<em>a\n\nb</>"},
    {"code span across a line break keeps the break", "`a\nb`", "<code>a\nb</>"},
    {"carriage returns stay", "a\r\n# b\rc", "a\r\n# b\rc"},
    {"line of only a marker", "a\n-\nb", "a\n-\nb"},
};

// These cases run through the same test body as the ones above; the separate prefix keeps the
// generated test names distinct.
INSTANTIATE_TEST_SUITE_P(BlockSyntax, InlineTextTest, ::testing::ValuesIn(blockSyntaxCases));

TEST(InlineText, KeepsCharactersOutsideTheBasicPlane)
{
    // The emoji U+1F600 takes two UTF-16 units in a QString, so a run measured in characters
    // instead of units would end too early. The last emoji is two code points held together by
    // U+200D and must not be pulled apart.
    const QString text = QStringLiteral("**\U0001F600 bold** e\u0301 \U0001F468\u200D\U0001F469");
    const AttributedString result = inlineText(text);
    EXPECT_EQ(markup(result), QStringLiteral("<strong>\U0001F600 bold</> e\u0301 \U0001F468\u200D\U0001F469"));
}

TEST(InlineText, KeepsALoneSurrogateAndANulCharacter)
{
    QString text = QStringLiteral("a *b* ");
    text.append(QChar(0xD800));
    text.append(QChar(u'\0'));
    text.append(u'z');
    const AttributedString result = inlineText(text);
    // The lone surrogate is kept as written; a NUL shows as the replacement character.
    QString expected = QStringLiteral("a b ");
    expected.append(QChar(0xD800));
    // A NUL is replaced one for one, as Markdown prescribes, so the positions of the characters
    // after it do not move.
    expected.append(QChar(0xFFFD));
    expected.append(u'z');
    EXPECT_EQ(result.text(), expected);
    // Index 2 is the b in the shown text "a b ", where the asterisks no longer count.
    EXPECT_TRUE(result.attributesAt(2).emphasis);
}

// Offsets refer to the shown text "x y z", not to the source with its asterisks: y is at index 2
// with length 1. Plain text has no run of its own, which is why there is exactly one, and the
// neighbours at 1 and 3 must stay unmarked.
TEST(InlineText, RunsCoverExactlyTheMarkedCharacters)
{
    const AttributedString result = inlineText(QStringLiteral("x **y** z"));
    ASSERT_EQ(result.runs().size(), 1);
    EXPECT_EQ(result.runs().first().start, 2);
    EXPECT_EQ(result.runs().first().length, 1);
    EXPECT_TRUE(result.attributesAt(2).strong);
    EXPECT_FALSE(result.attributesAt(1).strong);
    EXPECT_FALSE(result.attributesAt(3).strong);
}

// Equality covers the characters and their attributes but not the source syntax, so "**a**" equals
// "__a__" while the same letter in emphasis or without attributes differs.
TEST(InlineText, AttributedTextsCompareCharactersAndAttributes)
{
    EXPECT_EQ(inlineText(QStringLiteral("**a**")), inlineText(QStringLiteral("__a__")));
    EXPECT_NE(inlineText(QStringLiteral("**a**")), inlineText(QStringLiteral("*a*")));
    EXPECT_NE(inlineText(QStringLiteral("**a**")), AttributedString(QStringLiteral("a")));
    EXPECT_EQ(inlineText(QStringLiteral("a")), AttributedString(QStringLiteral("a")));
}

TEST(InlineText, RunsBecomeCharacterFormats)
{
    const AttributedString text = inlineText(QStringLiteral("*i* **b** `c` ~~s~~ [l](https://x.org)"));
    // The code font and link colour come from the caller through the style; the link colour is
    // looked for again in the last range below.
    AttributedString::Style style;
    style.codeFont = QFont(QStringLiteral("Monospace"));
    style.linkColor = QColor(Qt::blue);
    const QList<QTextLayout::FormatRange> ranges = text.formatRanges(style);
    // The five marked pieces give one range each, in text order, and the blanks between them give
    // none. The indexed checks below rely on that order.
    ASSERT_EQ(ranges.size(), 5);
    EXPECT_TRUE(ranges[0].format.fontItalic());
    EXPECT_EQ(ranges[1].format.fontWeight(), QFont::Bold);
    EXPECT_TRUE(ranges[2].format.fontFixedPitch());
    EXPECT_TRUE(ranges[3].format.fontStrikeOut());
    EXPECT_TRUE(ranges[4].format.isAnchor());
    EXPECT_EQ(ranges[4].format.anchorHref(), QStringLiteral("https://x.org"));
    EXPECT_EQ(ranges[4].format.foreground().color(), QColor(Qt::blue));
    // mid() cuts off at the end of the string, so an equal size shows that the range lies fully
    // inside the text.
    for (const auto& range : ranges)
        EXPECT_EQ(text.text().mid(range.start, range.length).size(), range.length);
}

}  // namespace
