/*
 * Checks what a chat does when its store refuses to write: which banner appears, what stays in
 * memory, and what reaches the database afterwards. The fixture puts a switchable store in front
 * of an in-memory SQLite database, and the chat saves through a repository built on that store.
 * Tests flip one shared optional to make saves fail or work, then move a manual clock forward to
 * bring on retries and timed saves. Results are read from the database directly, so changes still
 * pending in memory don't count as stored.
 */
#include "DiskChatFixture.h"

#include "app/RecordStore.h"
#include "chat/ChatTurn.h"
#include "chat/SaveRetry.h"
#include "support/AsyncStream.h"
#include "store/SqliteRecordStore.h"

#include <sqlite3.h>

#include <cerrno>

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace ChatTest {
namespace {

// A real SQLite store whose writes can be made to fail as the file system makes them fail: every
// batch is refused with the SQLite result code and errno set, and nothing of it is kept.
class SwitchableStore final : public RecordStore {
public:
    // The code and errno travel together into the SqliteError, because the banner's wording
    // depends on both: SQLITE_IOERR_WRITE reads as a full disk with ENOSPC but as a folder that
    // can't be written with EACCES.
    struct Failure {
        int code = SQLITE_FULL;
        int systemErrno = 0;
    };

    // Takes over the inner store but only borrows `failure`, which must outlive this object. An
    // empty optional means writes go through.
    SwitchableStore(std::unique_ptr<SqliteRecordStore> inner, const std::optional<Failure>* failure, QString folder)
        : m_inner(std::move(inner)), m_failure(failure), m_folder(std::move(folder))
    {
    }

    QList<Conversation::Stored> loadConversations() override { return m_inner->loadConversations(); }
    QList<ChatMessage::Stored> loadMessages(const QUuid& id) override { return m_inner->loadMessages(id); }
    QList<ChatMessage::Stored> loadMessagesWithoutConversation() override
    {
        return m_inner->loadMessagesWithoutConversation();
    }
    QList<ImportedDocument::Stored> loadDocuments() override { return m_inner->loadDocuments(); }
    void apply(const Changes& changes) override
    {
        // The optional is read again on each batch, so a test can change the outcome between two
        // saves without rebuilding anything. The throw comes before the inner store sees the
        // changes. The load methods have no such check and keep working while writes fail.
        if (*m_failure)
            throw SqliteError((*m_failure)->code, "step: the write failed", (*m_failure)->systemErrno);
        m_inner->apply(changes);
    }
    // The inner database is in memory, so the folder has to be supplied from outside. It is the
    // path the banner shows when it names the place that can't be written.
    QString storageFolder() const override { return m_folder; }

private:
    std::unique_ptr<SqliteRecordStore> m_inner;
    const std::optional<Failure>* m_failure;
    QString m_folder;
};

const QString kFolder = u"/home/u/.local/share/Zaravel"_s;

// A chat over a store in memory whose saves fail while `failure` is set, and a model server.
class SaveFailureTest : public ChatTurnFixture {
protected:
    SaveFailureTest()
    {
        // The raw pointer must be taken before `inner` is moved into the switchable store, since
        // `inner` is null afterwards. It stays usable only while the store that now owns the
        // database is alive.
        auto inner = std::make_unique<SqliteRecordStore>(SqliteDatabase::openInMemory());
        stored = inner.get();
        context = std::make_unique<ModelContext>(sealer, std::make_unique<SwitchableStore>(std::move(inner), &failure,
                                                                                          kFolder));
        failingRepository = std::make_unique<ConversationRepository>(*context, [this] { return clock.now(); });
        server.start();
        useServer(server.baseURL());
        // The chat must be built on failingRepository, as this is what routes its saves through
        // the switchable store.
        chat = std::make_unique<ChatViewModel>(*failingRepository, router, settings, speech, tts, importer,
                                               notifications, companion, clock);
        chat->setReplySpeaking(&speaker);
        chat->setReplyNotifying(&notifier);
        chat->setIsWindowInFront(true);
    }

    ~SaveFailureTest() override
    {
        // Order matters here. Held replies are let go and the turn is stopped, then events run
        // until no turn is left. The chat is reset last but still inside this body: it belongs to
        // the base class, so it would otherwise outlive the repository, context and server
        // declared below.
        server.releaseStalls();
        chat->stopResponding();
        processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        chat.reset();
    }

    // Every message the store holds, by its plain text.
    QStringList storedTexts() const
    {
        // Reads past the switchable store and the context, so a message held only in memory
        // doesn't show up. Messages that belong to no conversation aren't listed either.
        QStringList texts;
        for (const Conversation::Stored& conversation : stored->loadConversations()) {
            for (const ChatMessage::Stored& message : stored->loadMessages(conversation.id))
                texts.append(sealer.open(message.sealedContent));
        }
        return texts;
    }

    // Finds a message by id in whichever conversation holds it, and gives nullopt if it was never
    // written.
    std::optional<ChatMessage::Stored> storedMessage(const QUuid& id) const
    {
        for (const Conversation::Stored& conversation : stored->loadConversations()) {
            for (const ChatMessage::Stored& message : stored->loadMessages(conversation.id)) {
                if (message.id == id)
                    return message;
            }
        }
        return std::nullopt;
    }

    void sendAndWait(const QString& text, const std::vector<std::string>& reply)
    {
        // The reply is scripted before the send so that it is ready when the request arrives. A
        // failed wait ends only this helper, not the test that called it.
        server.script(Endpoint::chatCompletions, textReply(reply));
        chat->setDraft(text);
        chat->send();
        ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));
    }

    void diskFull() { failure = SwitchableStore::Failure{SQLITE_FULL, 0}; }

    // Declared before `context` so that it is destroyed after it, because the store inside keeps a
    // pointer to this optional. In the same way `context` comes before the repository that refers
    // to it.
    std::optional<SwitchableStore::Failure> failure;
    SqliteRecordStore* stored = nullptr;
    std::unique_ptr<ModelContext> context;
    std::unique_ptr<ConversationRepository> failingRepository;
    FakeModelServer server;
};

TEST_F(SaveFailureTest, TheBannerNamesTheCauseAndNeverAdvisesDeletingEverything)
{
    const QString kept = u"What is on screen stays here, and Lumaret saves it again on its own."_s;
    // SQLITE_FULL and SQLITE_READONLY settle the wording with errno 0, while for
    // SQLITE_IOERR_WRITE the errno decides. EFBIG counts as a full disk. EIO matches no known
    // cause, so the system's own text is quoted and both the space and folder checks are
    // suggested.
    const struct {
        const char* name;
        SwitchableStore::Failure failure;
        QString message;
        QString suggestion;
    } cases[] = {
        {"no space", {SQLITE_FULL, 0}, u"The conversation could not be saved because the disk is full."_s,
         u"Free some space on this computer. "_s + kept},
        {"write refused for lack of space", {SQLITE_IOERR_WRITE, ENOSPC},
         u"The conversation could not be saved because the disk is full."_s,
         u"Free some space on this computer. "_s + kept},
        {"file size limit", {SQLITE_IOERR_WRITE, EFBIG},
         u"The conversation could not be saved because the disk is full."_s,
         u"Free some space on this computer. "_s + kept},
        {"read-only folder", {SQLITE_READONLY, 0},
         u"The conversation could not be saved because Lumaret cannot write to /home/u/.local/share/Zaravel."_s,
         u"Check that the folder belongs to you and that you can write to it. "_s + kept},
        {"write not allowed", {SQLITE_IOERR_WRITE, EACCES},
         u"The conversation could not be saved because Lumaret cannot write to /home/u/.local/share/Zaravel."_s,
         u"Check that the folder belongs to you and that you can write to it. "_s + kept},
        {"another input/output failure", {SQLITE_IOERR_FSYNC, EIO}, u"The conversation could not be saved."_s,
         u"The system said: Input/output error. "_s + kept + u" If this keeps happening, check that the disk has free space and that you can write to "
                u"/home/u/.local/share/Zaravel."_s},
    };
    int minutes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts clean: with writes allowed again, the save below drains the change the
        // previous case left pending, and clearing the banner ensures the one checked later comes
        // from this case.
        failure = std::nullopt;
        chat->setErrorBanner(std::nullopt);
        ASSERT_NO_THROW(failingRepository->save());

        failure = c.failure;
        // Gives the save something to write. The clock stands still in this loop, so the growing
        // offset (60 seconds, then 120, up to 360) makes the value differ in each case.
        chat->currentConversation()->setUpdatedAt(clock.now().addSecs(60 * ++minutes));
        EXPECT_THROW(failingRepository->save(), PersistenceError);
        ASSERT_TRUE(chat->errorBanner());
        EXPECT_EQ(chat->errorBanner()->message, c.message);
        EXPECT_EQ(chat->errorBanner()->suggestion, c.suggestion);
        EXPECT_FALSE(chat->errorBanner()->suggestion->contains(u"Delete All Local Data"_s));
    }
}

TEST_F(SaveFailureTest, AMessageThatCannotBeSavedIsNotSentGoesBackIntoTheBoxAndIsNeverStoredLater)
{
    const ImportedAttachment notes = ImportedAttachment::fromText(u"Body"_s, 100, u"notes.txt"_s, u"txt"_s);
    chat->setPendingAttachment(notes);
    chat->setDraft(u"  Plan the trip  "_s);
    diskFull();
    chat->send();

    // No events are run between the send and these checks, so the refusal must be handled before
    // send() returns. The draft comes back trimmed, without the spaces it was typed with.
    EXPECT_EQ(chat->draft(), u"Plan the trip"_s);
    EXPECT_EQ(chat->pendingAttachment(), std::optional<ImportedAttachment>(notes));
    EXPECT_TRUE(chat->messages().isEmpty()) << "nothing of it stays on screen as sent";
    EXPECT_TRUE(chat->currentConversation()->messages().isEmpty());
    EXPECT_EQ(chat->currentConversation()->title(), Conversation::newConversationTitle());
    EXPECT_FALSE(chat->isResponding());
    EXPECT_TRUE(server.requests().empty()) << "an unsaved message never reaches the model";
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->message, u"The conversation could not be saved because the disk is full."_s);
    EXPECT_TRUE(chat->errorBanner()->suggestion->startsWith(u"Your message wasn't sent and is back in the box."_s));

    // Space comes back: the retry saves what was pending, and the message is not among it.
    failure = std::nullopt;
    clock.advance(SaveRetry::interval);
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_TRUE(storedTexts().isEmpty());
    EXPECT_TRUE(stored->loadDocuments().isEmpty());

    // Sent again from the box, it is stored once, with its reply.
    server.script(Endpoint::chatCompletions, textReply({"Sure."}));
    // No draft or attachment is set again: this sends what the failed attempt put back, which is
    // why one document is stored as well.
    chat->send();
    ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(storedTexts(), (QStringList{u"Plan the trip"_s, u"Sure."_s}));
    EXPECT_EQ(stored->loadDocuments().size(), 1);
    EXPECT_EQ(chat->currentConversation()->title(), u"Plan the trip"_s);
}

TEST_F(SaveFailureTest, AReplyWhoseSaveFailsStaysOnScreenAndIsSavedOnceTheStoreCanBeWritten)
{
    const struct {
        const char* name;
        std::function<void()> saveAgain;
    } ways[] = {
        {"the retry timer", [this] { clock.advance(SaveRetry::interval); }},
        {"the next change", [this] { sendAndWait(u"And back?"_s, {"Also fine."}); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        chat->newConversation();
        server.script(Endpoint::chatCompletions, textReply({"The whole ", "reply."}, 1));
        chat->setDraft(u"Question"_s);
        chat->send();
        ChatMessage* answer = reply();
        // Waiting for the stall means the question was sent while the store still worked, so only
        // the saves after this point hit the full disk.
        ASSERT_TRUE(server.waitUntilStalled());
        diskFull();
        server.releaseStalls();
        ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));

        EXPECT_EQ(answer->content(), u"The whole reply."_s);
        ASSERT_TRUE(chat->errorBanner()) << "a failed save is never silent";
        EXPECT_EQ(chat->errorBanner()->message, u"The conversation could not be saved because the disk is full."_s);

        // Still full: a retry keeps everything pending and the banner in view.
        clock.advance(SaveRetry::interval);
        EXPECT_TRUE(chat->errorBanner());
        // The record exists from an earlier save, but its final status hasn't reached the
        // database.
        EXPECT_NE(storedMessage(answer->id())->statusRaw, u"delivered"_s);

        failure = std::nullopt;
        way.saveAgain();
        // Looks up the first answer in both cases. When the next change is a new message, its save
        // must also carry the older pending reply.
        const std::optional<ChatMessage::Stored> saved = storedMessage(answer->id());
        ASSERT_TRUE(saved);
        EXPECT_EQ(sealer.open(saved->sealedContent), u"The whole reply."_s);
        EXPECT_EQ(saved->statusRaw, u"delivered"_s);
        EXPECT_FALSE(chat->errorBanner()) << "the banner goes once a save succeeds";
        server.releaseStalls();
    }
}

TEST_F(SaveFailureTest, ASaveThatFailsWhileAReplyStreamsIsShownBeforeTheReplyEnds)
{
    router.setInjectedProvider(true);
    auto streams = AsyncStream<AgentLoop::Event>::make();
    AsyncStream<AgentLoop::Event>::Producer& producer = streams.first;
    // The consumer is moved out when the turn starts, so this source serves a single send. Holding
    // it through a shared pointer lets the lambda be copied and still move from it.
    auto stream = std::make_shared<std::optional<AsyncStream<AgentLoop::Event>::Consumer>>(std::move(streams.second));
    chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
    chat->setDraft(u"Question"_s);
    chat->send();
    ChatMessage* answer = reply();
    producer.yield(AgentLoop::Event::textPiece(u"The first part, "_s));
    // The first piece must have arrived before the clock moves, or the timed save would have no
    // partial text to write.
    ASSERT_TRUE(processEventsUntil([&] { return indicatorOf(answer->id()) == ReplyIndicator::streaming(); }));

    // The timed save of the growing reply fails: the user learns of it while the reply still streams.
    diskFull();
    clock.advance(ChatTurn::replySaveInterval);
    ASSERT_EQ(chat->streamingText(answer->id()), u"The first part, "_s);
    ASSERT_TRUE(chat->errorBanner()) << "a failed save is never silent, not even in the middle of a reply";
    EXPECT_EQ(chat->errorBanner()->message, u"The conversation could not be saved because the disk is full."_s);
    EXPECT_GT(chat->turnsInFlight(), 0);

    // Writes are allowed again before the last piece, so the save at the end stores both pieces as
    // one text.
    failure = std::nullopt;
    producer.yield(AgentLoop::Event::textPiece(u"and the rest."_s));
    producer.finish();
    ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(sealer.open(storedMessage(answer->id())->sealedContent), u"The first part, and the rest."_s);
    EXPECT_FALSE(chat->errorBanner()) << "the banner goes once a save succeeds";
}

TEST_F(SaveFailureTest, ARetryDoesNotCoverAnotherFailureOrBringBackADismissedBanner)
{
    sendAndWait(u"First"_s, {"One."});
    diskFull();
    chat->currentConversation()->setUpdatedAt(clock.now().addSecs(5));
    EXPECT_THROW(failingRepository->save(), PersistenceError);
    ASSERT_TRUE(chat->errorBanner());

    chat->setErrorBanner(std::nullopt);  // dismissed
    // The retry fails too, as the store is still full, but it must not reopen a banner the user
    // has closed.
    clock.advance(SaveRetry::interval);
    EXPECT_FALSE(chat->errorBanner());

    // The user's next action that saves tells it again.
    EXPECT_THROW(failingRepository->rename(chat->currentConversation(), u"Renamed"_s), PersistenceError);
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->message, u"The conversation could not be saved because the disk is full."_s);
}

}  // namespace
}  // namespace ChatTest
