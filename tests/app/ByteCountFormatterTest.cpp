/*
 * Checks the texts ByteCountFormatter gives for a single count through format() and for two counts
 * shown together through formatApart(). Single counts are a parameterized table with one test per
 * row; pairs are looped over inside one test, which also tries each pair in reverse. Units are
 * decimal, so 1,000 bytes make 1 KB.
 */
#include "app/ByteCountFormatter.h"

#include <gtest/gtest.h>

namespace {

struct ByteCase {
    std::int64_t bytes;
    const char* expected;
};

class ByteCountFormatterTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteCountFormatterTest, FormatsLikeFileSizes)
{
    EXPECT_EQ(ByteCountFormatter::format(GetParam().bytes), QString::fromUtf8(GetParam().expected));
}

// Rows sit on both sides of rounding edges: 1,499 bytes give 1 KB and 1,500 give 2 KB; 999,499
// stays at 999 KB while 999,500 would round to 1,000 KB and so reads 1 MB. Trailing zeros are
// dropped.
INSTANTIATE_TEST_SUITE_P(Table, ByteCountFormatterTest,
                         ::testing::Values(ByteCase{0, "Zero KB"}, ByteCase{1, "1 byte"}, ByteCase{2, "2 bytes"},
                                           ByteCase{999, "999 bytes"}, ByteCase{1000, "1 KB"},
                                           ByteCase{1499, "1 KB"}, ByteCase{1500, "2 KB"},
                                           ByteCase{999'499, "999 KB"}, ByteCase{999'500, "1 MB"},
                                           ByteCase{1'500'000, "1.5 MB"}, ByteCase{2'000'000, "2 MB"},
                                           ByteCase{10'000'000, "10 MB"}, ByteCase{25'000'000, "25 MB"},
                                           ByteCase{123'456'789, "123.5 MB"}, ByteCase{999'960'000, "1 GB"},
                                           ByteCase{1'234'567'890, "1.23 GB"}, ByteCase{2'000'000'000'000, "2 TB"},
                                           ByteCase{-2'000'000, "-2 MB"}));

// Two counts side by side read apart whenever they differ, the larger never reading smaller; equal
// or already distinct counts read as format() gives them.
TEST(ByteCountFormatterApartTest, CountsThatDifferNeverReadAlike)
{
    struct Case {
        std::int64_t first;
        std::int64_t second;
        const char* firstText;
        const char* secondText;
    };
    // Decimals are added only until the two texts differ: 20,971,600 against 20,971,520 takes
    // four. A difference of one byte there is written out in whole bytes.
    const Case cases[] = {
        {25'000'000, 10'000'000, "25 MB", "10 MB"},
        {20'000'000, 20'000'000, "20 MB", "20 MB"},
        {21'000'000, 20 * 1024 * 1024, "21 MB", "20.97 MB"},
        {20'990'000, 20'960'000, "20.99 MB", "20.96 MB"},
        {20'971'600, 20'971'520, "20.9716 MB", "20.9715 MB"},
        {20 * 1024 * 1024 + 1, 20 * 1024 * 1024, "20,971,521 bytes", "20,971,520 bytes"},
        {1'600, 1'501, "1.6 KB", "1.5 KB"},
        {1'000'000, 999'999, "1 MB", "999.999 KB"},
        {1'234'567'890, 1'230'000'000, "1.235 GB", "1.23 GB"},
        {1'001, 1'000, "1.001 KB", "1 KB"},
        {1, 0, "1 byte", "Zero KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " against " << c.second);
        const auto [first, second] = ByteCountFormatter::formatApart(c.first, c.second);
        EXPECT_EQ(first, QString::fromUtf8(c.firstText));
        EXPECT_EQ(second, QString::fromUtf8(c.secondText));
        // Swapping the arguments must swap the texts and change nothing else.
        const auto [backFirst, backSecond] = ByteCountFormatter::formatApart(c.second, c.first);
        EXPECT_EQ(backFirst, second);
        EXPECT_EQ(backSecond, first);
    }
}

}  // namespace
