/*
 * Drives the approval broker on a hand-moved clock, with no controller around it. A request's
 * callback stores the answer in a shared slot, and the tests then end the wait by an answer, the
 * time limit, the waiter's stop token or the broker's destruction. The slot reports a failure if a
 * callback runs twice.
 */
#include "chat/ToolApprovalBroker.h"

#include "support/Clock.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Answer = ToolApprovalBroker::ApprovalAnswer;

namespace {

AITool linkTool()
{
    AITool tool;
    tool.name = u"open_link"_s;
    tool.risk = AITool::Risk::needsApproval(u"Open this link"_s);
    return tool;
}

AIToolCall linkCall() { return AIToolCall{u"call-1"_s, u"open_link"_s, uR"({"url":"https://example.com/a"})"_s}; }

class ToolApprovalBrokerTest : public ::testing::Test {
protected:
    ToolApprovalBrokerTest() { broker->setOnApprovalResolved([this] { ++resolved; }); }

    std::shared_ptr<std::optional<Answer>> ask(std::stop_token waiterGone = {})
    {
        // The callback holds its own reference to the slot, so an answer given while the broker is
        // being destroyed still has somewhere to go.
        auto answer = std::make_shared<std::optional<Answer>>();
        broker->request(
            linkCall(), linkTool(), false,
            [answer](Answer a) {
                EXPECT_FALSE(answer->has_value()) << "answered twice";
                *answer = a;
            },
            waiterGone);
        return answer;
    }

    ManualClock clock;
    // Held by pointer so that a test can destroy it while the clock lives on.
    std::unique_ptr<ToolApprovalBroker> broker = std::make_unique<ToolApprovalBroker>(clock);
    int resolved = 0;
};

TEST_F(ToolApprovalBrokerTest, TheWaitEndsDeclinedAfterExactlyTwoMinutes)
{
    EXPECT_EQ(ToolApprovalBroker::approvalWaitLimit, 120s);
    const auto answer = ask();

    clock.advance(119s);
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(broker->isWaiting());

    clock.advance(1s);
    EXPECT_EQ(*answer, Answer::declined);
    EXPECT_FALSE(broker->pending());
    EXPECT_FALSE(broker->isWaiting());
    EXPECT_EQ(resolved, 1);
}

TEST_F(ToolApprovalBrokerTest, AnAnsweredRequestsTimerNeverDeclinesTheNextRequest)
{
    const auto first = ask();
    clock.advance(100s);
    broker->resolve(Answer::allowedOnce);
    EXPECT_EQ(*first, Answer::allowedOnce);
    // The condition never holds, so this only lets the event loop run for a moment before the next
    // request.
    TestSupport::processEventsUntil([] { return false; }, 10ms);

    // Asked at 100 s: the first limit would fall at 120 s, this request's own at 220 s.
    const auto second = ask();
    clock.advance(20s);  // the first request's two minutes are over
    EXPECT_FALSE(second->has_value());
    clock.advance(100s);  // the second request's are
    EXPECT_EQ(*second, Answer::declined);
    EXPECT_EQ(resolved, 2);
}

TEST_F(ToolApprovalBrokerTest, AWaiterThatStopsWaitingTakesTheCardAway)
{
    std::stop_source alreadyGone;
    alreadyGone.request_stop();
    // A token stopped beforehand is answered by the time the call returns, without the event loop.
    EXPECT_EQ(*ask(alreadyGone.get_token()), Answer::declined);
    EXPECT_FALSE(broker->pending());

    std::stop_source waiter;
    const auto answer = ask(waiter.get_token());
    ASSERT_TRUE(broker->pending());
    waiter.request_stop();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, Answer::declined);
    EXPECT_FALSE(broker->pending());
}

TEST_F(ToolApprovalBrokerTest, ABrokerThatGoesDeclinesTheWaitingRequest)
{
    const auto answer = ask();
    broker.reset();
    EXPECT_EQ(*answer, Answer::declined);
    // Passing the limit once the broker has gone shows that no timer answers a second time.
    clock.advance(120s);
}

}  // namespace
