// The line grammar of ordinary reply text: headings, dividers, quotes, lists, pipe tables and
// paragraphs, with the order of the rules deciding overlaps.
#include "RenderingTestSupport.h"

#include <gtest/gtest.h>

using namespace MarkdownRenderer;
using RenderingTest::describe;

namespace {

// One reply text and the describe strings of all its blocks. The lists are compared whole, so the
// number and order of blocks count too, and an empty list means no block at all rather than an
// empty one.
struct TextCase {
    const char* name;
    QString text;
    QStringList expected;
};

// GoogleTest would otherwise print the raw bytes of the struct beside a failing case.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextBlocksTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextBlocksTest, ReadsLinesAsSpecifiedBlocks)
{
    EXPECT_EQ(describe(parseTextBlocks(GetParam().text)), GetParam().expected);
}

// Expected strings use the notation of describe. In the dividers case the first three lines give
// "hr", while "- - -" is read as a bullet whose text is "- -". In the case with a separator in the
// body, "|:-:|" vanishes between rows 1 and 2, the blank line closes the table, and "| 3 |", with
// no separator under it, falls back to a paragraph.
const TextCase textCases[] = {
    {"empty", "", {}},
    {"only blank lines and spaces", " \n\t\n  \n", {}},
    {"blank line does not end a paragraph", "First para.\n\nSecond para.", {"p: First para.\n\nSecond para."}},
    {"paragraph keeps inner spaces and trims its ends", "\n  lead   three\n   indented  \n\n",
        {"p: lead   three\n   indented"}},
    {"list interrupts a paragraph", "Intro\n- one\n- two", {"p: Intro", "ul: one | two"}},
    {"blank line splits lists", "- one\n\n- two", {"ul: one", "ul: two"}},
    {"indentation is ignored and lists do not nest", "- a\n  - nested\n- b", {"ul: a | nested | b"}},
    {"bullet markers in order", "* star\n+ plus\n- dash", {"ul: star | plus | dash"}},
    {"bullet then numbered", "- one\n1. two", {"ul: one", "ol: two"}},
    {"numbers are not kept", "3. three\n4) four", {"ol: three | four"}},
    {"three digits is an item, four is not", "100. hundred\n2024. A year", {"ol: hundred", "p: 2024. A year"}},
    {"other scripts' digits and fractions number items", "\u0663. three\n\u00BD. half", {"ol: three | half"}},
    {"number with nothing after it", "1.", {"p: 1."}},
    {"bullet with nothing after it", "- ", {"p: -"}},
    {"bullet marker with only spaces after it", "-    ", {"p: -"}},
    {"level four heading", "#### Four", {"h4: Four"}},
    {"heading keeps a closing hash", "# Title #", {"h1: Title #"}},
    {"five hashes is paragraph text", "##### Five", {"p: ##### Five"}},
    {"no space after hash", "#NoSpace", {"p: #NoSpace"}},
    {"tab after hash does not make a heading", "#\tTab", {"p: #\tTab"}},
    {"heading of only spaces", "#   ", {"p: #"}},
    {"heading interrupts paragraph", "text\n## Sub\nmore", {"p: text", "h2: Sub", "p: more"}},
    {"heading text is inline", "## **Bold** head", {"h2: <strong>Bold</> head"}},
    {"dividers", "---\n***\n___\n- - -", {"hr", "hr", "hr", "ul: - -"}},
    {"two dashes are text", "--", {"p: --"}},
    {"mixed divider characters are text", "-*-", {"p: -*-"}},
    {"bold text is no divider", "**bold** text", {"p: <strong>bold</> text"}},
    {"quote lines join", "> a\n> b", {"q: a\nb"}},
    {"empty quote", ">", {"q: "}},
    {"nested quote marker stays", ">> deeper", {"q: > deeper"}},
    {"quote of a list item stays quote text", "> - item", {"q: - item"}},
    {"quote ends at a plain line", "> a\nb", {"q: a", "p: b"}},
    {"indented quote", "   >  spaced", {"q: spaced"}},
    {"table with separator and cut row", "| A | B |\n|---|:---:|\n| 1 | 2 | 3 |", {"table: A | B / 1 | 2"}},
    {"table row padded", "| A | B | C |\n|---|---|---|\n| 1 |", {"table: A | B | C / 1 |  | "}},
    {"table without separator is text", "| A | B |\n| 1 | 2 |", {"p: | A | B |\n| 1 | 2 |"}},
    {"table header as last line is text", "intro\n| A | B |", {"p: intro\n| A | B |"}},
    {"separator in the body is dropped, blank line ends", "| A |\n|---|\n| 1 |\n|:-:|\n| 2 |\n\n| 3 |",
        {"table: A / 1 / 2", "p: | 3 |"}},
    {"no escaping in cells", "| a \\| b |\n|---|\n", {"table: a \\ | b"}},
    {"cells are inline text", "| *x* | `y` |\n|---|---|", {"table: <em>x</> | <code>y</>"}},
    {"table interrupts paragraph", "before\n| A |\n| - |\n| 1 |\nafter", {"p: before", "table: A / 1", "p: after"}},
    {"separator needs a dash", "| A |\n| : |", {"p: | A |\n| : |"}},
    {"carriage returns stay and break pipe lines", "| A |\r\n|---|\r\n| 1 |\r",
        {"p: | A |\r\n|---|\r\n| 1 |"}},
    {"carriage return before line feed stays in paragraph", "a\r\nb", {"p: a\r\nb"}},
    {"no-break spaces are trimmed like spaces", "\u00A0# Title", {"h1: Title"}},
};

// No name generator is passed, because the case names hold spaces, which GoogleTest does not
// accept in test names. The tests are numbered from 0 instead, so a case inserted in the middle
// shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Cases, TextBlocksTest, ::testing::ValuesIn(textCases));

// Looks at the cells themselves, because empty cells are hard to count in the text that describe
// gives.
TEST(TextBlocks, EveryTableRowIsAsWideAsItsHeader)
{
    // With two headers, the three rows cover one cell to be padded, four cells to be cut, and "|
    // |", a single empty cell that is padded as well.
    const QList<Block> blocks = parseTextBlocks(QStringLiteral("| A | B |\n|--|--|\n| 1 |\n| 1 | 2 | 3 | 4 |\n| |"));
    // These are assertions that stop the test, since the lines below take the first block and
    // dereference the table.
    ASSERT_EQ(blocks.size(), 1);
    const Table* table = blocks.first().as<Table>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows.size(), 3);
    for (const auto& row : table->rows)
        EXPECT_EQ(row.size(), table->headers.size());
}

}  // namespace
