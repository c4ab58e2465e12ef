/*
 * Exercises how the chat model opens, creates, deletes, lists, hides and restores conversations
 * over a store on disk, and when it lets private cloud mode turn on. A typical test stores
 * conversations, acts on the model, then checks both what the model shows and what a reopened
 * store holds, so a change made only in memory does not pass. Failures are provoked in the storage
 * itself, by SQLite triggers or a limit on file size. Cases within a test share one fixture, so
 * they begin with emptyStore or a local reset.
 */
#include "DiskChatFixture.h"

#include "chat/LegacyModuleConversations.h"
#include "store/LocalDataVault.h"
#include "support/FileSizeLimit.h"
#include "support/sqlite/Sqlite.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ChatTest {
namespace {

class ConversationsTest : public DiskChatFixture {
protected:
    void SetUp() override { emptyStore(); }

    // Only a fresh "New Conversation", dated now, is left; the cases store theirs after it.
    void emptyStore()
    {
        // Hiding first makes the model let go of the open conversation, so deleteAll does not
        // remove one that is on show. Restoring then finds nothing to reopen and makes the fresh
        // chat.
        chat->hideForAppLock();
        diskRepository.deleteAll();
        chat->restoreAfterAppLock();
    }

    QList<QUuid> storedIDs() const
    {
        // Goes through reopenedStore rather than diskRepository, so the tests see what was written
        // and not objects still held in memory.
        QList<QUuid> ids;
        for (const Conversation::Stored& stored : reopenedStore())
            ids.append(stored.id);
        return ids;
    }

    // A pending clipboard attachment and a banner, to see what an operation clears.
    void attachAndShowBanner()
    {
        // The attachment has to come first: attaching clipboard text clears the banner, so in the
        // other order there would be no banner left to observe.
        QGuiApplication::clipboard()->setText(u"clipboard words"_s);
        chat->askAboutClipboard();
        chat->setErrorBanner(ChatViewModel::ErrorBanner{u"Earlier trouble"_s, std::nullopt, false, std::nullopt,
                                                         ChatViewModel::ErrorBanner::Retry::lastChatTurn()});
    }

    // Makes the store refuse one kind of change to the conversation table: the trigger aborts the
    // statement with an error before a row is touched. The word is pasted into the SQL, so it has
    // to be a trigger event such as DELETE or INSERT. It is also part of the trigger's name, which
    // lets both exist at once. A trigger is part of the database file, so it also binds the
    // repository's own connection and stays until the test's store is gone.
    void refuse(const char* what)
    {
        SqliteDatabase db = SqliteDatabase::open(diskPersistence.storeFile());
        db.execute((std::string("CREATE TRIGGER refuse_") + what + " BEFORE " + what
                    + " ON conversation BEGIN SELECT RAISE(ABORT, 'refused'); END")
                       .c_str());
    }
};

TEST_F(ConversationsTest, StartUpOpensAnEmptyMostRecentChatOrANewOneAndRemovesOtherEmptyChats)
{
    struct Case {
        const char* name;
        bool mostRecentHasMessages;
        bool mostRecentReopened;
    };
    for (const Case& c : {Case{"most recent has messages", true, false}, Case{"most recent is empty", false, true}}) {
        SCOPED_TRACE(c.name);
        emptyStore();
        // The last argument is the chat's time in minutes from now. All three lie ahead of the
        // fresh chat that emptyStore leaves, so Recent, at 30, is the most recent.
        Conversation* older = storedConversation(u"Older"_s, true, 10);
        Conversation* olderEmpty = storedConversation(u"Older empty"_s, false, 20);
        Conversation* recent = storedConversation(u"Recent"_s, c.mostRecentHasMessages, 30);
        // The ids are copied before the restart because the objects cannot be relied on after it;
        // the older empty chat is even removed by it.
        const QUuid olderID = older->id(), olderEmptyID = olderEmpty->id(), recentID = recent->id();

        restart();

        ASSERT_NE(chat->currentConversation(), nullptr);
        EXPECT_EQ(chat->currentConversationID() == recentID, c.mostRecentReopened);
        if (!c.mostRecentReopened) {
            EXPECT_EQ(chat->currentConversation()->title(), u"New Conversation"_s);
            EXPECT_TRUE(chat->messages().isEmpty());
        }
        const QList<QUuid> stored = storedIDs();
        EXPECT_TRUE(stored.contains(olderID));
        EXPECT_FALSE(stored.contains(olderEmptyID));
        EXPECT_TRUE(stored.contains(recentID));
        EXPECT_TRUE(stored.contains(*chat->currentConversationID()));
        // Older and Recent survive in both cases. When Recent has messages, the newly opened chat
        // makes three; when Recent is empty, it is itself the open chat and two remain. The fresh
        // chat from emptyStore is not left over in either case.
        EXPECT_EQ(stored.size(), c.mostRecentReopened ? 2 : 3);
    }
}

TEST_F(ConversationsTest, NewChatReusesAnEmptyChatAndClearsTheComposer)
{
    for (const bool openHasMessages : {false, true}) {
        SCOPED_TRACE(openHasMessages ? "open chat has messages" : "open chat is empty");
        emptyStore();
        // Ten minutes ahead of the fresh chat, so the open chat is also the most recent one.
        Conversation* open = storedConversation(u"Open"_s, openHasMessages, 10);
        chat->openConversation(open->id());
        attachAndShowBanner();

        chat->newConversation();

        // An empty open chat stays open as the same object, while one with messages gives way to
        // another. The attachment and banner are cleared in both cases, even when no other chat is
        // opened.
        EXPECT_EQ(chat->currentConversation() == open, !openHasMessages);
        EXPECT_TRUE(chat->currentConversation()->messages().isEmpty());
        EXPECT_FALSE(chat->pendingAttachment());
        EXPECT_FALSE(chat->errorBanner());
    }
}

TEST_F(ConversationsTest, DeletingPicksTheNextChatAndKeepsOrClearsTheComposer)
{
    enum class Target { notOpen, openWithOthersLeft, openAndLast };
    struct Case {
        const char* name;
        Target target;
    };
    for (const Case& c : {Case{"not the open one", Target::notOpen}, Case{"the open one", Target::openWithOthersLeft},
                          Case{"the open and last one", Target::openAndLast}}) {
        SCOPED_TRACE(c.name);
        emptyStore();
        // The times decide what opens next. With Open (20) deleted, Older (10) is more recent than
        // the fresh chat (0), so it is the one expected.
        Conversation* older = c.target == Target::openAndLast ? nullptr : storedConversation(u"Older"_s, true, 10);
        Conversation* open = storedConversation(u"Open"_s, true, 20);
        Conversation* other = c.target == Target::notOpen ? storedConversation(u"Other"_s, true, 15) : nullptr;
        chat->openConversation(open->id());
        // Without this the fresh chat would be opened next and the row would not reach the case of
        // an empty store. Passing the open chat's id spares that chat.
        if (c.target == Target::openAndLast)
            diskRepository.removeEmptyConversations(open->id());  // not even the fresh one is left
        attachAndShowBanner();
        // Taken before the deletion, since the conversation object must not be read after it.
        const QUuid deleted = c.target == Target::notOpen ? other->id() : open->id();

        chat->deleteConversation(deleted);

        EXPECT_FALSE(storedIDs().contains(deleted));
        ASSERT_NE(chat->currentConversation(), nullptr);
        switch (c.target) {
        case Target::notOpen:
            EXPECT_EQ(chat->currentConversation(), open);
            // The attachment belongs with the chat being written in, so deleting a different chat
            // leaves it alone.
            EXPECT_TRUE(chat->pendingAttachment());
            break;
        case Target::openWithOthersLeft:
            EXPECT_EQ(chat->currentConversation(), older);  // opened even though it has messages
            EXPECT_FALSE(chat->pendingAttachment());
            break;
        case Target::openAndLast:
            EXPECT_EQ(chat->currentConversation()->title(), u"New Conversation"_s);
            EXPECT_TRUE(storedIDs().contains(*chat->currentConversationID()));
            EXPECT_FALSE(chat->pendingAttachment());
            break;
        }
        ASSERT_TRUE(chat->errorBanner());
        EXPECT_EQ(chat->errorBanner()->message, u"Earlier trouble"_s);  // the banner stays
    }
}

// The repository deletes conversations while one is open (Delete All Chats, the retention prune):
// the controller then shows no conversation and none of its messages, says so, and New Chat opens
// a fresh one. It never reads the deleted conversation again.
TEST_F(ConversationsTest, AnOpenChatDeletedByTheRepositoryIsNoLongerShown)
{
    struct Case {
        const char* name;
        std::function<void(ConversationRepository&, const QDateTime& now)> remove;
    };
    const Case cases[] = {
        {"every chat deleted", [](ConversationRepository& store, const QDateTime&) { store.deleteAll(); }},
        {"pruned past its retention",
         [](ConversationRepository& store, const QDateTime& now) { store.prune(60, now.addDays(1)); }},
        {"removed from its context",
         [](ConversationRepository& store, const QDateTime&) {
             for (Conversation* conversation : store.allConversations())
                 store.context().remove(conversation);
             store.save();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyStore();
        // Only the id is kept, because every row deletes the object itself.
        const QUuid openID = storedConversation(u"Open"_s, true, 5)->id();
        chat->openConversation(openID);
        ASSERT_EQ(chat->messages().size(), 1);
        // The spies start after the chat is opened, so they count only what the removal causes.
        // The store also holds the fresh chat, yet one signal of each kind is expected however
        // many conversations go.
        QSignalSpy opened(chat.get(), &ChatViewModel::currentConversationChanged);
        QSignalSpy shown(chat.get(), &ChatViewModel::messagesChanged);

        // The prune row adds a day to this time, which puts the chat past its retention without
        // moving the test's clock.
        c.remove(diskRepository, clock.now());

        ASSERT_EQ(chat->currentConversation(), nullptr);
        EXPECT_FALSE(chat->currentConversationID());
        EXPECT_TRUE(chat->messages().isEmpty());
        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(shown.count(), 1);

        chat->newConversation();
        ASSERT_NE(chat->currentConversation(), nullptr);
        EXPECT_NE(chat->currentConversationID(), openID);
        EXPECT_TRUE(chat->messages().isEmpty());
        // The new chat has to be known to the repository as the same object, not just held by the
        // model.
        EXPECT_EQ(diskRepository.conversation(*chat->currentConversationID()), chat->currentConversation());
    }
}

TEST_F(ConversationsTest, OpeningAnotherChatLeavesARunningReplyWritingIntoItsOwnChat)
{
    const QUuid otherID = storedConversation(u"Other"_s, true, -5)->id();
    const QUuid askingID = *chat->currentConversationID();
    // The scripted reply stops partway until releaseStalls is called, which gives the test time to
    // switch chats while the answer is still streaming.
    server.script(Endpoint::chatCompletions, textReply({"first ", "second"}, 1));
    chat->setDraft(u"Tell me"_s);
    chat->send();
    // The answer's message exists as soon as send returns, before any text has come. The pointer
    // is held across the switch of chats and compared again at the end.
    ChatMessage* answer = chat->messages().last();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return answer->status() == MessageStatus::streaming; }));

    chat->openConversation(otherID);
    EXPECT_EQ(chat->currentConversationID(), otherID);
    // This concerns the running turn and not the chat on show: the other chat is open, yet the
    // reply still counts.
    EXPECT_TRUE(chat->isResponding());

    server.releaseStalls();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(answer->status(), MessageStatus::delivered);
    EXPECT_EQ(answer->content(), u"first second"_s);
    // Going back has to show the very object the reply was written into, not a copy loaded from
    // the store.
    chat->openConversation(askingID);
    ASSERT_FALSE(chat->messages().isEmpty());
    EXPECT_EQ(chat->messages().last(), answer);
}

TEST_F(ConversationsTest, FailuresToSaveAreReportedNotSwallowed)
{
    const QUuid openID = storedConversation(u"Open"_s, true, 20)->id();
    const QUuid otherID = storedConversation(u"Other"_s, true, 10)->id();
    const QUuid thirdID = storedConversation(u"Third"_s, true, 5)->id();
    chat->openConversation(openID);

    // Stays in force for the rest of the test, so both the deletion of another chat and that of
    // the open one are refused.
    refuse("DELETE");
    chat->deleteConversation(otherID);
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_TRUE(storedIDs().contains(otherID));

    // Cleared so that the next check can be met only by a banner from the second refusal.
    chat->setErrorBanner(std::nullopt);
    chat->deleteConversation(openID);
    EXPECT_TRUE(chat->errorBanner());
    EXPECT_TRUE(storedIDs().contains(openID));

    // A new chat that cannot be saved says so, and stays open to be saved later.
    refuse("INSERT");
    // Opens a chat with messages, so that newConversation cannot simply keep it and has to try to
    // save a new one. The banner is cleared after this step, so only the failed save can set it
    // again.
    chat->openConversation(thirdID);
    chat->setErrorBanner(std::nullopt);
    chat->newConversation();
    EXPECT_TRUE(chat->errorBanner());
    ASSERT_NE(chat->currentConversation(), nullptr);
    EXPECT_TRUE(chat->currentConversation()->messages().isEmpty());
    EXPECT_NE(chat->currentConversationID(), thirdID);
}

// A deletion the disk has no room for deletes nothing: the chat stays listed (and open, with its
// messages, when it was open), the banner says it was not deleted and why, and nothing of it waits
// in memory. Deleted again with room, it is gone from the store.
TEST_F(ConversationsTest, ADeletionTheDiskHasNoRoomForKeepsTheChatAndSaysItWasNotDeleted)
{
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "the open chat" : "another chat");
        emptyStore();
        const QUuid openID = storedConversation(u"Open"_s, true, 20)->id();
        const QUuid otherID = storedConversation(u"Other"_s, true, 10)->id();
        chat->openConversation(openID);
        const QUuid doomed = open ? openID : otherID;
        // Asks the model's summaries, which are what the sidebar shows. It is checked beside
        // storedIDs because the list in memory and the store could disagree after a failed
        // deletion.
        const auto listed = [this](const QUuid& id) {
            const QList<ChatViewModel::ConversationSummary> rows = chat->conversationSummaries();
            return std::ranges::any_of(rows, [&](const ChatViewModel::ConversationSummary& row) { return row.id == id; });
        };
        chat->setErrorBanner(std::nullopt);
        {
            // The limit holds only within this block. It has to be gone before the second deletion
            // below, which is expected to succeed.
            const TestSupport::FileSizeLimit fullDisk(0);
            chat->deleteConversation(doomed);
        }
        EXPECT_TRUE(listed(doomed));
        EXPECT_EQ(chat->currentConversationID(), openID);
        // The open chat keeps its single message whether it was the one to be deleted or not.
        EXPECT_EQ(chat->messages().size(), 1);
        ASSERT_TRUE(chat->errorBanner());
        EXPECT_EQ(chat->errorBanner()->message, u"The conversation was not deleted: No space left on device."_s);
        EXPECT_EQ(chat->errorBanner()->suggestion,
                  u"It is still on this computer. Free some space or make the folder writable, then delete it again."_s);
        // A deletion left pending in the context would be written by the next save of anything
        // else, removing a chat the user was told is still there.
        EXPECT_FALSE(diskRepository.context().hasChanges());
        EXPECT_TRUE(storedIDs().contains(doomed));

        // The same call with room on the disk. It has to work on the chat that was kept, which
        // shows that the failed attempt left it usable.
        chat->deleteConversation(doomed);
        EXPECT_FALSE(listed(doomed));
        EXPECT_FALSE(storedIDs().contains(doomed));
        EXPECT_NE(chat->currentConversationID(), doomed);
        // What the banner said is no longer so once the deletion is written.
        EXPECT_FALSE(chat->errorBanner());
    }
}

// A banner that replaced the deletion's failure is not the deletion's to take away.
TEST_F(ConversationsTest, ADeletionWrittenLaterLeavesABannerThatSaysSomethingElse)
{
    emptyStore();
    const QUuid openID = storedConversation(u"Open"_s, true, 20)->id();
    const QUuid otherID = storedConversation(u"Other"_s, true, 10)->id();
    chat->openConversation(openID);
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        chat->deleteConversation(otherID);
    }
    ASSERT_TRUE(chat->errorBanner());
    ChatViewModel::ErrorBanner other;
    other.message = u"The model stopped answering."_s;
    // Replaces the failure's banner before the retry. The retry succeeds, but may clear only a
    // banner that its own failure put up.
    chat->setErrorBanner(other);
    chat->deleteConversation(otherID);
    EXPECT_FALSE(storedIDs().contains(otherID));
    // Compares the whole banner, so a changed suggestion or retry would fail as well as a missing
    // one.
    EXPECT_EQ(chat->errorBanner(), std::optional(other));
}

TEST_F(ConversationsTest, TheSidebarListsOnlyTheUsersOwnChats)
{
    struct Row {
        const char* title;
        bool withMessage;
        bool persona;
        bool legacy;
        bool listed;
    };
    // The rows differ in what hides a chat: having no messages, a persona, or being on the legacy
    // list. The title does not count, since "New Conversation" is listed once it has a message.
    const Row rows[] = {
        {"Trip plans", true, false, false, true},
        {"New Conversation", true, false, false, true},
        {"New Conversation", false, false, false, false},
        {"Coach", true, true, false, false},
        {"Old page", true, false, true, false},
    };
    QList<QUuid> legacy;
    QList<QUuid> expected;
    int minutesFromNow = 10;
    for (const Row& row : rows) {
        // Each row is a minute older than the one before (10, 9, 8, 7, 6), so the table is already
        // in newest-first order and the expected ids can be gathered as they come.
        Conversation* conversation = storedConversation(QString::fromUtf8(row.title), row.withMessage, minutesFromNow--);
        if (row.persona) {
            conversation->setPersonaPreset(u"coach"_s);
            diskRepository.save();
        }
        if (row.legacy)
            legacy.append(conversation->id());
        if (row.listed)
            expected.append(conversation->id());
    }
    settings.repository().remove(QString::fromUtf16(LegacyModuleConversations::settingsKey));
    // Stored while the model is running: the summaries below have to leave the chat out without a
    // restart.
    LegacyModuleConversations::storeLegacyModuleConversationIDs(legacy, settings.repository());

    QList<QUuid> listed;
    for (const ChatViewModel::ConversationSummary& summary : chat->conversationSummaries())
        listed.append(summary.id);
    EXPECT_EQ(listed, expected);  // newest first
    ASSERT_FALSE(chat->conversationSummaries().isEmpty());
    EXPECT_EQ(chat->conversationSummaries().first().title, u"Trip plans"_s);

    // A hidden legacy chat is still in the store and opens by its id.
    chat->openConversation(legacy.first());
    EXPECT_EQ(chat->currentConversationID(), legacy.first());
}

TEST_F(ConversationsTest, TheLegacyCleanupRecordsItsResultOnceAndWaitsWhileTheDataIsLocked)
{
    SettingsRepository& defaults = settings.repository();
    const QString key = QString::fromUtf16(LegacyModuleConversations::settingsKey);

    // Run at start-up: an empty list is recorded, and a recorded list is never rewritten.
    ASSERT_TRUE(defaults.contains(key));
    EXPECT_TRUE(chat->legacyModuleConversationIDs().isEmpty());
    // Matches no stored conversation, so a cleanup that ran again would not come up with it.
    // Finding it after the restart proves that the recorded list was kept.
    const QUuid recorded = QUuid::createUuid();
    LegacyModuleConversations::storeLegacyModuleConversationIDs({recorded}, defaults);
    restart();
    EXPECT_EQ(chat->legacyModuleConversationIDs(), QSet<QUuid>{recorded});

    // While the data is locked nothing is written; the unlock runs it.
    defaults.remove(key);
    // Locked before the restart, so that start-up itself meets locked data. The setting belongs to
    // LocalDataVault as a whole and not to this fixture, so the test has to unlock it again or
    // later tests would start locked.
    LocalDataVault::setDataLocked(true);
    restart();
    EXPECT_FALSE(defaults.contains(key));
    // The order matters: the model is hidden, then the data is unlocked, and only then does
    // restoring run the cleanup that start-up put off.
    chat->hideForAppLock();
    LocalDataVault::setDataLocked(false);
    chat->restoreAfterAppLock();
    EXPECT_TRUE(defaults.contains(key));
}

TEST_F(ConversationsTest, UnlockingReopensTheChatThatWasOpenOrTheMostRecentOne)
{
    for (const bool deletedMeanwhile : {false, true}) {
        SCOPED_TRACE(deletedMeanwhile ? "deleted while locked" : "still there");
        emptyStore();
        // Recent (10) is dated after Open (5), so the two outcomes differ: going back to Open
        // shows that the remembered chat wins, and Recent is the fallback once Open is gone.
        Conversation* recent = storedConversation(u"Recent"_s, true, 10);
        Conversation* open = storedConversation(u"Open"_s, true, 5);
        const QUuid openID = open->id();
        chat->openConversation(openID);
        attachAndShowBanner();

        chat->hideForAppLock();
        EXPECT_EQ(chat->currentConversation(), nullptr);
        EXPECT_TRUE(chat->messages().isEmpty());
        EXPECT_FALSE(chat->pendingAttachment());
        // While locked, the model shows no conversation and keeps only the id, which can be looked
        // up again even if the chat has been deleted meanwhile.
        EXPECT_EQ(chat->lockedConversationID(), openID);
        if (deletedMeanwhile) {
            // Deleted behind the model's back while it is hidden, so restoring has to find out for
            // itself that the id leads nowhere.
            diskRepository.context().remove(open);
            diskRepository.save();
        }

        chat->restoreAfterAppLock();
        EXPECT_EQ(chat->currentConversationID(), deletedMeanwhile ? recent->id() : openID);
        EXPECT_EQ(chat->messages().size(), 1);
        // The remembered id is used up by the restore, also when it no longer matched a chat.
        EXPECT_FALSE(chat->lockedConversationID());
    }
}

TEST_F(ConversationsTest, PrivateCloudModeTurnsOnOnlyWhereItCanAndForgetsARefusedProof)
{
    QStringList forgotten;
    chat->setForgetVerifiedAttestation([&forgotten](const QString& model) { forgotten.append(model); });
    // Sets up the state in which the mode can be turned on: relay encryption on, no service
    // address of the user's own and no refused proof. Each block below then changes one condition,
    // so a result can be traced to it.
    const auto reset = [this] {
        settings.setHostedChatEnabled(false);
        settings.setHostedRelayEncrypted(true);
        settings.setBaseURLString(QString());
        router.setLastEnclaveRefusal(std::nullopt);
    };

    // The relay does not seal replies end to end yet: nothing changes.
    reset();
    settings.setHostedRelayEncrypted(false);
    chat->setPrivateCloudMode(true);
    EXPECT_FALSE(settings.hostedChatEnabled());

    // Chat goes to a service the user added: nothing changes.
    reset();
    settings.setBaseURLString(u"https://api.example.com/v1"_s);
    chat->setPrivateCloudMode(true);
    EXPECT_FALSE(settings.hostedChatEnabled());

    // The last proof was refused: it is forgotten with the cached attestation, then turned on.
    reset();
    router.setLastEnclaveRefusal(u"The measurement did not match."_s);
    chat->setPrivateCloudMode(true);
    EXPECT_TRUE(settings.hostedChatEnabled());
    EXPECT_EQ(router.lastEnclaveRefusal(), std::nullopt);
    // Exactly one entry, for the router's private cloud model. The two earlier attempts, which
    // changed nothing, must not have forgotten anything either.
    EXPECT_EQ(forgotten, QStringList{router.privateCloudModel()});

    // Available: on without forgetting anything; off always turns it off.
    reset();
    chat->setPrivateCloudMode(true);
    EXPECT_TRUE(settings.hostedChatEnabled());
    // Still the single entry from the refused proof: with no refusal on record the callback is not
    // called again.
    EXPECT_EQ(forgotten.size(), 1);
    // The same condition that kept the mode from turning on in the first block. Turning it off has
    // to work in spite of it.
    settings.setHostedRelayEncrypted(false);
    chat->setPrivateCloudMode(false);
    EXPECT_FALSE(settings.hostedChatEnabled());
}

}  // namespace
}  // namespace ChatTest
