/*
 * These tests drive a conversation repository over an in-memory context and check titling,
 * ordering, pruning, deletion, copying and what a failed save leaves behind. The fixture puts a
 * fake store behind the context; it counts the writes that succeed, records their contents and
 * throws on demand, so a test can tell a change that is merely pending from one that was written.
 * Three fixture values steer the behaviour: the sealer's lock, the failing flag and the clock
 * value. Records created by the helpers are unsaved until some repository call saves, and several
 * tests reset the counter after their setup. The last test uses a store on disk instead, opened
 * three times in turn.
 */
#include "store/ConversationRepository.h"

#include "app/ChatMessage.h"
#include "app/DeletionError.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/PersistenceError.h"
#include "app/RecordStore.h"
#include "store/PersistenceController.h"

#include "support/FakeTextSealer.h"
#include "support/TemporaryFolder.h"
#include "support/sqlite/Sqlite.h"

#include <sqlite3.h>

#include <QtCore/QPointer>

#include <gtest/gtest.h>

#include <functional>

namespace {

using TestSupport::FakeTextSealer;

// A fixed UTC instant, so that ages, ties and cutoffs come out the same whatever the machine's
// clock or time zone.
const QDateTime kStart = QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC);

// Keeps nothing; counts saves and can be told to fail them (as a full disk fails SQLite's writes).
class CountingStore final : public RecordStore {
public:
    // These three point into the fixture, which reads and changes them while the context holds the
    // store. They must outlive the store.
    int* applies;
    bool* failing;
    QList<Changes>* written = nullptr;
    CountingStore(int* a, bool* f, QList<Changes>* w = nullptr) : applies(a), failing(f), written(w) {}
    // The loads return nothing, so a context over this store knows just the records a test
    // inserts.
    QList<Conversation::Stored> loadConversations() override { return {}; }
    QList<ChatMessage::Stored> loadMessages(const QUuid&) override { return {}; }
    QList<ChatMessage::Stored> loadMessagesWithoutConversation() override { return {}; }
    QList<ImportedDocument::Stored> loadDocuments() override { return {}; }
    // Stands in for one write. A caller sees either an exception or a counted write, never both.
    void apply(const Changes& changes) override
    {
        // Thrown before the counter and the list are touched, so a failed write leaves no trace in
        // either. Tests rely on this when they compare counts across a failure.
        if (*failing)
            throw SqliteError(SQLITE_FULL, "step: database or disk is full");
        ++*applies;
        if (written)
            written->append(changes);
    }
    // The path appears again in the errors expected below: a failed save reports the storage
    // folder it got from the store.
    QString storageFolder() const override { return QStringLiteral("/home/u/.local/share/Zaravel"); }
};

// GoogleTest builds a new fixture for each TEST_F, so counts, flags and records start afresh. The
// members' order matters: the store gets pointers to the counter, the flag and the list, and the
// context gets the sealer, so all four are declared before the context and destroyed after it. The
// repository comes last because it refers to the context.
class ConversationRepositoryTest : public ::testing::Test {
protected:
    ConversationRepositoryTest()
        : context(sealer, std::make_unique<CountingStore>(&applies, &failing, &written)),
          repository(context, [this] { return now; })
    {
    }

    // Inserts the conversation without saving it, so the insertion stays pending and applies does
    // not move. The title is sealed at construction: with the sealer locked at that moment, the
    // stored title stays empty.
    Conversation* newConversation(const QString& title = Conversation::newConversationTitle(),
                                  const QDateTime& at = kStart)
    {
        auto* c = new Conversation(sealer, QUuid::createUuid(), title, at);
        context.insert(c);
        return c;
    }
    // The message belongs to no context yet. The caller has to hand it to the repository or insert
    // it.
    ChatMessage* newMessage(MessageRole role, const QString& text, const QDateTime& at = kStart)
    {
        return new ChatMessage(sealer, QUuid::createUuid(), role, text, at, MessageStatus::delivered);
    }
    // Links a message to its conversation without the repository, in the context that owns both.
    void addMessage(Conversation* conversation, ChatMessage* message)
    {
        // Two steps are needed: the first makes the message part of the conversation, the second
        // makes the context track it as a record. No title is derived and nothing is saved, unlike
        // an append through the repository.
        conversation->addMessage(message);
        context.insert(message);
    }

    FakeTextSealer sealer;
    int applies = 0;
    bool failing = false;
    QList<RecordStore::Changes> written;
    // The repository's clock reads this member at each call, so a test moves time by assigning to
    // it. It starts an hour after kStart, which lets a fresh timestamp be told from a creation
    // time.
    QDateTime now = kStart.addSecs(3600);
    ModelContext context;
    ConversationRepository repository;
};

TEST(ConversationTitleTest, FirstUserMessageTitles)
{
    const QString fortyTwo = QString(42, u'a');
    // A title is the first line of the message, trimmed, and at most 42 characters before an
    // ellipsis. Characters are counted as a reader sees them: 41 letters plus the emoji with its
    // selector take 44 UTF-16 code units yet count as 42, so they fit whole. In the case with "
    // b", the cut after 42 leaves a trailing space, which goes before the ellipsis is added. Blank
    // text falls back to the default title.
    const struct {
        QString message;
        QString title;
    } cases[] = {
        {fortyTwo, fortyTwo},
        {fortyTwo + u'b', fortyTwo + u'\u2026'},
        {QString(41, u'a') + QStringLiteral(" b"), QString(41, u'a') + u'\u2026'},  // cut then trimmed
        {QStringLiteral("   Plan the trip\nwith details"), QStringLiteral("Plan the trip")},
        {QStringLiteral("Line one\r\nLine two"), QStringLiteral("Line one")},
        {QStringLiteral(" \n\t "), QStringLiteral("New Conversation")},
        {QString(), QStringLiteral("New Conversation")},
        // 41 letters and one emoji of two code units and a variation selector: 42 characters.
        {QString(41, u'x') + QStringLiteral("\U0001F44D\uFE0F"), QString(41, u'x') + QStringLiteral("\U0001F44D\uFE0F")},
        {QString(41, u'x') + QStringLiteral("\U0001F44D\uFE0Fz"),
         QString(41, u'x') + QStringLiteral("\U0001F44D\uFE0F\u2026")},
        // "e" with a combining acute accent is one character.
        {QString(41, u'x') + QStringLiteral("e\u0301"), QString(41, u'x') + QStringLiteral("e\u0301")},
        {QString(41, u'x') + QStringLiteral("e\u0301!"), QString(41, u'x') + QStringLiteral("e\u0301\u2026")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationRepository::titleFromFirstMessage(c.message), c.title) << c.message.toStdString();
}

TEST(ConversationTitleTest, RenamesAreCleaned)
{
    // A rename keeps all its lines, joined by a space, where a derived title takes just the first.
    // The limit is 80 characters, without an ellipsis. With 79 letters and " tail" the cut at 80
    // ends on the space, and trimming after the cut leaves 79. Blank input gives an empty string,
    // which a rename takes as no change.
    const struct {
        QString text;
        QString cleaned;
    } cases[] = {
        {QStringLiteral("Two\nwords"), QStringLiteral("Two words")},
        {QStringLiteral("  padded  "), QStringLiteral("padded")},
        {QStringLiteral(" \n "), QString()},
        {QString(100, u'r'), QString(80, u'r')},
        {QString(79, u'r') + QStringLiteral(" tail"), QString(79, u'r')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConversationRepository::cleanedTitle(c.text), c.cleaned) << c.text.toStdString();
}

TEST_F(ConversationRepositoryTest, AppendingTitlesOnlyFromTheFirstUserMessage)
{
    Conversation* conversation = newConversation();
    // Replies and system notes come first here, so the title has to be chosen by role and not by
    // position in the chat.
    repository.appendMessage(newMessage(MessageRole::assistant, QStringLiteral("Hello! How can I help?")), conversation);
    repository.appendMessage(newMessage(MessageRole::system, QStringLiteral("system note")), conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("New Conversation"));

    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("   ")), conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("New Conversation")) << "a blank message leaves it untitled";

    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("Book a table for two")), conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("Book a table for two"));
    // The chat has its title by now, so a later user message must not replace it.
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("Make it three")), conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("Book a table for two"));

    // The conversation was created at kStart. Appending moved its time to the repository's clock,
    // an hour later.
    EXPECT_EQ(conversation->updatedAt(), now);
    EXPECT_EQ(conversation->messages().size(), 5);
    // One write for each append. The pending insertion of the conversation went out with the first
    // and the title change with the fourth, neither adding a write.
    EXPECT_EQ(applies, 5);
}

TEST_F(ConversationRepositoryTest, WhileLockedNoTitleIsDerived)
{
    Conversation* conversation = newConversation();
    // Locked after the conversation was made, so the default title was sealed normally and just
    // the append runs under the lock.
    sealer.locked = true;
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("secret plans")), conversation);
    sealer.locked = false;
    EXPECT_EQ(conversation->title(), QStringLiteral("New Conversation"));
}

// A chat made while locked has a blank title; its first user message after the unlock names it.
TEST_F(ConversationRepositoryTest, AppendingTitlesAChatMadeWhileLocked)
{
    sealer.locked = true;
    Conversation* conversation = newConversation();
    sealer.locked = false;
    // Checks the precondition: a blank sealed title differs from a sealed "New Conversation", and
    // this test is about the blank one.
    ASSERT_EQ(conversation->sealedTitle(), QString());
    repository.appendMessage(newMessage(MessageRole::assistant, QStringLiteral("Hello!")), conversation);
    EXPECT_EQ(conversation->sealedTitle(), QString()) << "only a user message names it";
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("Plan the Lisbon trip\nin May")),
                             conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("Plan the Lisbon trip"));
}

// At the unlock, each untitled chat gets the title its messages would have given it; titles of the
// user's, damaged titles and chats with nothing to change are left alone, and nothing is saved
// when nothing changed.
TEST_F(ConversationRepositoryTest, NamingUntitledChatsGivesTheTitleTheirMessagesWouldHave)
{
    struct Line {
        MessageRole role;
        QString text;
    };
    // Used both as a stored title that may be replaced and as the expected result for a chat that
    // was locked at creation and has no user message to name it.
    const QString newTitle = Conversation::newConversationTitle();
    const struct {
        const char* name;
        std::optional<QString> title;  // nothing: made while locked
        QList<Line> messages;
        std::optional<QString> named;  // nothing: the stored title stays as it was
    } cases[] = {
        {"made while locked, no messages", std::nullopt, {}, newTitle},
        {"made while locked, with a first message", std::nullopt,
         {{MessageRole::assistant, QStringLiteral("Hi!")},
          {MessageRole::user, QStringLiteral(" \n")},
          {MessageRole::user, QStringLiteral("Book a table for two\nat eight")},
          {MessageRole::user, QStringLiteral("Make it three")}},
         QStringLiteral("Book a table for two")},
        {"made while locked, only a reply", std::nullopt, {{MessageRole::assistant, QStringLiteral("Hi!")}}, newTitle},
        {"New Conversation with a message", newTitle, {{MessageRole::user, QStringLiteral("Weather in Porto")}},
         QStringLiteral("Weather in Porto")},
        {"New Conversation, no messages", newTitle, {}, std::nullopt},
        {"the user's title", QStringLiteral("Trip"), {{MessageRole::user, QStringLiteral("Weather")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a title is created under the lock. The title passed on the next line then
        // cannot be sealed, which leaves the stored one blank.
        sealer.locked = !c.title;
        Conversation* conversation = newConversation(c.title.value_or(newTitle));
        sealer.locked = false;
        // The messages are a second apart, so which user message is first is clear from their
        // times.
        for (qsizetype i = 0; i < c.messages.size(); ++i)
            addMessage(conversation, newMessage(c.messages[i].role, c.messages[i].text, kStart.addSecs(i)));
        // Compares the sealed form, not the readable title, so that even sealing the same text
        // again would count as a change where the fake's sealed form differs.
        const QString before = conversation->sealedTitle();
        // The chat and its messages are still pending here. A call that names nothing must not
        // write them either, so the count has to stay put.
        const int appliesBefore = applies;

        // First pass under the lock, second pass unlocked. The expected total of one write or none
        // covers both, so the locked pass may not save.
        sealer.locked = true;
        repository.nameUntitledConversations();
        EXPECT_EQ(conversation->sealedTitle(), before) << "nothing is named while locked";
        sealer.locked = false;
        repository.nameUntitledConversations();

        if (c.named)
            EXPECT_EQ(conversation->title(), *c.named);
        else
            EXPECT_EQ(conversation->sealedTitle(), before);
        EXPECT_EQ(applies, appliesBefore + (c.named ? 1 : 0));
        // Removes this case's chat and writes the removal before the next case takes its count.
        // Otherwise the next call would also look at chats left from earlier cases.
        context.remove(conversation);
        repository.save();
    }

    // Built from stored values, since the damaged bytes have to go in as they are and not through
    // the sealer.
    Conversation::Stored damaged;
    damaged.id = QUuid::createUuid();
    damaged.sealedTitle = FakeTextSealer::damaged;
    auto* conversation = new Conversation(sealer, damaged);
    context.insert(conversation);
    // Gives the repository a usable name, so the title staying put shows that damaged is not
    // treated as untitled.
    addMessage(conversation, newMessage(MessageRole::user, QStringLiteral("Weather")));
    repository.nameUntitledConversations();
    EXPECT_EQ(conversation->sealedTitle(), FakeTextSealer::damaged) << "a damaged title keeps its bytes";
}

TEST_F(ConversationRepositoryTest, RenameSavesOnlyARealChange)
{
    Conversation* conversation = newConversation(QStringLiteral("Trip"));
    // The first name cleans to nothing and the second cleans to the present title, so neither is a
    // change. The count stays at 0 although the conversation's own insertion is still waiting to
    // be written.
    repository.rename(conversation, QStringLiteral(" \n "));
    repository.rename(conversation, QStringLiteral("Trip\n"));
    EXPECT_EQ(applies, 0);
    repository.rename(conversation, QStringLiteral("Trip\nto Lisbon"));
    EXPECT_EQ(conversation->title(), QStringLiteral("Trip to Lisbon"));
    EXPECT_EQ(applies, 1);
}

TEST_F(ConversationRepositoryTest, FetchesAreNewestFirstWithTiesInStoreOrder)
{
    Conversation* old = newConversation(QStringLiteral("old"), kStart);
    // The two conversations with equal times are inserted on either side of the newest one. Their
    // order in the result can then come only from the order of insertion.
    Conversation* tieA = newConversation(QStringLiteral("a"), kStart.addSecs(10));
    Conversation* newest = newConversation(QStringLiteral("new"), kStart.addSecs(20));
    Conversation* tieB = newConversation(QStringLiteral("b"), kStart.addSecs(10));
    EXPECT_EQ(repository.allConversations(), (QList<Conversation*>{newest, tieA, tieB, old}));
    EXPECT_EQ(repository.mostRecentConversation(), newest);
    EXPECT_EQ(repository.conversation(tieB->id()), tieB);
    EXPECT_EQ(repository.conversation(QUuid::createUuid()), nullptr);
}

TEST_F(ConversationRepositoryTest, PruneDeletesStrictlyBeforeTheCutoff)
{
    // In seconds: 604800. A conversation exactly that old sits on the cutoff and stays; one a
    // single second older goes.
    const qint64 week = 7 * 24 * 3600;
    Conversation* exactlyAWeek = newConversation(QStringLiteral("edge"), now.addSecs(-week));
    Conversation* older = newConversation(QStringLiteral("older"), now.addSecs(-week - 1));
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("hi")), older);
    // The append stamped the conversation with the present time, which would have kept it from
    // being pruned. Its age has to be set back afterwards.
    older->setUpdatedAt(now.addSecs(-week - 1));
    applies = 0;

    // Without a keep-for time nothing expires, and the call does not save the changes that are
    // pending from the setup.
    repository.prune(std::nullopt, now);
    EXPECT_EQ(context.conversations().size(), 2);
    EXPECT_EQ(applies, 0);

    repository.prune(week, now);
    EXPECT_EQ(context.conversations(), QList<Conversation*>{exactlyAWeek});
    EXPECT_TRUE(context.allMessages().isEmpty()) << "messages go with their conversation";
    EXPECT_EQ(applies, 1);

    repository.prune(week, now);
    EXPECT_EQ(applies, 1) << "nothing to prune, nothing saved";
}

TEST_F(ConversationRepositoryTest, RemoveEmptyConversationsKeepsTheOpenOne)
{
    Conversation* open = newConversation();
    Conversation* otherEmpty = newConversation();
    Conversation* withMessages = newConversation();
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("hi")), withMessages);
    applies = 0;
    // A QPointer becomes null when its object is destroyed, so the check shows the conversation
    // was freed and not just dropped from the list.
    QPointer<Conversation> watched(otherEmpty);

    // The open conversation is empty too, and only its id protects it. The second call finds
    // nothing else to remove and so writes nothing.
    repository.removeEmptyConversations(open->id());
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(repository.allConversations().size(), 2);
    EXPECT_EQ(applies, 1);
    repository.removeEmptyConversations(open->id());
    EXPECT_EQ(applies, 1);
}

TEST_F(ConversationRepositoryTest, CopyingAGhostChatKeepsIdsOrderAndOnlyReferencedDocuments)
{
    // The ghost chat has its own sealer and context, so nothing in the source belongs to the store
    // that the copy goes into.
    FakeTextSealer ghostSealer;
    ModelContext ghost(ghostSealer);
    auto* source = new Conversation(ghostSealer, QUuid::createUuid(), QStringLiteral("Ghost"), kStart);
    source->setUpdatedAt(kStart.addSecs(99));
    source->setRollingSummary(QStringLiteral("summary"));
    source->setPersonaPreset(QStringLiteral("persona"));
    ghost.insert(source);
    QList<ImportedDocument*> documents;
    for (int i = 0; i < 3; ++i) {
        // Only the middle document is marked as truncated, and it is the one a message refers to.
        // Finding that flag on the copy shows that the right document came across with its
        // details.
        documents.append(new ImportedDocument(ghostSealer, QUuid::createUuid(), QStringLiteral("doc%1.pdf").arg(i),
                                              QStringLiteral("pdf"), 100 + i, 10, i == 1, kStart));
        ghost.insert(documents.last());
    }
    auto* later = new ChatMessage(ghostSealer, QUuid::createUuid(), MessageRole::assistant, QStringLiteral("answer"),
                                  kStart.addSecs(5), MessageStatus::failed);
    later->setErrorMessage(QStringLiteral("timed out"));
    later->appendToolSummaryLine(QStringLiteral("Read a page"));
    later->setSourceDomains(QStringList{QStringLiteral("example.org")});
    later->setHitTokenLimit(true);
    later->setPlaceRaw(QStringLiteral("this-mac|m"));
    auto* first = new ChatMessage(ghostSealer, QUuid::createUuid(), MessageRole::user, QStringLiteral("question"),
                                  kStart, MessageStatus::delivered, documents[1]->id(), QStringLiteral("doc1.pdf"));
    // Added newest first, so the oldest-first order expected from the copy must come from the
    // message times.
    source->addMessage(later);
    source->addMessage(first);
    ghost.insert(later);
    ghost.insert(first);

    // All three documents are offered; which of them to copy is decided by the attachment ids in
    // the messages.
    Conversation* copy = repository.copyIntoStore(*source, documents);
    EXPECT_EQ(copy->id(), source->id());
    EXPECT_EQ(copy->title(), QStringLiteral("Ghost"));
    EXPECT_EQ(copy->updatedAt(), source->updatedAt());
    EXPECT_EQ(copy->rollingSummary(), std::optional<QString>(QStringLiteral("summary")));
    EXPECT_FALSE(copy->personaPreset()) << "persona is not copied";

    const QList<ChatMessage*> messages = copy->messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->id(), first->id()) << "copied oldest first";
    EXPECT_EQ(messages[0]->attachmentName(), std::optional<QString>(QStringLiteral("doc1.pdf")));
    EXPECT_EQ(messages[1]->id(), later->id());
    EXPECT_EQ(messages[1]->status(), MessageStatus::failed);
    EXPECT_EQ(messages[1]->errorMessage(), std::optional<QString>(QStringLiteral("timed out")));
    EXPECT_EQ(messages[1]->toolSummary(), std::optional<QString>(QStringLiteral("Read a page")));
    EXPECT_EQ(messages[1]->sourceDomains(), std::optional<QStringList>(QStringList{QStringLiteral("example.org")}));
    EXPECT_EQ(messages[1]->hitTokenLimit(), std::optional<bool>(true));
    EXPECT_EQ(messages[1]->placeRaw(), std::optional<QString>(QStringLiteral("this-mac|m")));

    ASSERT_EQ(context.documents().size(), 1);
    EXPECT_EQ(context.documents()[0]->id(), documents[1]->id());
    EXPECT_EQ(context.documents()[0]->filename(), QStringLiteral("doc1.pdf"));
    EXPECT_TRUE(context.documents()[0]->wasTruncated());
    // The conversation, its messages and the document go out in a single write.
    EXPECT_EQ(applies, 1);
}

TEST_F(ConversationRepositoryTest, DeleteAllTakesOrphanMessagesAndLeavesDocuments)
{
    Conversation* conversation = newConversation();
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("hi")), conversation);
    // Inserted into the context without a conversation, so deleting conversations with their
    // messages would not reach it. Deleting all has to remove such messages as well.
    context.insert(newMessage(MessageRole::assistant, QStringLiteral("orphan")));
    context.insert(new ImportedDocument(sealer, QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("txt"), 1,
                                        1, false, kStart));
    applies = 0;
    repository.deleteAll();
    EXPECT_TRUE(context.conversations().isEmpty());
    EXPECT_TRUE(context.allMessages().isEmpty());
    EXPECT_EQ(context.documents().size(), 1);
    EXPECT_EQ(applies, 1);
    repository.deleteAll();
    EXPECT_EQ(applies, 1) << "nothing pending, nothing to write";
}

// A deletion is written before anything leaves the context, in a write of its own. One the store
// cannot write (a full disk) throws what was not deleted and why, and keeps every record: shown as
// before, with nothing pending that a later save would write or a quit would lose. Done again with
// room, it is written.
TEST_F(ConversationRepositoryTest, ADeletionIsWrittenFirstAndOneThatCannotBeWrittenKeepsEverything)
{
    // The deletion is held as a function because each case runs it twice, first with the store
    // failing and then with room. The documents flag says which kind of record should disappear.
    // In the keep-for case the cutoff is a day ahead less 60 seconds, so a conversation updated
    // just now is already past it.
    const struct {
        const char* name;
        std::function<void(ConversationRepository&, const QDateTime& now)> remove;
        QString notDeleted;
        bool documents;
    } cases[] = {
        {"a conversation",
         [](ConversationRepository& r, const QDateTime&) { r.deleteConversations(r.allConversations()); },
         QStringLiteral("The conversation was not deleted: No space left on device."), false},
        {"the history", [](ConversationRepository& r, const QDateTime&) { r.deleteAll(); },
         QStringLiteral("Your conversation history was not deleted: No space left on device."), false},
        {"past the keep-for time", [](ConversationRepository& r, const QDateTime& at) { r.prune(60, at.addDays(1)); },
         QStringLiteral("1 conversation was not deleted: No space left on device."), false},
        {"the document records",
         [](ConversationRepository& r, const QDateTime&) { r.deleteDocuments(r.context().documents()); },
         QStringLiteral("The document records were not deleted: No space left on device."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left: a conversation deletion leaves its document and a
        // document deletion leaves its conversation. The checks below count on exactly one of
        // each.
        repository.deleteAll();
        repository.deleteDocuments(context.documents());
        Conversation* conversation = newConversation(QStringLiteral("Private"));
        repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("hi")), conversation);
        context.insert(new ImportedDocument(sealer, QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("txt"),
                                            1, 1, false, kStart));
        // Writes the document's insertion now. Left pending, it would break the later checks that
        // nothing waits and that the deletion is written alone.
        repository.save();
        const QUuid id = conversation->id();
        const QUuid documentID = context.documents().constFirst()->id();
        const int before = applies;

        failing = true;
        try {
            c.remove(repository, now);
            // Records a failure but lets the test go on, so the remaining checks and cases still
            // run.
            ADD_FAILURE() << "a deletion that was not written must be reported";
        } catch (const DeletionError& error) {
            EXPECT_EQ(error.message(), c.notDeleted);
            EXPECT_TRUE(error.suggestion()->contains(QStringLiteral("still on this computer")));
        }
        // Compares the pointer, not just the id: the same object must survive, because others may
        // still be holding it.
        ASSERT_EQ(repository.conversation(id), conversation);
        EXPECT_EQ(conversation->messages().size(), 1);
        ASSERT_EQ(context.documents().size(), 1);
        EXPECT_FALSE(context.hasChanges()) << "nothing waits to be written, nor to be lost at quit";
        EXPECT_TRUE(context.unsavedChanges().isEmpty());
        EXPECT_EQ(applies, before);

        failing = false;
        // The same call works again once there is room, and it costs exactly one write.
        c.remove(repository, now);
        EXPECT_EQ(applies, before + 1);
        // Refers to an element of the list, so it is good only until the next write is recorded.
        // The checks that follow do not save.
        const RecordStore::Changes& deletion = written.constLast();
        EXPECT_TRUE(deletion.conversations.isEmpty() && deletion.messages.isEmpty() && deletion.documents.isEmpty())
            << "the deletion is written on its own";
        if (c.documents) {
            EXPECT_EQ(deletion.deletedDocuments, QList<QUuid>{documentID});
            EXPECT_TRUE(context.documents().isEmpty());
            EXPECT_NE(repository.conversation(id), nullptr);
        } else {
            EXPECT_EQ(deletion.deletedConversations, QList<QUuid>{id});
            EXPECT_EQ(repository.conversation(id), nullptr);
            EXPECT_EQ(context.documents().size(), 1);
        }
        EXPECT_FALSE(context.hasChanges());
    }
}

TEST_F(ConversationRepositoryTest, AFailedSaveThrowsAndKeepsTheChangesPending)
{
    Conversation* conversation = newConversation();
    failing = true;
    try {
        // A plain append keeps the message when its save fails, leaving it for a later save to
        // write. The all-or-nothing append tested further down takes its records back instead.
        repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("keep me")), conversation);
        FAIL() << "the failed save must be reported";
    } catch (const PersistenceError& error) {
        // The store's SQLITE_FULL arrives as the disk-full cause together with the storage folder.
        EXPECT_EQ(error, PersistenceError::saveFailed(PersistenceError::Cause::diskFull,
                                                      QStringLiteral("/home/u/.local/share/Zaravel")));
    }
    EXPECT_EQ(conversation->messages().size(), 1);
    EXPECT_TRUE(context.hasChanges());
    failing = false;
    repository.save();
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(ConversationRepositoryTest, EverySaveTellsItsObserversHowItWent)
{
    QList<std::optional<PersistenceError>> seen;
    // Only its address matters: it is the key under which the observer is added and later removed.
    const int owner = 0;
    repository.addSaveObserver(&owner, [&seen](const std::optional<PersistenceError>& failure) { seen.append(failure); });
    Conversation* conversation = newConversation();
    repository.appendMessage(newMessage(MessageRole::user, QStringLiteral("one")), conversation);
    failing = true;
    EXPECT_THROW(repository.rename(conversation, QStringLiteral("Two")), PersistenceError);
    // Removed before the last save, so that save goes unseen and the list stays at two entries: an
    // empty one for the append and the error for the rename. The observer also refers to a local
    // list that the repository outlives.
    repository.removeSaveObserver(&owner);
    failing = false;
    repository.save();

    ASSERT_EQ(seen.size(), 2);
    EXPECT_FALSE(seen[0]);
    EXPECT_EQ(seen[1], PersistenceError::saveFailed(PersistenceError::Cause::diskFull,
                                                   QStringLiteral("/home/u/.local/share/Zaravel")));
}

TEST_F(ConversationRepositoryTest, AnAppendThatCannotBeSavedKeepsNothingOfItForLaterSaves)
{
    Conversation* conversation = newConversation();
    repository.appendMessage(newMessage(MessageRole::assistant, QStringLiteral("Hello")), conversation);
    const QDateTime before = conversation->updatedAt();
    // Empties the record of writes so that entry 0 is the first one after the failed append. The
    // failure itself adds no entry.
    written.clear();

    failing = true;
    // Moves the clock on, so a timestamp left behind by the failed append would differ from the
    // one noted above.
    now = now.addSecs(60);
    // This is the first user message of the chat, so the attempt would have titled it. The title
    // check below therefore also covers undoing that.
    const QPointer<ChatMessage> question(newMessage(MessageRole::user, QStringLiteral("Unsent question")));
    const QPointer<ChatMessage> placeholder(newMessage(MessageRole::assistant, QString()));
    const QPointer<ImportedDocument> document(new ImportedDocument(sealer, QUuid::createUuid(), QStringLiteral("a.txt"),
                                                                  QStringLiteral("txt"), 1, 1, false, now));
    // Noted now, because the message is destroyed by the failed append and cannot be asked for its
    // id afterwards.
    const QUuid questionId = question->id();
    EXPECT_THROW(repository.appendAllOrNothing({question, placeholder}, conversation, {document}), PersistenceError);

    // Unlike a plain failed append, this one destroys the records it was given. A caller may not
    // use its pointers after the exception.
    EXPECT_TRUE(question.isNull() && placeholder.isNull() && document.isNull()) << "the records are gone";
    EXPECT_EQ(conversation->messages().size(), 1);
    EXPECT_EQ(conversation->title(), Conversation::newConversationTitle());
    EXPECT_EQ(conversation->updatedAt(), before);
    EXPECT_TRUE(context.documents().isEmpty());

    // Whatever saves next writes none of it.
    failing = false;
    repository.save();
    ASSERT_EQ(written.size(), 1);
    for (const RecordStore::MessageRow& row : written[0].messages)
        EXPECT_NE(row.message.id, questionId);
    EXPECT_TRUE(written[0].documents.isEmpty());
    for (const Conversation::Stored& stored : written[0].conversations)
        EXPECT_EQ(stored.updatedAt, before);

    // Appended again once it can be saved, it is written with the conversation titled after it.
    auto* again = newMessage(MessageRole::user, QStringLiteral("Unsent question"));
    // A new message has to be made, as the first is gone. It titles the chat, which shows that the
    // failed attempt left the chat untitled.
    repository.appendAllOrNothing({again}, conversation);
    EXPECT_EQ(conversation->title(), QStringLiteral("Unsent question"));
    EXPECT_EQ(written.last().messages.size(), 1);
}

// A store on disk that a run left with replies in every state, opened by the next start.
TEST(UnfinishedRepliesTest, TheNextStartMarksRepliesLeftPendingOrStreamingAsStoppedWithTheirText)
{
    // Pending and streaming are the two unfinished states, and both become cancelled; the three
    // finished ones stay as they are. Text is kept in every case, including a half sentence and an
    // empty reply.
    const struct {
        MessageStatus left;
        QString content;
        MessageStatus settled;
    } cases[] = {
        {MessageStatus::pending, QString(), MessageStatus::cancelled},
        {MessageStatus::pending, QStringLiteral("A first line"), MessageStatus::cancelled},
        {MessageStatus::streaming, QStringLiteral("Half of a sent"), MessageStatus::cancelled},
        {MessageStatus::delivered, QStringLiteral("A whole reply."), MessageStatus::delivered},
        {MessageStatus::failed, QStringLiteral("Cut by an error"), MessageStatus::failed},
        {MessageStatus::cancelled, QStringLiteral("Stopped by the user"), MessageStatus::cancelled},
    };
    FakeTextSealer sealer;
    TestSupport::TemporaryFolder folder;
    QList<QUuid> ids;
    QUuid conversationID;
    {
        // The inner blocks make sure one controller is destroyed before the next opens the same
        // folder, as when one run ends and another starts.
        PersistenceController run(false, sealer, folder.path());
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("Chat"), kStart);
        conversationID = conversation->id();
        for (const auto& c : cases) {
            auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, c.content, kStart,
                                            c.left, std::nullopt, std::nullopt, conversation);
            conversation->addMessage(message);
            ids.append(message->id());
        }
        // Only the conversation is inserted. Its messages go along with it, as the next start
        // finds all of them.
        run.mainContext().insert(conversation);
        run.mainContext().save();
    }
    // Collects the messages in the order of the cases. All share one timestamp, so the
    // conversation's own order is not relied on. A missing message makes the list shorter, which
    // the size checks catch before anything is indexed.
    const auto messagesOf = [&](ModelContext& context) {
        QList<ChatMessage*> found;
        for (const QUuid& id : ids) {
            for (ChatMessage* message : context.conversation(conversationID)->messages()) {
                if (message->id() == id)
                    found.append(message);
            }
        }
        return found;
    };

    {
        PersistenceController nextStart(false, sealer, folder.path());
        ConversationRepository repository(nextStart.mainContext());
        // Two pending replies and one streaming reply make three. The second call returns 0
        // because cancelled replies are no longer unfinished.
        EXPECT_EQ(repository.settleUnfinishedReplies(), 3);
        const QList<ChatMessage*> messages = messagesOf(nextStart.mainContext());
        ASSERT_EQ(messages.size(), std::size(cases));
        for (qsizetype i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i]->status(), cases[i].settled) << "case " << i;
            EXPECT_EQ(messages[i]->content(), cases[i].content) << "case " << i;
        }
        EXPECT_FALSE(nextStart.mainContext().hasChanges()) << "saved at once";
        EXPECT_EQ(repository.settleUnfinishedReplies(), 0);
    }
    // Opens the folder a third time, so the statuses and texts are read back from disk and not
    // from the context that changed them.
    PersistenceController after(false, sealer, folder.path());
    const QList<ChatMessage*> stored = messagesOf(after.mainContext());
    ASSERT_EQ(stored.size(), std::size(cases));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i]->status(), cases[i].settled) << "case " << i;
        EXPECT_EQ(stored[i]->content(), cases[i].content) << "case " << i;
    }
}

}  // namespace
