// The table reading of a fence body: a second chance for "left | right" lines before a fence is
// kept as code.
#include "RenderingTestSupport.h"

#include <gtest/gtest.h>

using namespace MarkdownRenderer;
using RenderingTest::describe;

namespace {

// The info is optional because a fence may carry no word at all. Such a fence and one with an
// empty word are read alike.
struct FencedTableCase {
    const char* name;
    QString body;
    std::optional<QString> info;
    QString expected;  // empty: no table
};

void PrintTo(const FencedTableCase& c, std::ostream* out)
{
    *out << c.name;
}

class FencedTableTest : public ::testing::TestWithParam<FencedTableCase> {};

TEST_P(FencedTableTest, ReadsOrRefuses)
{
    const std::optional<Block> table = parseFencedTable(GetParam().body, GetParam().info);
    EXPECT_EQ(table ? describe(*table) : QString(), GetParam().expected);
}

// The info word decides how willing the reader is. A language label such as "json" refuses, no
// word accepts plain "left | right" lines but not a table with outer pipes, and a card word
// accepts even that, keeping the outer pipes as empty cells and the dashes as a row.
const FencedTableCase fencedTableCases[] = {
    {"pairs without info", "Built | 2004\nAcreage | 2.1 acres", std::nullopt, "table: Built | 2004 / Acreage | 2.1 acres"},
    {"pipe table inside a fence stays code", "| A | B |\n|---|---|\n| 1 | 2 |", std::nullopt, ""},
    {"shell pipes make a two-column table", "ls -l | wc -l\ncat f | sort", std::nullopt, "table: ls -l | wc -l / cat f | sort"},
    {"single line is no table", "2019 | Listed", QStringLiteral("timeline"), ""},
    {"card word reads a pipe table with outer cells", "| A | B |\n|---|---|\n| 1 | 2 |", QStringLiteral("chart"),
        "table:  | A | B |  /  | --- | --- |  /  | 1 | 2 | "},
    {"language label stays code", "a | b\nc | d", QStringLiteral("json"), ""},
    {"card word in capitals counts", "a | b\nc | d", QStringLiteral("Facts"), "table: a | b / c | d"},
    {"rows padded to the widest, never cut", "a | b | c\nd", std::nullopt, ""},
    {"padding", "a | b | c\nd | e", std::nullopt, "table: a | b | c / d | e | "},
    {"blank lines are no rows", "a | b\n\n   \nc | d", std::nullopt, "table: a | b / c | d"},
    {"a line of dashes is an ordinary row", "a | b\n--- | ---\nc | d", std::nullopt, "table: a | b / --- | --- / c | d"},
    {"cells are inline text", "**a** | `b`\nc | d", std::nullopt, "table: <strong>a</> | <code>b</> / c | d"},
    {"empty info counts as none", "a | b\nc | d", QString(), "table: a | b / c | d"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FencedTableTest, ::testing::ValuesIn(fencedTableCases));

// The widest row sets the width, not the header: the second line has four cells, so the two-cell
// header and the three-cell last row are both filled up to four.
TEST(FencedTable, EveryRowIsAsWideAsTheHeader)
{
    const std::optional<Block> block = parseFencedTable(QStringLiteral("a | b\nc | d | e | f\ng | h | i"), std::nullopt);
    ASSERT_TRUE(block);
    // The assertions around this line end the test before an empty optional or a null pointer is
    // dereferenced.
    const Table* table = block->as<Table>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->headers.size(), 4);
    for (const auto& row : table->rows)
        EXPECT_EQ(row.size(), 4);
}

}  // namespace
