/*
 * Follows Ghost chats through the whole ChatViewModel and checks on disk what became of them.
 * Leaving a Ghost chat that holds messages raises a question, pendingGhostDeparture for a move and
 * pendingGhostModeOff for the toggle, and the test answers it with a drop, a keep or a cancel.
 * Replies come from the scripted server, stalled where a test has to act in the middle of one.
 * Failing saves are provoked by a trigger in the database. The outcome is read from the view model
 * and from a reopened store.
 */
#include "DiskChatFixture.h"

#include "app/ImportedDocument.h"
#include "support/sqlite/Sqlite.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace ChatTest {
namespace {

class GhostChatTest : public DiskChatFixture {};

// The normal turn comes first as a control: its words must be found in the files, or not finding
// the Ghost chat's words would prove nothing. The question and the reply use different words, so a
// leak of either shows.
TEST_F(GhostChatTest, AGhostChatNeverReachesTheDisk)
{
    sendAndWait(u"ordinary aardvark question"_s, {"ordinary ", "badger answer"});
    chat->newGhostChat();
    ASSERT_TRUE(chat->isGhost());
    // Taken while the Ghost chat is open; after the drop the current id is another chat's.
    const QUuid ghostID = *chat->currentConversationID();

    ChatMessage* ghostReply = sendAndWait(u"secret platypus question"_s, {"hidden ", "wombat answer"});
    EXPECT_EQ(ghostReply->status(), MessageStatus::delivered);
    EXPECT_EQ(ghostReply->content(), u"hidden wombat answer"_s);
    // Leaving it and dropping it, as the user would.
    chat->newConversation();
    // newConversation() only asks here, because the Ghost chat has messages. The move is made by
    // the answer below.
    ASSERT_TRUE(chat->pendingGhostDeparture());
    chat->dropGhostChatAndDepart(*chat->pendingGhostDeparture());

    const QByteArray bytes = storeBytes();
    ASSERT_TRUE(bytes.contains("aardvark"));  // the store's files are readable to this test
    EXPECT_TRUE(bytes.contains("badger"));
    for (const char* word : {"platypus", "wombat", "hidden"})
        EXPECT_FALSE(bytes.contains(word)) << word;
    // The id must not leak either. It is searched for in lower and in upper case, since the search
    // compares bytes.
    EXPECT_FALSE(bytes.contains(ghostID.toString(QUuid::WithoutBraces).toUtf8()));
    EXPECT_FALSE(bytes.contains(ghostID.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    EXPECT_EQ(storedCopies(ghostID), 0);
}

// The Ghost chat's states and what each trigger does to them.
TEST_F(GhostChatTest, TransitionsFollowTheGhostChatsStates)
{
    // A start state is where the chat stands before the trigger. ghostWithOffQuestion is
    // ghostWithMessages plus one more step, a toggle whose question has not been answered.
    enum class Start { noGhost, emptyGhost, ghostWithMessages, ghostWithOffQuestion, normalChatWithMessages };
    enum class Trigger { newGhostChat, ghostModeOn, ghostModeOff, newChat, openOther, deleteOpen };
    struct Expect {
        bool ghostExists;
        bool ghostOpen;
        bool departureAsked;
        bool offQuestion;
    };
    struct Case {
        const char* name;
        Start start;
        Trigger trigger;
        Expect expect;
    };
    // The four flags read: a Ghost chat exists, it is the open chat, a departure is asked about,
    // the off question is open. "With messages, New Chat" is {true, true, true, false}: the chat
    // is still there and open, and one question waits. Empty Ghost chats are dropped without a
    // question, as there is nothing to lose.
    const Case cases[] = {
        {"none, New Ghost Chat: open and empty", Start::noGhost, Trigger::newGhostChat, {true, true, false, false}},
        {"none, toggle on from an empty chat", Start::noGhost, Trigger::ghostModeOn, {true, true, false, false}},
        {"normal chat with messages, toggle on: nothing", Start::normalChatWithMessages, Trigger::ghostModeOn,
         {false, false, false, false}},
        {"empty, toggle off: dropped", Start::emptyGhost, Trigger::ghostModeOff, {false, false, false, false}},
        {"with messages, toggle off: asks", Start::ghostWithMessages, Trigger::ghostModeOff, {true, true, false, true}},
        {"empty, New Chat: dropped", Start::emptyGhost, Trigger::newChat, {false, false, false, false}},
        {"empty, open another: dropped", Start::emptyGhost, Trigger::openOther, {false, false, false, false}},
        {"with messages, New Chat: asks", Start::ghostWithMessages, Trigger::newChat, {true, true, true, false}},
        {"with messages, open another: asks", Start::ghostWithMessages, Trigger::openOther, {true, true, true, false}},
        {"with messages, New Ghost Chat: asks", Start::ghostWithMessages, Trigger::newGhostChat,
         {true, true, true, false}},
        {"off question open, New Chat: nothing at all", Start::ghostWithOffQuestion, Trigger::newChat,
         {true, true, false, true}},
        {"off question open, open another: nothing at all", Start::ghostWithOffQuestion, Trigger::openOther,
         {true, true, false, true}},
        {"with messages, delete the open chat: dropped without asking", Start::ghostWithMessages, Trigger::deleteOpen,
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, a Ghost chat or a waiting departure, so that each row
        // starts from an empty normal chat.
        chat->endGhostChat();
        chat->cancelGhostDeparture();
        Conversation* other = storedConversation(u"Elsewhere"_s);
        chat->newConversation();  // an empty normal chat
        ASSERT_FALSE(chat->isGhost());
        // Counted after this row's own stored conversation was added, so a later difference can
        // come only from the trigger.
        const int storedBefore = int(reopenedStore().size());
        // Stays null in the rows that start without a Ghost chat; the check of its identity below
        // skips those.
        QUuid ghostBefore;
        switch (c.start) {
        case Start::noGhost:
            break;
        case Start::normalChatWithMessages:
            chat->openConversation(other->id());
            break;
        // The three Ghost starts share their steps, each adding to the one before: open the chat,
        // add a message, ask to turn the mode off.
        case Start::emptyGhost:
        case Start::ghostWithMessages:
        case Start::ghostWithOffQuestion:
            chat->newGhostChat();
            ghostBefore = *chat->currentConversationID();
            if (c.start != Start::emptyGhost)
                addGhostMessage(u"boo"_s);
            if (c.start == Start::ghostWithOffQuestion)
                chat->setGhostMode(false);
            break;
        }

        switch (c.trigger) {
        case Trigger::newGhostChat:
            chat->newGhostChat();
            break;
        case Trigger::ghostModeOn:
            chat->setGhostMode(true);
            break;
        case Trigger::ghostModeOff:
            chat->setGhostMode(false);
            break;
        case Trigger::newChat:
            chat->newConversation();
            break;
        case Trigger::openOther:
            chat->openConversation(other->id());
            break;
        case Trigger::deleteOpen:
            // Deletes whatever is open, here a Ghost chat the store has never held. It is dropped
            // at once, because deleting is already an explicit choice.
            chat->deleteConversation(*chat->currentConversationID());
            break;
        }

        EXPECT_EQ(chat->ghostConversation() != nullptr, c.expect.ghostExists);
        EXPECT_EQ(chat->isGhost(), c.expect.ghostOpen);
        EXPECT_EQ(chat->pendingGhostDeparture().has_value(), c.expect.departureAsked);
        EXPECT_EQ(chat->pendingGhostModeOff().has_value(), c.expect.offQuestion);
        // Whatever happened, some chat is open; dropping a Ghost chat must not leave the window
        // without one.
        EXPECT_NE(chat->currentConversation(), nullptr);
        // Matters most for "with messages, New Ghost Chat": the flags alone would also fit a
        // second Ghost chat that had replaced the first.
        if (!ghostBefore.isNull() && c.expect.ghostOpen) {
            EXPECT_EQ(chat->currentConversationID(), ghostBefore);  // the same Ghost chat, untouched
        }
        if (c.trigger == Trigger::deleteOpen) {
            EXPECT_EQ(int(reopenedStore().size()), storedBefore);  // nothing deleted from the store
        }
        // Answers the off question if the row left one open, since an open question makes the next
        // row's moves do nothing.
        chat->stayInGhostMode();
    }
}

// The question holds the move back, and the answer decides both where the user ends up and what is
// stored. Drop gives the other chat and no stored copy, keep the other chat and one copy, cancel
// the same Ghost chat and no copy.
TEST_F(GhostChatTest, TheDepartureAnswersDropKeepOrCancelTheMove)
{
    enum class Answer { drop, keep, cancel };
    struct Case {
        const char* name;
        Answer answer;
        bool otherOpens;
        bool ghostStored;
    };
    for (const Case& c : {Case{"drop", Answer::drop, true, false}, Case{"keep", Answer::keep, true, true},
                          Case{"cancel", Answer::cancel, false, false}}) {
        SCOPED_TRACE(c.name);
        Conversation* other = storedConversation(u"Elsewhere"_s);
        chat->newGhostChat();
        const QUuid ghostID = *chat->currentConversationID();
        addGhostMessage(u"keep me maybe"_s);

        chat->openConversation(other->id());
        ASSERT_TRUE(chat->pendingGhostDeparture());
        // Asking changes nothing yet: the Ghost chat is still the open one.
        EXPECT_TRUE(chat->isGhost());
        // A copy, because the answer clears the question it came from.
        const ChatViewModel::GhostDeparture departure = *chat->pendingGhostDeparture();
        switch (c.answer) {
        case Answer::drop:
            chat->dropGhostChatAndDepart(departure);
            break;
        case Answer::keep:
            chat->keepGhostChatAndDepart(departure);
            break;
        case Answer::cancel:
            chat->cancelGhostDeparture();
            break;
        }

        EXPECT_FALSE(chat->pendingGhostDeparture());
        EXPECT_EQ(chat->currentConversation() == other, c.otherOpens);
        EXPECT_EQ(chat->isGhost(), !c.otherOpens);
        // After a keep this is false as well: the messages now belong to a saved chat, and no
        // Ghost chat is left.
        EXPECT_EQ(chat->ghostHasMessages(), c.answer == Answer::cancel);
        EXPECT_EQ(storedCopies(ghostID), c.ghostStored ? 1 : 0);
        // Needed after the cancel row, which ends with the Ghost chat still open.
        chat->endGhostChat();
    }
}

// A second move before the answer replaces the first one. The drop therefore leads to "Elsewhere",
// not to the new chat that was asked for first, and only one question had to be answered.
TEST_F(GhostChatTest, TwoMovesBeforeAnAnswerLeaveOneQuestionForTheLastMove)
{
    Conversation* other = storedConversation(u"Elsewhere"_s);
    chat->newGhostChat();
    addGhostMessage(u"boo"_s);

    chat->newConversation();
    chat->openConversation(other->id());
    ASSERT_TRUE(chat->pendingGhostDeparture());
    chat->dropGhostChatAndDepart(*chat->pendingGhostDeparture());

    EXPECT_EQ(chat->currentConversation(), other);
}

// A message that was still pending or streaming has no turn left to finish it in the saved chat
// and would look unfinished for good. The keep therefore stores both as cancelled and leaves
// delivered, failed and cancelled messages as they are.
TEST_F(GhostChatTest, KeepingCancelsUnfinishedRepliesAndKeepsTheRest)
{
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    const MessageStatus statuses[] = {MessageStatus::delivered, MessageStatus::failed, MessageStatus::pending,
                                      MessageStatus::streaming, MessageStatus::cancelled};
    // The text of each message is the name of its first status, so the stored copies can be
    // matched by text whatever order they come back in.
    for (const MessageStatus status : statuses)
        addGhostMessage(toRaw(status), MessageRole::assistant, status);

    const std::optional<QUuid> kept = chat->saveGhostChatAsNormal();

    // The saved chat takes over the Ghost chat's id, so the open chat keeps its id through the
    // keep.
    ASSERT_EQ(kept, ghostID);
    EXPECT_FALSE(chat->ghostConversation());
    EXPECT_EQ(chat->currentConversationID(), ghostID);
    // Read through a new connection, so that the statuses compared are those on disk and not those
    // still in memory.
    PersistenceController reopened(false, plainSealer, folder.path());
    const Conversation* copy = reopened.mainContext().conversation(ghostID);
    ASSERT_NE(copy, nullptr);
    QHash<QString, MessageStatus> byText;
    for (const ChatMessage* message : copy->messages())
        byText.insert(message->content(), message->status());
    const QHash<QString, MessageStatus> expected{{u"delivered"_s, MessageStatus::delivered},
                                                 {u"failed"_s, MessageStatus::failed},
                                                 {u"pending"_s, MessageStatus::cancelled},
                                                 {u"streaming"_s, MessageStatus::cancelled},
                                                 {u"cancelled"_s, MessageStatus::cancelled}};
    EXPECT_EQ(byText, expected);
}

// A question remembers which chat it was asked about. If that chat is no longer the open Ghost
// chat, the answer must not save the wrong one: the question closes and nothing else happens.
TEST_F(GhostChatTest, AKeepForAnEarlierGhostChatOnlyClearsTheQuestion)
{
    chat->newGhostChat();
    addGhostMessage(u"boo"_s);
    chat->setGhostMode(false);
    ASSERT_TRUE(chat->pendingGhostModeOff());
    ChatViewModel::GhostModeOffQuestion stale = *chat->pendingGhostModeOff();
    // A new random id makes the question point to a chat other than the open one.
    stale.chatID = QUuid::createUuid();

    chat->keepGhostChat(stale);

    EXPECT_FALSE(chat->pendingGhostModeOff());
    EXPECT_TRUE(chat->isGhost());
    EXPECT_TRUE(chat->ghostHasMessages());
    EXPECT_EQ(storedCopies(*chat->currentConversationID()), 0);
}

// Saving in the middle of a reply would store half of it. The keep is therefore only noted, the
// reply goes on in the Ghost chat, and the end of the turn carries out the save.
TEST_F(GhostChatTest, AKeepDuringAReplyWaitsForTheReplyToFinish)
{
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    // The stall before event 1 holds the reply between "first " and "second", which gives the test
    // a fixed point at which to ask for the keep.
    server.script(Endpoint::chatCompletions, textReply({"first ", "second"}, 1));
    chat->setDraft(u"Tell me"_s);
    chat->send();
    ChatMessage* answer = chat->messages().last();
    // Without this wait the keep could fall before the reply has begun to arrive.
    ASSERT_TRUE(processEventsUntil([&] { return answer->status() == MessageStatus::streaming; }));

    chat->setGhostMode(false);
    ASSERT_TRUE(chat->pendingGhostModeOff());
    chat->keepGhostChat(*chat->pendingGhostModeOff());

    EXPECT_TRUE(chat->ghostSaveWhenTurnEnds());
    EXPECT_TRUE(chat->isGhost());
    EXPECT_TRUE(chat->isResponding());
    EXPECT_EQ(chat->ghostExplainer().stateLine,
              u"Ghost mode is on. This chat is saved as a normal one when the reply finishes."_s);
    // Nothing of the chat may be on disk while the keep still waits.
    EXPECT_EQ(storedCopies(ghostID), 0);

    // Lets "second" through. The turn then ends and the noted keep runs without another call from
    // the test.
    server.releaseStalls();
    ASSERT_TRUE(processEventsUntil([&] { return chat->turnsInFlight() == 0; }));

    EXPECT_FALSE(chat->isGhost());
    EXPECT_FALSE(chat->ghostSaveWhenTurnEnds());
    EXPECT_EQ(chat->currentConversationID(), ghostID);
    ASSERT_FALSE(chat->messages().isEmpty());
    // The message is read from the saved chat, which now holds the whole reply and not just the
    // part that was there when the user chose to keep it.
    EXPECT_EQ(chat->messages().last()->content(), u"first second"_s);
    EXPECT_EQ(chat->messages().last()->status(), MessageStatus::delivered);
    EXPECT_EQ(storedCopies(ghostID), 1);
}

// Two keeps for the same chat meet: one waits for the reply, and the other must act now. The
// second takes over, cancels the reply, saves what is there and removes the note left by the
// first, so that the end of the turn does not save again.
TEST_F(GhostChatTest, AKeepAtQuitWhileAKeepWaitsForTheReplySavesOnceAndAtOnce)
{
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    server.script(Endpoint::chatCompletions, textReply({"partial ", "rest"}, 1));
    chat->setDraft(u"Tell me"_s);
    chat->send();
    const QUuid answerID = chat->messages().last()->id();
    // The first piece has arrived (the throttle may not have written it into the message yet).
    ASSERT_TRUE(processEventsUntil([&] { return indicatorOf(answerID) == ReplyIndicator::streaming(); }));
    chat->setGhostMode(false);
    // No new text can arrive meanwhile, because the server is still stalled before "rest".
    chat->keepGhostChat(*chat->pendingGhostModeOff());
    ASSERT_TRUE(chat->ghostSaveWhenTurnEnds());

    // The quit confirmation's Keep cannot wait for the reply.
    EXPECT_EQ(chat->saveGhostChatAsNormal(), ghostID);

    EXPECT_FALSE(chat->ghostSaveWhenTurnEnds());
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(storedCopies(ghostID), 1);
    // The held part comes only after the save. It must neither reach the saved chat nor cause a
    // second copy.
    server.releaseStalls();
    ASSERT_TRUE(processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    // The Ghost chat's store was put aside for the turn that was still ending; once no turn is
    // left it must be gone.
    EXPECT_EQ(chat->retiredGhostCount(), 0);
    EXPECT_EQ(storedCopies(ghostID), 1);
    EXPECT_EQ(chat->currentConversationID(), ghostID);
    // The question and the cut-off answer.
    ASSERT_EQ(chat->messages().size(), 2);
    EXPECT_EQ(chat->messages().last()->status(), MessageStatus::cancelled);
    // What arrived before the keep is not lost, even if it had not yet been written into the
    // message when the save was asked for.
    EXPECT_EQ(chat->messages().last()->content(), u"partial "_s);
}

// The Ghost chat is the only place that holds these words, so a failed save must leave it open and
// complete. The test fails the keep in three ways, directly, on the way to a new Ghost chat and on
// the way to a saved one, and then lets it succeed.
TEST_F(GhostChatTest, AFailedKeepKeepsTheGhostChatAndShowsWhy)
{
    Conversation* other = storedConversation(u"Elsewhere"_s);
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    addGhostMessage(u"precious"_s);
    // Works through a connection of its own on the same database file. The trigger aborts each
    // insert into the conversation table, so the store fails as it would on a real database error
    // while everything else keeps working.
    const auto refuseNewConversations = [&](bool refuse) {
        SqliteDatabase db = SqliteDatabase::open(diskPersistence.storeFile());
        db.execute(refuse ? "CREATE TRIGGER refuse BEFORE INSERT ON conversation BEGIN SELECT RAISE(ABORT, 'refused'); END"
                          : "DROP TRIGGER refuse");
    };
    refuseNewConversations(true);

    // No id means nothing was saved; on success the id of the chat is returned.
    EXPECT_EQ(chat->saveGhostChatAsNormal(), std::nullopt);
    EXPECT_TRUE(chat->isGhost());
    EXPECT_TRUE(chat->ghostHasMessages());
    EXPECT_TRUE(chat->errorBanner());
    // The copy that could not be saved is nowhere: not in the sidebar, not in the next save.
    for (const ChatViewModel::ConversationSummary& row : chat->conversationSummaries())
        EXPECT_NE(row.id, ghostID);
    // The Ghost chat stays open and goes on; a later keep takes what it holds then.
    clock.advance(1s);
    // The clock moved a second before this, so the two messages have different times and their
    // order in the saved copy is settled.
    addGhostMessage(u"said after the failed keep"_s);

    // A new Ghost chat after another failed Keep must not replace the one that holds messages.
    chat->newGhostChat();
    ASSERT_TRUE(chat->pendingGhostDeparture());
    // The save fails again, so the departure is not carried out and no new Ghost chat is opened;
    // the id below is still the first one's.
    chat->keepGhostChatAndDepart(*chat->pendingGhostDeparture());
    ASSERT_NE(chat->ghostConversation(), nullptr);
    EXPECT_EQ(chat->ghostConversation()->id(), ghostID);
    EXPECT_TRUE(chat->ghostHasMessages());

    // Leaving for another chat with a Keep that fails does not leave: the Ghost chat stays open with
    // its messages and what its composer held, and the banner says why. Moving on would hide the
    // only copy of its words.
    QGuiApplication::clipboard()->setText(u"clipboard words"_s);
    chat->askAboutClipboard();
    ASSERT_TRUE(chat->pendingAttachment());
    // Kept for comparison: the failed departure has to leave the very same attachment in the
    // composer.
    const std::optional<ImportedAttachment> attached = chat->pendingAttachment();
    chat->setDraft(u"typed before leaving"_s);
    // The earlier failures left a banner. Without clearing it, the check below could pass although
    // this failure reported nothing.
    chat->setErrorBanner(std::nullopt);
    chat->openConversation(other->id());
    ASSERT_TRUE(chat->pendingGhostDeparture());
    chat->keepGhostChatAndDepart(*chat->pendingGhostDeparture());
    EXPECT_FALSE(chat->pendingGhostDeparture());
    EXPECT_TRUE(chat->isGhost());
    EXPECT_EQ(chat->currentConversationID(), ghostID);
    EXPECT_EQ(chat->ghostConversation()->messages().size(), 2);
    EXPECT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->draft(), u"typed before leaving"_s);
    EXPECT_EQ(chat->pendingAttachment(), attached);

    refuseNewConversations(false);
    // The composer has done its part, so it is emptied before the keep that is expected to work.
    chat->setDraft(QString());
    chat->setPendingAttachment(std::nullopt);
    EXPECT_EQ(chat->saveGhostChatAsNormal(), ghostID);
    // Exactly one copy: the failed attempts must not be saved along with the one that worked.
    EXPECT_EQ(storedCopies(ghostID), 1);
    PersistenceController reopened(false, plainSealer, folder.path());
    Conversation* kept = reopened.mainContext().conversation(ghostID);
    ASSERT_NE(kept, nullptr);
    QStringList keptTexts;
    // Both texts, in order. The one added after the first failure shows that a later keep copies
    // the chat as it is then, not as it was at the first attempt.
    for (const ChatMessage* message : kept->orderedMessages())
        keptTexts.append(message->content());
    EXPECT_EQ(keptTexts, (QStringList{u"precious"_s, u"said after the failed keep"_s}));
}

// A failed keep must also take back the copy it had prepared, with its attached document. Left in
// the main context, that copy would be written by the next save of any other chat, after the user
// had dropped the Ghost chat.
TEST_F(GhostChatTest, ADroppedGhostChatWhoseKeepFailedLeavesNoTrace)
{
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    server.script(Endpoint::chatCompletions, textReply({"Noted."}));
    // The attachment gives the chat a document besides its messages, so the test also covers what
    // hangs on the conversation.
    chat->sendMessage(u"Read this"_s, ImportedAttachment::fromText(u"secret memo"_s, 100, u"memo.txt"_s, u"txt"_s));
    ASSERT_TRUE(processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    {
        SqliteDatabase db = SqliteDatabase::open(diskPersistence.storeFile());
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON conversation BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_EQ(chat->saveGhostChatAsNormal(), std::nullopt);
    {
        SqliteDatabase db = SqliteDatabase::open(diskPersistence.storeFile());
        // The trigger has to go before the later save: with it in place a leftover copy would be
        // refused again, and the test would pass without proving anything.
        db.execute("DROP TRIGGER refuse");
    }

    chat->setGhostMode(false);
    ASSERT_TRUE(chat->pendingGhostModeOff());
    chat->endGhostChat();
    storedConversation(u"Saved later"_s);  // another save of the store

    EXPECT_EQ(storedCopies(ghostID), 0);
    PersistenceController reopened(false, plainSealer, folder.path());
    // Documents are checked apart from conversations, because one could be left behind without its
    // chat.
    EXPECT_TRUE(reopened.mainContext().documents().isEmpty());
}

// The lock takes the open chat off the screen but does not end it. Its id is remembered in
// lockedConversationID, and the way back uses that id, clears it and shows the same messages. A
// Ghost chat kept earlier lies in the store meanwhile, to show that the two are not mixed up.
TEST_F(GhostChatTest, LockingHidesTheGhostChatAndUnlockingBringsItBack)
{
    chat->newGhostChat();
    const QUuid ghostID = *chat->currentConversationID();
    addGhostMessage(u"still here"_s);
    chat->setGhostMode(false);
    chat->keepGhostChat(*chat->pendingGhostModeOff());  // saved at once: no reply runs
    ASSERT_FALSE(chat->ghostConversation());

    chat->newGhostChat();
    const QUuid secondID = *chat->currentConversationID();
    addGhostMessage(u"second ghost"_s);
    chat->setGhostMode(false);
    ASSERT_TRUE(chat->pendingGhostModeOff());

    chat->hideForAppLock();
    EXPECT_EQ(chat->currentConversation(), nullptr);
    EXPECT_TRUE(chat->messages().isEmpty());
    // An open question would show that a Ghost chat is there, so it closes with the lock. The chat
    // itself is neither kept nor dropped by that.
    EXPECT_FALSE(chat->pendingGhostModeOff());
    EXPECT_EQ(chat->lockedConversationID(), secondID);

    chat->restoreAfterAppLock();
    EXPECT_TRUE(chat->isGhost());
    EXPECT_EQ(chat->currentConversationID(), secondID);
    // One message, the second chat's own; nothing came over from the first chat, which was saved.
    ASSERT_EQ(chat->messages().size(), 1);
    EXPECT_EQ(chat->messages().first()->content(), u"second ghost"_s);
    EXPECT_FALSE(chat->lockedConversationID());
    EXPECT_EQ(storedCopies(ghostID), 1);
}

// The state line has to say what a click would do now, so it changes with the open chat and with
// whether it has messages.
TEST_F(GhostChatTest, TheExplainerFollowsTheGhostChatsState)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString stateLine;
        bool canStart;
    };
    // The rows hold lambdas, not finished chats, because each state has to be built after the
    // previous row's Ghost chat has ended.
    const Case cases[] = {
        {"normal chat with messages", [&] { chat->openConversation(storedConversation(u"Elsewhere"_s)->id()); },
         u"Start a new chat to use Ghost mode."_s, false},
        {"empty normal chat", [&] { chat->newConversation(); }, u"Ghost mode is off. Click to start a Ghost chat."_s,
         true},
        {"empty Ghost chat", [&] { chat->newGhostChat(); }, u"Ghost mode is on. Click to turn it off."_s, true},
        {"Ghost chat with messages",
         [&] {
             chat->newGhostChat();
             addGhostMessage(u"boo"_s);
         },
         u"Ghost mode is on. Click to save this chat as a normal one."_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->endGhostChat();
        c.arrange();
        const ChatViewModel::GhostExplainer explainer = chat->ghostExplainer();
        EXPECT_EQ(explainer.title, u"Ghost mode"_s);
        EXPECT_EQ(explainer.stateLine, c.stateLine);
        // True inside a Ghost chat too; only a normal chat that already has messages rules it out.
        EXPECT_EQ(chat->canStartGhostChat(), c.canStart);
    }
}

// What was typed in a Ghost chat and not sent never moves into a saved chat, whichever way the
// Ghost chat is left; a Ghost chat started afterwards has none of it either.
TEST_F(GhostChatTest, AGhostChatsUnsentWordsNeverMoveIntoASavedChat)
{
    // askAboutClipboard() makes the attachment from this text, so a typed draft and an attachment
    // can be followed together.
    QGuiApplication::clipboard()->setText(u"clipboard words"_s);
    Conversation* other = storedConversation(u"Elsewhere"_s);
    const auto open = [&] { chat->openConversation(other->id()); };
    struct Case {
        const char* name;
        bool withMessages;
        std::function<void()> leave;
    };
    // The first three rows leave at once, because an empty Ghost chat is dropped without a
    // question. The rows for a departure need two steps, the move that raises the question and the
    // answer to it.
    const Case cases[] = {
        {"an empty one, a saved chat opened", false, open},
        {"an empty one, New Chat", false, [&] { chat->newConversation(); }},
        {"an empty one, Ghost mode off", false, [&] { chat->setGhostMode(false); }},
        {"one with messages, dropped for a saved chat", true,
         [&] {
             open();
             chat->dropGhostChatAndDepart(*chat->pendingGhostDeparture());
         }},
        {"one with messages, kept on the way to a saved chat", true,
         [&] {
             open();
             chat->keepGhostChatAndDepart(*chat->pendingGhostDeparture());
         }},
        {"one with messages, deleted", true, [&] { chat->deleteConversation(*chat->currentConversationID()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // A draft follows the user from a saved chat into a new Ghost chat, so words left over
        // from the previous row would blur the result.
        ASSERT_TRUE(chat->draft().isEmpty());
        chat->newGhostChat();
        ASSERT_TRUE(chat->isGhost());
        if (c.withMessages)
            addGhostMessage(u"asked in the dark"_s);
        chat->setDraft(u"unsent platypus"_s);
        chat->askAboutClipboard();
        ASSERT_TRUE(chat->pendingAttachment());

        c.leave();

        ASSERT_FALSE(chat->isGhost());
        EXPECT_EQ(chat->draft(), QString());
        EXPECT_FALSE(chat->pendingAttachment());
        // Opens the saved chat once more, in case the words were not shown right after leaving but
        // had been put away for it.
        open();
        EXPECT_EQ(chat->draft(), QString());
        // The words went with that Ghost chat: a new one starts empty.
        chat->newGhostChat();
        EXPECT_EQ(chat->draft(), QString());
        chat->endGhostChat();
        // The draft must not have been written to the store either, not even by the row that saves
        // the chat's messages.
        EXPECT_FALSE(storeBytes().contains("platypus"));
    }
}

// The Ghost chat's words are back when it opens again while it exists; a saved chat's words follow
// the user from saved chat to saved chat and into a new Ghost chat as they always did, and what
// was typed in a Ghost chat that is kept in place stays in the composer of the chat it became.
TEST_F(GhostChatTest, AGhostChatsUnsentWordsComeBackWithIt)
{
    // Two saved chats are needed to show that a draft moves between saved chats; the Ghost chat
    // then takes it over from the second.
    Conversation* first = storedConversation(u"First"_s);
    Conversation* second = storedConversation(u"Second"_s);
    chat->openConversation(first->id());
    chat->setDraft(u"typed in a saved chat"_s);
    chat->openConversation(second->id());
    EXPECT_EQ(chat->draft(), u"typed in a saved chat"_s);
    chat->newGhostChat();
    EXPECT_EQ(chat->draft(), u"typed in a saved chat"_s);

    addGhostMessage(u"asked in the dark"_s);
    chat->setDraft(u"unsent platypus"_s);
    // While locked the composer is empty as well, and the words come back only with the Ghost chat
    // they belong to.
    chat->hideForAppLock();
    EXPECT_EQ(chat->draft(), QString());
    chat->restoreAfterAppLock();
    ASSERT_TRUE(chat->isGhost());
    EXPECT_EQ(chat->draft(), u"unsent platypus"_s);

    chat->setGhostMode(false);
    // No reply is running, so the chat is saved at once. The user stays in the same chat under the
    // same id, and the words in the composer stay with it.
    chat->keepGhostChat(*chat->pendingGhostModeOff());
    EXPECT_FALSE(chat->isGhost());
    EXPECT_EQ(chat->draft(), u"unsent platypus"_s);
}

// The toggle turns the empty chat in front of the user into a Ghost chat, so what was attached
// there stays. The menu starts a separate chat, which begins without an attachment.
TEST_F(GhostChatTest, TheToggleCarriesTheAttachmentOfTheEmptyChatButTheMenuDoesNot)
{
    QGuiApplication::clipboard()->setText(u"clipboard words"_s);
    for (const bool toggle : {true, false}) {
        SCOPED_TRACE(toggle ? "toggle" : "menu");
        // Ends the Ghost chat of the first round, so that both rounds attach the clipboard text in
        // a normal chat.
        chat->endGhostChat();
        chat->askAboutClipboard();
        ASSERT_TRUE(chat->pendingAttachment());
        if (toggle)
            chat->setGhostMode(true);
        else
            chat->newGhostChat();
        EXPECT_TRUE(chat->isGhost());
        // The first round expects the attachment to be there, the second expects none.
        EXPECT_EQ(chat->pendingAttachment().has_value(), toggle);
    }
}

}  // namespace
}  // namespace ChatTest
