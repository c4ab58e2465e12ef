#include "agent/ReadingOrder.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// A box of height 0.02 whose vertical centre is `middle`.
TextObservation box(const char* text, double left, double middle)
{
    return TextObservation{QRectF(left, middle - 0.01, 0.1, 0.02), QString::fromUtf8(text)};
}

TEST(ReadingOrder, TopToBottomThenLeftToRight)
{
    struct Row {
        const char* what;
        std::vector<TextObservation> observations;
        QString text;
    };
    const Row rows[] = {
        {"centres 0.011 apart share a line", {box("right", 0.6, 0.5), box("left", 0.1, 0.511)}, u"left\nright"_s},
        {"centres 0.013 apart are two lines", {box("lower", 0.1, 0.5), box("upper", 0.6, 0.513)}, u"upper\nlower"_s},
        {"equal left edges keep the recogniser's order",
         {box("first", 0.1, 0.5), box("second", 0.1, 0.505)},
         u"first\nsecond"_s},
        {"lines from the top of the image down",
         {box("bottom", 0.1, 0.1), box("top", 0.1, 0.9), box("middle", 0.1, 0.5)},
         u"top\nmiddle\nbottom"_s},
        {"no reading is skipped",
         {box("a", 0.1, 0.9), TextObservation{QRectF(0.1, 0.5, 0.1, 0.02), std::nullopt}, box("b", 0.1, 0.1)},
         u"a\nb"_s},
        {"the whole is trimmed, the inside kept", {box("  spaced  out ", 0.1, 0.9), box("\n", 0.1, 0.1)},
         u"spaced  out"_s},
        {"nothing found", {}, QString()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReadingOrder::text(row.observations), row.text) << row.what;
}

TEST(ReadingOrder, DriftingCentresStillSortIntoWholeLines)
{
    // Each centre is within the tolerance of its neighbour but not of the line's first box: pairwise
    // comparison would not be a proper order. Every box must come out exactly once, in lines.
    std::vector<TextObservation> drift;
    for (int i = 0; i < 200; ++i)
        drift.push_back(box(QByteArray::number(i).constData(), (i * 37 % 100) / 100.0, 0.9 - i * 0.008));
    std::mt19937 random(7);
    std::shuffle(drift.begin(), drift.end(), random);

    const std::vector<TextObservation> sorted = ReadingOrder::sorted(drift);

    ASSERT_EQ(sorted.size(), drift.size());
    QSet<QString> seen;
    for (const TextObservation& observation : sorted)
        seen.insert(*observation.topCandidate);
    EXPECT_EQ(seen.size(), 200);
    // A later box is never on a higher line: its centre is not above the previous box's line anchor.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double previous = sorted[i - 1].boundingBox.center().y();
        const double current = sorted[i].boundingBox.center().y();
        EXPECT_LE(current, previous + ReadingOrder::lineTolerance + 1e-9) << i;
    }
}

}  // namespace
