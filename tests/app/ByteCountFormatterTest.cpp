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

}  // namespace
