// Code colouring: comment lines, string literals, keywords and numbers, line by line, with a
// process-wide cache.
#include "RenderingTestSupport.h"

#include "rendering/CodeHighlighter.h"

#include <gtest/gtest.h>

using RenderingTest::markup;

namespace {

// The expected string is the markup() form of the result: a coloured run is written as its colour
// name in angle brackets up to "</>", and uncoloured text stands bare.
struct LineCase {
    const char* name;
    QString line;
    QString expected;
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class HighlightLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(HighlightLineTest, ColoursTokens)
{
    EXPECT_EQ(markup(CodeHighlighter::highlightLine(GetParam().line)), GetParam().expected);
}

const LineCase lineCases[] = {
    {"empty", "", ""},
    {"indented comment is one segment", "  // note", "<secondaryLabel>  // note</>"},
    {"preprocessor line is a comment", "#include <x>", "<secondaryLabel>#include <x></>"},
    {"asterisk line is a comment", " * doc", "<secondaryLabel> * doc</>"},
    {"block comment opener", "/* a */ x", "<secondaryLabel>/* a */ x</>"},
    {"keyword then plain", "return value", "<systemPink>return</> value"},
    {"underscored number", "let n = 1_000", "<systemPink>let</> n = <systemOrange>1_000</>"},
    {"point ends a word", "12.5", "<systemOrange>12</>.<systemOrange>5</>"},
    {"hex and exponent are numbers", "0x1F 1e10 0X1p3", "<systemOrange>0x1F</> <systemOrange>1e10</> <systemOrange>0X1p3</>"},
    {"not numbers", "3px 1f 0b101 0x", "3px 1f 0b101 0x"},
    {"keywords are case-sensitive", "None none True", "<systemPink>None</> none <systemPink>True</>"},
    {"only whole words", "selfish self", "selfish <systemPink>self</>"},
    {"string literal", "x = \"a b\" + 'c'", "x = <systemRed>\"a b\"</> + <systemRed>'c'</>"},
    {"other quote inside a literal", "\"it's\"", "<systemRed>\"it's\"</>"},
    {"backslash does not escape", "\"a\\\" b \"c", "<systemRed>\"a\\\"</> b <systemRed>\"c</>"},
    {"unterminated literal runs to the end", "print('oops", "print(<systemRed>'oops</>"},
    {"backtick is ordinary", "`if`", "`<systemPink>if</>`"},
    {"keyword glued to punctuation", "if(x){return}", "<systemPink>if</>(x){<systemPink>return</>}"},
    {"digits of other scripts are words, not C numbers", "\u0661\u0662 x", "\u0661\u0662 x"},
    {"emoji and combining marks are characters", "e\u0301 = \"\U0001F600\"", "e\u0301 = <systemRed>\"\U0001F600\"</>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HighlightLineTest, ::testing::ValuesIn(lineCases));

TEST(CodeHighlighter, KeepsEveryCharacterAndLine)
{
    // The sample has an indented comment and a final line break, the places where splitting into
    // lines and joining again could lose characters. Line breaks stay outside the coloured runs.
    const QString code = QStringLiteral("def f(x):\n    # add\n    return x + 1\n");
    const AttributedString result = CodeHighlighter::highlight(code);
    EXPECT_EQ(result.text(), code);
    EXPECT_EQ(markup(result), QStringLiteral("<systemPink>def</> f(x):\n<secondaryLabel>    # add</>\n    "
                                             "<systemPink>return</> x + <systemOrange>1</>\n"));
    EXPECT_TRUE(CodeHighlighter::highlight(QString()).isEmpty());
}

TEST(CodeHighlighter, KeywordSetHasFortyNineWords)
{
    EXPECT_EQ(CodeHighlighter::keywords().size(), 49);
}

TEST(CodeHighlighter, IdenticalCodeSharesOneEntryAndTheCacheIsBounded)
{
    // The cache belongs to the whole process, so entries from earlier tests would spoil the count
    // of 1 expected below.
    CodeHighlighter::clearCache();
    const QString code = QStringLiteral("let a = 1");
    const AttributedString first = CodeHighlighter::highlight(code);
    EXPECT_EQ(CodeHighlighter::highlight(code), first);
    EXPECT_EQ(CodeHighlighter::cachedEntryCount(), 1);
    // Together with the first snippet this offers two entries more than the limit, so evictions
    // must have happened by the time the count is checked.
    for (int i = 0; i < CodeHighlighter::cacheCountLimit + 1; ++i)
        CodeHighlighter::highlight(QStringLiteral("x = %1").arg(i));
    EXPECT_EQ(CodeHighlighter::cachedEntryCount(), CodeHighlighter::cacheCountLimit);
    // Evicted code is coloured again, the same way.
    EXPECT_EQ(CodeHighlighter::highlight(code), first);
}

TEST(CodeHighlighter, NumbersIgnoreTheUsersLocale)
{
    // German writes a decimal comma, so a number check that used the default locale could behave
    // differently here. The default is global to the process and is put back at the end; EXPECT_EQ
    // rather than ASSERT_EQ makes sure that line is reached even after a mismatch.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(markup(CodeHighlighter::highlightLine(QStringLiteral("1e3"))), QStringLiteral("<systemOrange>1e3</>"));
    QLocale::setDefault(QLocale::system());
}

// Each colour must exist and must differ between the two values of the appearance flag.
// Color::none gives an invalid QColor, which tells "no colour" apart from a real one.
TEST(CodeHighlighter, ColoursFollowTheAppearance)
{
    using Color = AttributedString::TextColor;
    for (const Color color : {Color::secondaryLabel, Color::systemRed, Color::systemPink, Color::systemOrange}) {
        EXPECT_TRUE(AttributedString::systemColor(color, false).isValid()) << toRaw(color).toStdString();
        EXPECT_NE(AttributedString::systemColor(color, false), AttributedString::systemColor(color, true));
    }
    EXPECT_FALSE(AttributedString::systemColor(Color::none, false).isValid());
}

}  // namespace
