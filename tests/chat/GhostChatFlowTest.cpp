/*
 * Drives GhostChatFlow without a view model. A Session of lambdas takes the view model's part and
 * reads and writes the fixture's `current`, `turns` and `errors`, so a test sets the number of
 * running turns by hand and calls turnsEnded() when it wants them over. Ghost messages are added
 * through the flow's own repository, and a chat shows up in `main`, under the same id, only when
 * it is kept.
 */
#include "chat/GhostChatFlow.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ConversationOpening.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"
#include "support/FakeTextSealer.h"
#include "platform/notify/FakeNotificationCenter.h"
#include "system/NotificationService.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The flow over an in-memory conversation store, with a session that only keeps the open
// conversation and the number of running turns.
class GhostChatFlowTest : public ::testing::Test {
protected:
    // The lambdas capture `this` and look at the fields when called, so a test can change `turns`
    // or `current` after the flow has been built.
    GhostChatFlowTest()
        : persistence(true, sealer), main(persistence.mainContext(), [this] { return clock.now(); })
    {
        GhostChatFlow::Session session;
        session.current = [this] { return current; };
        session.setCurrent = [this](Conversation* conversation) { current = conversation; };
        session.refreshMessages = [] {};
        session.openNewConversation = [this] { current = ConversationOpening::emptyOrNew(main, clock.now(), failed()); };
        session.stopResponding = [] {};
        session.turnsInFlight = [this] { return turns; };
        // The composer plays no part here: there is never an attachment, and setting one does
        // nothing.
        session.pendingAttachment = [] { return std::optional<ImportedAttachment>(); };
        session.setPendingAttachment = [](const std::optional<ImportedAttachment>&) {};
        session.clearErrorBanner = [] {};
        // Errors are counted, not shown. failed() feeds the same counter, so `errors == 0` at the
        // end of a test covers the flow and the opening of chats alike.
        session.applyError = [this](const std::exception_ptr&) { ++errors; };
        flow = std::make_unique<GhostChatFlow>(std::move(session), main, notifications, clock);
        current = ConversationOpening::emptyOrNew(main, clock.now(), failed());
    }

    ConversationOpening::SaveFailed failed()
    {
        return [this](const std::exception_ptr&) { ++errors; };
    }

    // Starts a Ghost chat from the empty chat and writes one message into it.
    Conversation* ghostWithMessage()
    {
        flow->startNew();
        Conversation* ghost = flow->conversation();
        // EXPECT, because ASSERT needs a function that returns void; the check below then keeps a
        // missing chat from being used.
        EXPECT_TRUE(ghost && current == ghost);
        if (ghost) {
            // Appended through the flow's repository; going through `main` would bypass the
            // separation under test.
            flow->repository()->appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user,
                                                              u"hidden question"_s, clock.now(),
                                                              MessageStatus::delivered),
                                              ghost);
        }
        return ghost;
    }

    TestSupport::FakeTextSealer sealer;
    ManualClock clock;
    PersistenceController persistence;
    ConversationRepository main;
    NotificationService notifications{std::make_unique<FakeNotificationCenter>()};
    // Declared after the repository, the notifications and the clock it was built with, so it is
    // destroyed before them.
    std::unique_ptr<GhostChatFlow> flow;
    Conversation* current = nullptr;
    int turns = 0;
    int errors = 0;
};

// Dropping a chat takes it out of use at once, but its store may go only when no turn can still
// write into it. With 0 turns it goes immediately; with 1 or 2 it is set aside as one retired
// store, whatever the number of turns.
TEST_F(GhostChatFlowTest, ADroppedGhostChatsStoreLivesUntilTheLastTurnEnds)
{
    for (const int running : {0, 1, 2}) {
        SCOPED_TRACE(running);
        turns = running;
        // QPointer turns null when the object is deleted, which makes the end of the store visible
        // without touching a dead pointer. The id is copied beforehand for the same reason.
        const QPointer<Conversation> ghost = ghostWithMessage();
        ASSERT_FALSE(ghost.isNull());
        const QUuid ghostID = ghost->id();
        flow->discard();
        EXPECT_EQ(flow->conversation(), nullptr);
        // discard() opens no other chat; that is left to the caller.
        EXPECT_EQ(current, nullptr);
        // A turn still writing into the dropped chat finds its messages where they were.
        EXPECT_EQ(!ghost.isNull(), running > 0);
        EXPECT_EQ(flow->retiredCount(), running > 0 ? 1 : 0);
        // The count must be zero before turnsEnded() is called, as it is when the last turn has
        // ended.
        turns = 0;
        flow->turnsEnded();
        EXPECT_TRUE(ghost.isNull());
        EXPECT_EQ(flow->retiredCount(), 0);
        EXPECT_EQ(main.conversation(ghostID), nullptr);
    }
    EXPECT_EQ(errors, 0);
}

TEST_F(GhostChatFlowTest, AKeepWhileATurnRunsWaitsForTheLastTurnToEnd)
{
    Conversation* ghost = ghostWithMessage();
    ASSERT_NE(ghost, nullptr);
    const QUuid ghostID = ghost->id();
    turns = 1;
    // Turning the mode off on a chat with messages only raises the question. The keep that answers
    // it closes the question and, because a turn runs, leaves a note to save later.
    flow->setMode(false);
    ASSERT_TRUE(flow->pendingModeOff());
    flow->keep(*flow->pendingModeOff());
    EXPECT_FALSE(flow->pendingModeOff());
    ASSERT_TRUE(flow->saveWhenTurnEnds());
    EXPECT_EQ(main.conversation(ghostID), nullptr);
    EXPECT_TRUE(flow->isOpen());

    turns = 0;
    flow->turnsEnded();
    EXPECT_FALSE(flow->saveWhenTurnEnds());
    // The saved copy has the Ghost chat's id, so the lookup that found nothing before now finds
    // it, and it has become the open chat.
    Conversation* copy = main.conversation(ghostID);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(current, copy);
    EXPECT_EQ(copy->messages().size(), 1);
    EXPECT_EQ(flow->conversation(), nullptr);
    EXPECT_EQ(errors, 0);
}

TEST_F(GhostChatFlowTest, TheDepartureQuestionHoldsTheMoveUntilItIsAnswered)
{
    enum class Answer { drop, keep, cancel };
    struct Case {
        const char* name;
        Answer answer;
        bool moved;
        bool kept;
    };
    const Case cases[] = {
        {"drop", Answer::drop, true, false},
        {"keep", Answer::keep, true, true},
        {"cancel", Answer::cancel, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation* ghost = ghostWithMessage();
        ASSERT_NE(ghost, nullptr);
        const QUuid ghostID = ghost->id();
        bool moved = false;
        // Recorded inside the move itself: checked afterwards, it could not tell whether the chat
        // was gone before or after the move ran.
        bool ghostGoneWhenMoving = false;
        flow->leaveThen([&] {
            moved = true;
            ghostGoneWhenMoving = flow->conversation() == nullptr;
        });
        ASSERT_TRUE(flow->pendingDeparture());
        EXPECT_FALSE(moved);
        // Copied first, because every answer clears the pending question.
        const GhostChatFlow::Departure departure = *flow->pendingDeparture();
        if (c.answer == Answer::drop)
            flow->dropAndDepart(departure);
        else if (c.answer == Answer::keep)
            flow->keepAndDepart(departure);
        else
            flow->cancelDeparture();
        EXPECT_FALSE(flow->pendingDeparture());
        EXPECT_EQ(moved, c.moved);
        // The move runs only once the Ghost chat is dropped or kept.
        EXPECT_EQ(ghostGoneWhenMoving, c.moved);
        EXPECT_EQ(main.conversation(ghostID) != nullptr, c.kept);
        // Only a cancel leaves the Ghost chat in place.
        EXPECT_EQ(flow->conversation() != nullptr, c.answer == Answer::cancel);
        flow->discard();
        // The next row must start from an empty normal chat, and discard() leaves none open.
        current = ConversationOpening::emptyOrNew(main, clock.now(), failed());
    }

    // While the Ghost-off question is open, leaving asks nothing more and the move is dropped.
    ghostWithMessage();
    flow->setMode(false);
    ASSERT_TRUE(flow->pendingModeOff());
    bool moved = false;
    flow->leaveThen([&] { moved = true; });
    EXPECT_FALSE(flow->pendingDeparture());
    EXPECT_FALSE(moved);
    EXPECT_TRUE(flow->isOpen());
    EXPECT_EQ(errors, 0);
}

}  // namespace
