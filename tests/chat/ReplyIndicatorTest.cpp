/*
 * Checks the indicator of a reply as a small state machine and the label it shows. The indicator
 * is a value: next() returns the following state and does not change the one it is called on, so
 * one list of states can serve a whole table of signals. The label is worked out from the state
 * and the elapsed seconds passed in, so no clock is needed.
 */
#include "chat/ReplyIndicator.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
using Signal = ReplyIndicator::Signal;
using Label = ReplyIndicator::Label;

namespace {

const QDateTime s(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
// Thirty seconds after the first instant, so a result shows whether it kept its old start or took
// the one the signal carries.
const QDateTime t = s.addSecs(30);

TEST(ReplyIndicator, TransitionTable)
{
    const std::vector<ReplyIndicator> states{ReplyIndicator::dots(s), ReplyIndicator::thinking(s),
                                             ReplyIndicator::streaming(), ReplyIndicator::done(),
                                             ReplyIndicator::cancelled()};
    // The first signal carries the later instant. Only a streaming reply starts its dots again
    // from it; dots and thinking keep the start they had.
    const std::vector<Signal> signals{Signal::emptiedAgain(t), Signal::thinking(), Signal::text(),
                                      Signal::finished(),      Signal::cancelled(), Signal::failed()};
    const auto dots = ReplyIndicator::dots(s);
    const auto thinking = ReplyIndicator::thinking(s);
    const auto streaming = ReplyIndicator::streaming();
    const auto done = ReplyIndicator::done();
    const auto cancelled = ReplyIndicator::cancelled();
    // Rows: current state; columns: the signals above, in order.
    const std::vector<std::vector<ReplyIndicator>> expected{
        {dots, thinking, streaming, done, cancelled, done},
        {thinking, thinking, streaming, done, cancelled, done},
        {ReplyIndicator::dots(t), streaming, streaming, done, cancelled, done},
        {done, done, done, done, done, done},
        {cancelled, cancelled, cancelled, cancelled, cancelled, cancelled},
    };
    for (std::size_t row = 0; row < states.size(); ++row) {
        for (std::size_t column = 0; column < signals.size(); ++column) {
            // Done and cancelled are final, whatever signal follows. From the other three states a
            // failure ends in done, just as a normal finish does, and a thinking signal does not
            // take a streaming reply back.
            const ReplyIndicator next = states[row].next(signals[column]);
            EXPECT_EQ(next, expected[row][column]) << "state " << row << ", signal " << column;
            EXPECT_EQ(next.since(), expected[row][column].since()) << "state " << row << ", signal " << column;
        }
    }
}

TEST(ReplyIndicator, EqualityComparesTheCaseAndItsInstant)
{
    EXPECT_EQ(ReplyIndicator::dots(s), ReplyIndicator::dots(s));
    EXPECT_NE(ReplyIndicator::dots(s), ReplyIndicator::dots(t));
    EXPECT_NE(ReplyIndicator::dots(s), ReplyIndicator::thinking(s));
    EXPECT_EQ(Signal::emptiedAgain(s), Signal::emptiedAgain(s));
    EXPECT_NE(Signal::emptiedAgain(s), Signal::emptiedAgain(t));
}

TEST(ReplyIndicator, Labels)
{
    // NaN is neither below nor above a limit, so comparisons alone could let it slip into a
    // phrase; the dots must give the empty label for it, as for a negative time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ReplyIndicator state;
        double elapsed;
        // No value means no label at all, while Label{} is a label without text or seconds, as the
        // dots have before 5 seconds.
        std::optional<Label> label;
    };
    const auto dots = ReplyIndicator::dots(s);
    const auto thinking = ReplyIndicator::thinking(s);
    // Seconds are cut off, not rounded: 13.99 shows 13 with the first phrase, and 14.0 starts the
    // second. The thinking label has its text from the start but shows a number only from 1 second
    // on.
    const std::vector<Case> cases{
        {dots, 0, Label{}},
        {dots, 4.9, Label{}},
        {dots, 5.0, Label{u"Working on it"_s, 5}},
        {dots, 13.99, Label{u"Working on it"_s, 13}},
        {dots, 14.0, Label{u"Thinking it through"_s, 14}},
        {dots, 23.5, Label{u"Thinking it through"_s, 23}},
        {dots, 24, Label{u"Putting it together"_s, 24}},
        {dots, 40, Label{u"Still thinking, bigger question than it looked"_s, 40}},
        {dots, 3600.7, Label{u"Still thinking, bigger question than it looked"_s, 3600}},
        {dots, -12, Label{}},
        {dots, nan, Label{}},
        {thinking, 0.5, Label{u"Thinking\u2026"_s, std::nullopt}},
        {thinking, 1.0, Label{u"Thinking\u2026"_s, 1}},
        {thinking, 61.9, Label{u"Thinking\u2026"_s, 61}},
        {thinking, -3, Label{u"Thinking\u2026"_s, std::nullopt}},
        {ReplyIndicator::streaming(), 50, std::nullopt},
        {ReplyIndicator::done(), 0, std::nullopt},
        {ReplyIndicator::cancelled(), 100, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Label> label = c.state.label(c.elapsed);
        EXPECT_EQ(label, c.label) << "kind " << int(c.state.kind()) << " at " << c.elapsed << " s: "
                                  << (label && label->text ? label->text->toStdString() : "-");
    }
}

}  // namespace
