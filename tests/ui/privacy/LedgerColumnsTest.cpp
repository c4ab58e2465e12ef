/*
 * Checks how a table's width is divided, by passing one set of columns to LedgerColumns::share
 * with different rooms and text needs.
 */
#include "ui/privacy/LedgerColumns.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// A fixed column of 50 and two flexible ones of ideal 100, with minimums 40 and 50: how a table's
// width is shared between them.
TEST(LedgerColumns, ShareTheTablesWidth)
{
    const QList<LedgerColumns::Width> columns{LedgerColumns::fixed(50), LedgerColumns::flexible(40, 100),
                                              LedgerColumns::flexible(50, 100)};
    struct Case {
        const char* name;
        int room;
        QList<int> needed;
        QList<int> expected;
    };
    // At room 290 with needs of 200 and 110, the flexible columns get 240, which is 40 above their
    // ideals. The third takes the 10 it needs and the second gets the other 30: 130 and 110. At
    // room 200 they are 50 short and have 60 and 50 above their minimums, so they give up about 27
    // and 23: 73 and 77.
    const Case cases[] = {
        {"exactly the ideal widths", 250, {}, {50, 100, 100}},
        {"spare room: the flexible columns share it by their ideal widths", 290, {}, {50, 120, 120}},
        {"spare room: a column whose texts need more gets that first", 290, {0, 130, 0}, {50, 135, 105}},
        {"less room than the texts need: shared equally", 270, {0, 160, 130}, {50, 110, 110}},
        {"less room than the texts need: the smaller need is met first", 290, {0, 200, 110}, {50, 130, 110}},
        {"texts narrower than the ideal widths change nothing", 250, {30, 60, 90}, {50, 100, 100}},
        {"a fixed column is as wide as its texts", 270, {70, 0, 0}, {70, 100, 100}},
        {"too narrow: the flexible columns give way by what they have above their minimums", 200, {}, {50, 73, 77}},
        {"too narrow for the texts' needs as well", 200, {0, 300, 0}, {50, 73, 77}},
        {"narrower than the minimums: at the minimums, the table scrolls", 100, {}, {50, 40, 50}},
        {"no room at all", 0, {}, {50, 40, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<int> widths = LedgerColumns::share(columns, c.needed, c.room);
        EXPECT_EQ(widths, c.expected);
        // 140 is the fixed 50 plus the minimums 40 and 50; below that the columns are wider than
        // the room.
        if (c.room >= 140) {
            EXPECT_EQ(std::accumulate(widths.cbegin(), widths.cend(), 0), c.room) << "the columns fill the table";
        }
    }
}

}  // namespace
