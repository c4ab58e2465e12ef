/*
 * Checks which state changes the companion accepts and how a flashed state ends by itself. The
 * first test runs every pair of states through the static transition rule. The fixture tests drive
 * a live view model with a manual clock, so time passes only where a test advances it, and the
 * state left by one step is the starting point of the next.
 */
#include "companion/CompanionViewModel.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using S = CompanionState;

namespace {

TEST(CompanionState, TransitionTable)
{
    // This order fixes both the rows and the columns of the table below, so a new state needs a
    // row and a column at the same position. The third row, listening, allows idle, thinking and
    // error.
    const std::vector<S> all{S::idle, S::hover, S::listening, S::thinking, S::speaking, S::notification, S::error};
    // Allowed targets by row, in the order of `all`.
    const std::vector<std::vector<bool>> allowed{
        {false, true, true, true, true, true, true},
        {true, false, true, true, false, true, true},
        {true, false, false, true, false, false, true},
        {true, false, false, false, true, true, true},
        {true, false, true, false, false, false, true},
        {true, true, true, true, false, false, false},
        {true, true, true, true, false, false, false},
    };
    for (std::size_t from = 0; from < all.size(); ++from) {
        for (std::size_t to = 0; to < all.size(); ++to) {
            EXPECT_EQ(CompanionViewModel::isAllowedTransition(all[from], all[to]), allowed[from][to])
                << rawValue(all[from]).toStdString() << " -> " << rawValue(all[to]).toStdString();
        }
    }
    for (const S state : all)
        EXPECT_EQ(companionStateFromRawValue(rawValue(state)), state);
    EXPECT_FALSE(companionStateFromRawValue(QStringLiteral("Idle")));
}

class CompanionFlashTest : public ::testing::Test {
protected:
    CompanionFlashTest()
    {
        QObject::connect(&companion, &CompanionViewModel::stateChanged, [this](S state) { changes.push_back(state); });
    }

    ManualClock clock;
    CompanionViewModel companion{clock};
    std::vector<S> changes;
};

TEST_F(CompanionFlashTest, SetStateFollowsTheTableAndIsSilentForTheCurrentState)
{
    // The table has no idle to idle, yet asking for the current state succeeds and emits nothing.
    EXPECT_TRUE(companion.setState(S::idle));
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(companion.setState(S::listening));
    EXPECT_FALSE(companion.setState(S::speaking));
    EXPECT_EQ(companion.state(), S::listening);
    EXPECT_EQ(changes, std::vector<S>{S::listening});
}

TEST_F(CompanionFlashTest, FlashReturnsToIdleOnlyIfStillFlashed)
{
    struct Case {
        const char* name;
        S before;
        S flashed;
        std::optional<S> changedMeanwhile;
        S during;
        S after;
    };
    const std::vector<Case> cases{
        {"error from listening goes to idle, not back", S::listening, S::error, std::nullopt, S::error, S::idle},
        {"refused flash starts no timer", S::speaking, S::notification, std::nullopt, S::speaking, S::speaking},
        {"a change meanwhile stays", S::idle, S::error, S::thinking, S::thinking, S::thinking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        companion.assignState(S::idle);
        companion.assignState(c.before);
        companion.flash(c.flashed, 2s);
        clock.advance(1s);
        if (c.changedMeanwhile)
            companion.setState(*c.changedMeanwhile);
        EXPECT_EQ(companion.state(), c.during);
        // Together with the first second this makes exactly 2s, so a flash has to end at its
        // limit, not some time after it.
        clock.advance(1s);
        EXPECT_EQ(companion.state(), c.after);
        companion.cancelTransientState();
    }
}

TEST_F(CompanionFlashTest, ANewFlashOrAForcedIdleCancelsThePendingTimer)
{
    companion.flash(S::error, 2s);
    clock.advance(1s);
    // The table refuses error to error, but a repeated flash still restarts the wait: begun at 1s,
    // it ends at 3s, so error holds at 2.5s.
    companion.flash(S::error, 2s);
    clock.advance(1500ms);
    EXPECT_EQ(companion.state(), S::error);  // the first timer no longer counts
    clock.advance(500ms);
    EXPECT_EQ(companion.state(), S::idle);

    companion.flash(S::error, 2s);
    companion.returnToIdle();
    // The state is error again, this time by a plain change. A timer left over from the flash
    // would find its own state and reset it at 2s.
    companion.setState(S::error);
    clock.advance(5s);
    EXPECT_EQ(companion.state(), S::error);  // only a flash returns it to idle
}

}  // namespace
