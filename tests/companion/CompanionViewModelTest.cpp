/*
 * Checks the companion's state machine and its speech bubble under a clock that the tests move by
 * hand. A table of allowed transitions is compared with the model for each pair of states, and
 * short scripts of calls and waits then show how temporary states and bubbles end. The model takes
 * the clock by reference and its timers run on it, so the clock is created first and nothing
 * expires until it is advanced.
 */
#include "companion/CompanionViewModel.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using S = CompanionState;

TEST(CompanionViewModelTest, RawValuesRoundTrip)
{
    for (const S state : {S::idle, S::hover, S::listening, S::thinking, S::speaking, S::notification, S::error})
        EXPECT_EQ(companionStateFromRawValue(rawValue(state)), state);
    EXPECT_EQ(rawValue(S::notification), QStringLiteral("notification"));
    // The lookup respects case, and text that names no state gives an empty optional instead of a
    // default state.
    EXPECT_FALSE(companionStateFromRawValue(QStringLiteral("Idle")));
    EXPECT_FALSE(companionStateFromRawValue(QString()));
}

TEST(CompanionViewModelTest, TransitionTable)
{
    // The table has a row for each of the seven states, so its keys also serve as the list of
    // targets in the inner loop. A new state needs its own row to be tested in both directions.
    const std::map<S, std::set<S>> allowed = {
        {S::idle, {S::hover, S::listening, S::thinking, S::speaking, S::notification, S::error}},
        {S::hover, {S::idle, S::listening, S::thinking, S::notification, S::error}},
        {S::listening, {S::idle, S::thinking, S::error}},
        {S::thinking, {S::idle, S::speaking, S::error, S::notification}},
        {S::speaking, {S::idle, S::listening, S::error}},
        {S::notification, {S::idle, S::hover, S::listening, S::thinking}},
        {S::error, {S::idle, S::hover, S::listening, S::thinking}},
    };
    for (const auto& [from, targets] : allowed) {
        for (const auto& [to, unused] : allowed) {
            (void)unused;
            // No row lists its own state, so isAllowedTransition must answer false for a state to
            // itself, although setState returns true for that pair.
            const bool expected = targets.count(to) > 0;
            EXPECT_EQ(CompanionViewModel::isAllowedTransition(from, to), expected) << qPrintable(rawValue(from))
                                                                                  << " -> " << qPrintable(rawValue(to));
            // setState from `from`: true and moved when allowed, true and silent when the same state,
            // false and unchanged otherwise.
            ManualClock clock;
            CompanionViewModel model(clock);
            // Puts the model into the starting state before the spy exists, so this change is not
            // counted among the signals below.
            model.assignState(from);
            QSignalSpy changes(&model, &CompanionViewModel::stateChanged);
            const bool result = model.setState(to);
            EXPECT_EQ(result, expected || from == to);
            EXPECT_EQ(model.state(), expected ? to : from);
            EXPECT_EQ(changes.count(), expected ? 1 : 0);
        }
    }
}

// What the callers do, as steps on one view model and clock.
struct Step {
    enum Kind { set, flash, forceIdle, wait } kind;
    S state = S::idle;
    // Used by flash and wait only; set and forceIdle ignore it.
    std::chrono::milliseconds duration{0};
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    S finalState;
};

TEST(CompanionViewModelTest, EventsOverTime)
{
    using K = Step::Kind;
    // In the restart case the first flash would end at 2 s and the second ends at 3 s, so error
    // still shows at 2.5 s. In the forced idle case error is set again without a flash; a timer
    // left over from the flash would turn it to idle at 2 s. A flash ends in idle, not in the
    // state before it, as the listening and thinking cases show.
    const Scenario scenarios[] = {
        {"a refused flash starts no timer", {{K::set, S::speaking}, {K::flash, S::notification, 2s}, {K::wait, {}, 3s}}, S::speaking},
        {"error flashed over listening ends in idle", {{K::set, S::listening}, {K::flash, S::error, 2s}, {K::wait, {}, 1999ms}}, S::error},
        {"…and after its duration goes to idle", {{K::set, S::listening}, {K::flash, S::error, 2s}, {K::wait, {}, 2s}}, S::idle},
        {"a state set during the flash stays", {{K::flash, S::error, 2s}, {K::set, S::thinking}, {K::wait, {}, 3s}}, S::thinking},
        {"a second flash restarts the timer",
         {{K::flash, S::error, 2s}, {K::wait, {}, 1s}, {K::flash, S::error, 2s}, {K::wait, {}, 1500ms}}, S::error},
        {"…and ends 2 s after the second flash",
         {{K::flash, S::error, 2s}, {K::wait, {}, 1s}, {K::flash, S::error, 2s}, {K::wait, {}, 2s}}, S::idle},
        {"a forced idle cancels the flash timer",
         {{K::flash, S::error, 2s}, {K::forceIdle}, {K::set, S::error}, {K::wait, {}, 5s}}, S::error},
        {"fractions of a second survive", {{K::flash, S::notification, 250ms}, {K::wait, {}, 249ms}}, S::notification},
        {"a thinking turn delivered in the back", {{K::set, S::thinking}, {K::flash, S::notification, 2s}, {K::wait, {}, 2s}}, S::idle},
        {"listening cannot jump to speaking", {{K::set, S::listening}, {K::set, S::speaking}}, S::listening},
    };
    for (const Scenario& scenario : scenarios) {
        ManualClock clock;
        CompanionViewModel model(clock);
        for (const Step& step : scenario.steps) {
            switch (step.kind) {
            case K::set:
                model.setState(step.state);
                break;
            case K::flash:
                model.flash(step.state, step.duration);
                break;
            case K::forceIdle:
                model.returnToIdle();
                break;
            case K::wait:
                // Timers due within the step, including one due exactly at its end, fire before
                // advance returns: a flash of 2 s still shows after 1999 ms and is gone after 2 s.
                clock.advance(step.duration);
                break;
            }
        }
        // Only the state after the last step is compared, so a script must stop at the moment it
        // wants to examine.
        EXPECT_EQ(model.state(), scenario.finalState) << scenario.name;
    }
}

TEST(CompanionViewModelTest, StartsIdleWithoutBubbleOrHover)
{
    ManualClock clock;
    CompanionViewModel model(clock);
    EXPECT_EQ(model.state(), S::idle);
    EXPECT_TRUE(model.bubbleText().isEmpty());
    EXPECT_FALSE(model.isHovering());
    EXPECT_FALSE(model.hasTransientState());
}

TEST(CompanionViewModelTest, BubblesReplaceEachOtherAndExpire)
{
    ManualClock clock;
    CompanionViewModel model(clock);
    QSignalSpy texts(&model, &CompanionViewModel::bubbleTextChanged);
    model.showBubble(QStringLiteral("first"), 3s);
    clock.advance(2s);
    // Shown at 2 s, so it is due at 5 s, while the first bubble's time ends at 3 s. The check at 4
    // s lies between the two.
    model.showBubble(QStringLiteral("second"), 3s);
    clock.advance(2s);  // the first bubble's time has passed: it must not clear the second
    EXPECT_EQ(model.bubbleText(), QStringLiteral("second"));
    clock.advance(1s);
    EXPECT_TRUE(model.bubbleText().isEmpty());
    // One signal for each of the two texts and one for the clearing; the first bubble's expiry
    // adds none.
    EXPECT_EQ(texts.count(), 3);

    // The same text again: no change signalled, and its 3 seconds start over.
    model.showBubble(QStringLiteral("again"), 3s);
    clock.advance(2s);
    texts.clear();
    model.showBubble(QStringLiteral("again"), 3s);
    EXPECT_EQ(texts.count(), 0);
    // Now 4 s after the text was first shown: its original 3 s are over, and it stays only because
    // the second call started them again.
    clock.advance(2s);
    EXPECT_EQ(model.bubbleText(), QStringLiteral("again"));
    clock.advance(1s);
    EXPECT_TRUE(model.bubbleText().isEmpty());
}

TEST(CompanionViewModelTest, TimersOutlivingTheModelDoNothing)
{
    ManualClock clock;
    {
        // The model goes out of scope with a flash and a bubble pending, while the clock outside
        // the block lives on and still reaches their due time.
        CompanionViewModel model(clock);
        model.flash(S::error, 1s);
        model.showBubble(QStringLiteral("hello"), 1s);
    }
    clock.advance(2s);  // must not touch the released model
    SUCCEED();
}
