/*
 * Checks the chat records (messages, conversations and imported documents): how they seal their
 * texts, how they are linked and which signals they send. Most tests share a fixture with one fake
 * sealer and one ModelContext, and setting the sealer's locked flag changes at once what the
 * records built on it can read and write. Records enter either from fresh values, which are sealed
 * during construction, or from a Stored value, which is taken as it stands and so can hold unknown
 * or damaged text. The schema test at the end needs no fixture and compares the field tables with
 * the records' Field enumerations.
 */
#include "app/ChatMessage.h"
#include "app/ChatSchema.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"

#include "support/FakeTextSealer.h"

#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using TestSupport::FakeTextSealer;

// A fixed UTC time, so that neither the clock nor the time zone of the machine has a say in the
// order of messages.
const QDateTime kNoon = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);

// GoogleTest builds a new fixture for each test, so a lock left on by one test does not reach the
// next.
class ChatModelTest : public ::testing::Test {
protected:
    // Each message gets a random id, so several in one test are separate records. The tests hand
    // the message to the context and do not delete it themselves; the pointer dangles once the
    // message's conversation is removed from the context.
    ChatMessage* newMessage(MessageRole role = MessageRole::assistant, const QString& content = QStringLiteral("Hi"),
                            std::optional<QString> attachmentName = std::nullopt, QDateTime at = kNoon)
    {
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), role, content, at, MessageStatus::pending,
                                        std::nullopt, attachmentName);
        context.insert(message);
        return message;
    }
    // Takes the stored fields without sealing or checking them, which lets a test hold texts that
    // newMessage() cannot produce, such as an unknown role or sealed text that does not open.
    ChatMessage* storedMessage(ChatMessage::Stored stored)
    {
        auto* message = new ChatMessage(sealer, std::move(stored));
        context.insert(message);
        return message;
    }

    // Declared before the context, which is built from it: members are constructed in this order
    // and destroyed in reverse, so the sealer outlives the context.
    FakeTextSealer sealer;
    ModelContext context{sealer};
};

// The match on raw texts is exact, letter case included. An unknown role reads as user and an
// unknown status as delivered, so "Assistant" gives user and "Pending" gives delivered.
TEST_F(ChatModelTest, RoleAndStatusRawTextsAndTheirFallbacks)
{
    const struct {
        const char* raw;
        MessageRole role;
    } roles[] = {{"user", MessageRole::user},     {"assistant", MessageRole::assistant},
                 {"system", MessageRole::system}, {"Assistant", MessageRole::user},
                 {"", MessageRole::user},         {"tool", MessageRole::user}};
    for (const auto& c : roles) {
        ChatMessage::Stored stored;
        stored.roleRaw = QString::fromUtf8(c.raw);
        EXPECT_EQ(storedMessage(stored)->role(), c.role) << c.raw;
    }
    // The parser itself reports an unknown text as no value; the fallback to user is added by
    // role().
    EXPECT_FALSE(messageRoleFromRaw(QStringLiteral("Assistant")));

    const struct {
        const char* raw;
        MessageStatus status;
    } statuses[] = {{"pending", MessageStatus::pending},     {"streaming", MessageStatus::streaming},
                    {"delivered", MessageStatus::delivered}, {"failed", MessageStatus::failed},
                    {"cancelled", MessageStatus::cancelled}, {"", MessageStatus::delivered},
                    {"Pending", MessageStatus::delivered},   {"canceled", MessageStatus::delivered}};
    for (const auto& c : statuses) {
        ChatMessage::Stored stored;
        stored.statusRaw = QString::fromUtf8(c.raw);
        EXPECT_EQ(storedMessage(stored)->status(), c.status) << c.raw;
        // Only texts that parse can make the round trip. "pending" comes back from toRaw()
        // unchanged, while "canceled" does not parse and is skipped, since its fallback status is
        // written "delivered".
        if (messageStatusFromRaw(QString::fromUtf8(c.raw))) {
            EXPECT_EQ(toRaw(c.status), QString::fromUtf8(c.raw));
        }
    }
}

TEST_F(ChatModelTest, ANewMessageSealsItsWordsAndStartsWithOptionalFieldsAbsent)
{
    ChatMessage* message = newMessage(MessageRole::user, QStringLiteral("Where is my café?"), QStringLiteral("notes.md"));
    // The fake sealer puts its marker in front of what it seals, so this shows that the stored
    // text went through the sealer, and content() below shows that it opens again.
    EXPECT_TRUE(message->sealedContent().startsWith(FakeTextSealer::marker));
    EXPECT_EQ(message->content(), QStringLiteral("Where is my café?"));
    EXPECT_EQ(message->attachmentName(), std::optional<QString>(QStringLiteral("notes.md")));
    EXPECT_EQ(message->roleRaw(), QStringLiteral("user"));
    EXPECT_EQ(message->statusRaw(), QStringLiteral("pending"));
    // Absent is not the same as empty for these fields: an empty sealed field can also mean text
    // that could not be sealed, as the test with the locked sealer shows.
    EXPECT_FALSE(message->sealedErrorMessage());
    EXPECT_FALSE(message->sealedToolSummary());
    EXPECT_FALSE(message->sourceDomains());
    EXPECT_FALSE(message->hitTokenLimit());
    EXPECT_FALSE(message->placeRaw());
    EXPECT_FALSE(message->place());
    EXPECT_EQ(message->conversation(), nullptr);

    EXPECT_FALSE(newMessage()->sealedAttachmentName()) << "no name given: the field stays absent";
}

// A lock acts on writes in two ways. A record made while locked still comes into being, with empty
// text in place of the words that could not be sealed, so they are not stored in the clear. A
// setter on an existing record leaves the old sealed text alone and sends no signal.
TEST_F(ChatModelTest, WhileLockedNewRecordsHoldEmptyTextAndWritesAreSkipped)
{
    sealer.locked = true;
    ChatMessage* withName = newMessage(MessageRole::user, QStringLiteral("secret"), QStringLiteral("a.pdf"));
    EXPECT_EQ(withName->sealedContent(), QString());
    EXPECT_EQ(withName->sealedAttachmentName(), std::optional<QString>(QString())) << "present, not absent";
    // Without a name there is nothing to seal, so the field is absent here, not empty, even under
    // the lock.
    EXPECT_FALSE(newMessage(MessageRole::user, QStringLiteral("x"))->sealedAttachmentName());

    Conversation conversation(sealer, QUuid::createUuid(), QStringLiteral("Trip"), kNoon);
    EXPECT_EQ(conversation.sealedTitle(), QString());
    EXPECT_EQ(conversation.title(), QString());
    ImportedDocument document(sealer, QUuid::createUuid(), QStringLiteral("a.pdf"), QStringLiteral("pdf"), 10, 5,
                              false, kNoon);
    EXPECT_EQ(document.sealedFilename(), QString());

    // A message written before the lock keeps every sealed field while locked.
    sealer.locked = false;
    ChatMessage* message = newMessage(MessageRole::assistant, QStringLiteral("before"));
    // Error and summary get a value first, so the skipped writes further down have something they
    // could wrongly overwrite. The attachment name stays absent, and its skipped write must leave
    // it so.
    message->setErrorMessage(QStringLiteral("timed out"));
    message->appendToolSummaryLine(QStringLiteral("Searched the web"));
    const ChatMessage::Stored before = message->stored();
    sealer.locked = true;
    QSignalSpy spy(message, &ChatMessage::changed);
    message->setContent(QStringLiteral("after"));
    message->setErrorMessage(QStringLiteral("other"));
    message->setAttachmentName(QStringLiteral("b.txt"));
    message->appendToolSummaryLine(QStringLiteral("line"));
    message->replaceLastToolSummaryLine(QStringLiteral("line"));
    // The stored fields are compared because the getters cannot tell: under the lock content()
    // reads as empty whatever is stored.
    EXPECT_EQ(message->stored(), before);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(message->content(), QString()) << "sealed text does not open while locked";

    // Clearing needs no sealing, so it works while locked.
    message->setErrorMessage(std::nullopt);
    EXPECT_FALSE(message->sealedErrorMessage());
}

TEST_F(ChatModelTest, PlainAndDamagedStoredText)
{
    ChatMessage::Stored stored;
    stored.sealedContent = QStringLiteral("written by an older build");
    // The marker makes this count as sealed text, and what follows it does not open. The content
    // above has no marker, so it passes through as plain text.
    stored.sealedToolSummary = FakeTextSealer::marker + QStringLiteral("%%%not base64");
    ChatMessage* message = storedMessage(stored);
    EXPECT_EQ(message->content(), QStringLiteral("written by an older build"));
    EXPECT_EQ(message->toolSummary(), std::optional<QString>(QString())) << "damaged sealed text reads as empty";

    sealer.locked = true;
    EXPECT_EQ(message->content(), QStringLiteral("written by an older build")) << "plain text passes while locked";
}

// The content tells why it did not open: a damaged record from one that is locked now.
TEST_F(ChatModelTest, OpenedContentTellsADamagedRecordFromALockedOne)
{
    using Opened = TextSealer::Opened;
    ChatMessage* whole = newMessage(MessageRole::assistant, QStringLiteral("Lisbon."));
    ChatMessage::Stored stored = whole->stored();
    // The copy goes into the same context as the whole message, so it needs an id of its own.
    stored.id = QUuid::createUuid();
    stored.sealedContent = FakeTextSealer::damaged;
    ChatMessage* damaged = storedMessage(stored);

    EXPECT_EQ(whole->openedContent(), (Opened{QStringLiteral("Lisbon."), std::nullopt}));
    EXPECT_EQ(damaged->openedContent(), (Opened{QString(), TextSealer::OpenFailure::damaged}));
    EXPECT_EQ(damaged->content(), QString());
    sealer.locked = true;
    EXPECT_EQ(whole->openedContent(), (Opened{QString(), TextSealer::OpenFailure::locked}));
    // The lock is reported ahead of the damage: while locked, a damaged record gives the same
    // answer as a whole one, and the difference shows only after unlocking.
    EXPECT_EQ(damaged->openedContent(), (Opened{QString(), TextSealer::OpenFailure::locked}));
}

TEST_F(ChatModelTest, ToolSummaryKeepsTheLastEightLines)
{
    // Splitting an empty text gives one empty item, so an absent summary would count as one line
    // here.
    const auto lines = [](const ChatMessage* m) { return m->toolSummary().value_or(QString()).split(u'\n'); };

    ChatMessage* message = newMessage();
    message->appendToolSummaryLine(QStringLiteral("line 1"));
    EXPECT_EQ(message->toolSummary(), std::optional<QString>(QStringLiteral("line 1")));
    for (int i = 2; i <= 8; ++i)
        message->appendToolSummaryLine(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(lines(message).size(), 8);
    message->appendToolSummaryLine(QStringLiteral("line 9"));
    QStringList expected;
    for (int i = 2; i <= 9; ++i)
        expected << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(lines(message), expected);

    message->replaceLastToolSummaryLine(QStringLiteral("line 9 done"));
    expected.last() = QStringLiteral("line 9 done");
    EXPECT_EQ(lines(message), expected) << "replacing never changes the count";

    ChatMessage* fresh = newMessage();
    // With no summary there is no last line to replace, so the text becomes the first line.
    fresh->replaceLastToolSummaryLine(QStringLiteral("only"));
    EXPECT_EQ(fresh->toolSummary(), std::optional<QString>(QStringLiteral("only")));
}

TEST_F(ChatModelTest, AnUnopenableOrEmptySummaryCountsAsOneEmptyLine)
{
    const struct {
        const char* name;
        QString stored;
    } cases[] = {
        {"damaged", FakeTextSealer::marker + QStringLiteral("!!")},
        {"empty", QString()},
    };
    for (const auto& c : cases) {
        ChatMessage::Stored stored;
        stored.sealedToolSummary = c.stored;
        ChatMessage* message = storedMessage(stored);
        message->appendToolSummaryLine(QStringLiteral("new"));
        EXPECT_EQ(message->toolSummary(), std::optional<QString>(QStringLiteral("\nnew"))) << c.name;
    }
}

TEST_F(ChatModelTest, StatusWritesNotifyOnlyOnChange)
{
    ChatMessage* message = newMessage();
    QSignalSpy spy(message, &ChatMessage::changed);
    // A new message from the helper is pending, so the first write is a change, the second is not
    // and the third is: three writes, two signals.
    message->setStatus(MessageStatus::streaming);
    message->setStatus(MessageStatus::streaming);
    message->setStatus(MessageStatus::delivered);
    // Stops the test here if signals are missing, since reading spy.at(0) from an empty list would
    // be out of range.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<ChatMessage::Field>(), ChatMessage::Field::statusRaw);
    EXPECT_EQ(message->statusRaw(), QStringLiteral("delivered"));
}

TEST_F(ChatModelTest, PlaceComesFromThePlaceText)
{
    // The part before the bar names the kind of place and the part after it the model, colon
    // included. With no model part place() gives no value, not a place with an empty model.
    ChatMessage* message = newMessage();
    message->setPlaceRaw(QStringLiteral("this-mac|llama3.2:3b"));
    EXPECT_EQ(message->place(), std::optional(ProofLedgerPlace::thisMac(QStringLiteral("llama3.2:3b"))));
    message->setPlaceRaw(QStringLiteral("this-mac"));
    EXPECT_FALSE(message->place());
}

TEST_F(ChatModelTest, ANewConversationAndItsSealedFields)
{
    Conversation conversation(sealer, QUuid::createUuid(), Conversation::newConversationTitle(), kNoon);
    EXPECT_EQ(conversation.title(), QStringLiteral("New Conversation"));
    // The constructor takes a single time and uses it for both dates.
    EXPECT_EQ(conversation.createdAt(), conversation.updatedAt());
    EXPECT_FALSE(conversation.sealedRollingSummary());
    EXPECT_FALSE(conversation.personaPreset());
    EXPECT_FALSE(conversation.spaceRaw());
    EXPECT_TRUE(conversation.messages().isEmpty());

    conversation.setRollingSummary(QStringLiteral("We planned a trip."));
    EXPECT_TRUE(conversation.sealedRollingSummary()->startsWith(FakeTextSealer::marker));
    EXPECT_EQ(conversation.rollingSummary(), std::optional<QString>(QStringLiteral("We planned a trip.")));
    // No value makes the field absent again; it does not seal an empty text.
    conversation.setRollingSummary(std::nullopt);
    EXPECT_FALSE(conversation.rollingSummary());
}

// Untitled: "New Conversation", or a title that could not be sealed when the chat was made (blank, or
// the sealed empty text a copy of such a chat carries). A title of the user's or one that does not
// open now is not.
TEST_F(ChatModelTest, AConversationIsUntitledUntilItHasATitleOfItsOwn)
{
    // The result of seal() is dereferenced here and in the table, which works because the sealer
    // is still unlocked: rows set the lock only inside the loop.
    const QString sealedEmpty = *sealer.seal(QString());
    const struct {
        const char* name;
        QString sealedTitle;
        bool locked;
        bool untitled;
    } cases[] = {
        {"New Conversation", *sealer.seal(Conversation::newConversationTitle()), false, true},
        {"made while locked", QString(), false, true},
        {"made while locked, still locked", QString(), true, true},
        {"sealed empty text", sealedEmpty, false, true},
        {"the user's title", *sealer.seal(QStringLiteral("Trip")), false, false},
        {"damaged", FakeTextSealer::damaged, false, false},
        {"New Conversation while locked", *sealer.seal(Conversation::newConversationTitle()), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation::Stored stored;
        stored.id = QUuid::createUuid();
        stored.sealedTitle = c.sealedTitle;
        // The lock matters for the answer. The sealed default title counts as untitled while it
        // opens, but not while locked, when nobody can tell what it says.
        sealer.locked = c.locked;
        EXPECT_EQ(Conversation(sealer, stored).isUntitled(), c.untitled);
        sealer.locked = false;
    }
}

// A message belongs to at most one conversation. Adding it twice lists it once, adding it to
// another conversation takes it out of the first, and removing it clears its own pointer too. Both
// ends are checked after each step.
TEST_F(ChatModelTest, BothEndsOfTheRelationshipAgree)
{
    auto* first = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("A"), kNoon);
    auto* second = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("B"), kNoon);
    context.insert(first);
    context.insert(second);
    ChatMessage* message = newMessage();

    first->addMessage(message);
    first->addMessage(message);
    EXPECT_EQ(message->conversation(), first);
    EXPECT_EQ(first->messages().size(), 1);

    second->addMessage(message);
    EXPECT_EQ(message->conversation(), second);
    EXPECT_TRUE(first->messages().isEmpty());
    EXPECT_EQ(second->messages(), QList<ChatMessage*>{message});

    second->removeMessage(message);
    EXPECT_EQ(message->conversation(), nullptr);
    EXPECT_TRUE(second->messages().isEmpty());
}

TEST_F(ChatModelTest, OrderedMessagesSortByTimeAndKeepTiesInListOrder)
{
    // The messages are added as late, tie a, early, tie b, so neither list order nor its reverse
    // gives the right answer. Both ties carry the same time, and only their place in the list puts
    // a before b.
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("A"), kNoon);
    context.insert(conversation);
    ChatMessage* late = newMessage(MessageRole::assistant, QStringLiteral("late"), std::nullopt, kNoon.addSecs(60));
    ChatMessage* tieA = newMessage(MessageRole::user, QStringLiteral("tie a"), std::nullopt, kNoon);
    ChatMessage* early = newMessage(MessageRole::user, QStringLiteral("early"), std::nullopt, kNoon.addSecs(-60));
    ChatMessage* tieB = newMessage(MessageRole::assistant, QStringLiteral("tie b"), std::nullopt, kNoon);
    for (ChatMessage* m : {late, tieA, early, tieB})
        conversation->addMessage(m);
    EXPECT_EQ(conversation->orderedMessages(), (QList<ChatMessage*>{early, tieA, tieB, late}));
}

// A view of a whole conversation listens to the conversation alone: every change of one of its
// messages is told there, by the conversation the message belongs to at that moment, and a write
// that changes nothing is told nowhere.
TEST_F(ChatModelTest, AConversationTellsOfEachChangeOfItsMessages)
{
    auto* first = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("A"), kNoon);
    auto* second = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("B"), kNoon);
    context.insert(first);
    context.insert(second);
    ChatMessage* message = newMessage();
    first->addMessage(message);
    // The spies start after the message is linked, so the linking itself is not counted.
    QSignalSpy toldFirst(first, &Conversation::messageChanged);
    QSignalSpy toldSecond(second, &Conversation::messageChanged);
    QSignalSpy toldMessage(message, &ChatMessage::changed);

    // Each write changes a value and so must send exactly one signal. Their order matters: the
    // error is cleared right after it was set, as clearing an absent one would be no change.
    const std::vector<std::function<void()>> writes = {
        [&] { message->setStatus(MessageStatus::streaming); },
        [&] { message->setContent(QStringLiteral("Hello")); },
        [&] { message->setErrorMessage(QStringLiteral("failed")); },
        [&] { message->setErrorMessage(std::nullopt); },
        [&] { message->setSourceDomains(QStringList{QStringLiteral("example.org")}); },
        [&] { message->setHitTokenLimit(true); },
        [&] { message->setPlaceRaw(QStringLiteral("thisMac")); },
        [&] { message->appendToolSummaryLine(QStringLiteral("Searched")); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]();
        // After write i there must be i + 1 signals, so the fourth write brings the count to 4.
        // The check stops the test on a mismatch, because last() below needs at least one signal.
        ASSERT_EQ(toldFirst.count(), qsizetype(i + 1)) << "write " << i;
        EXPECT_EQ(toldFirst.last().at(0).value<ChatMessage*>(), message);
        EXPECT_EQ(toldMessage.count(), toldFirst.count());
    }
    message->setStatus(MessageStatus::streaming);  // no change
    EXPECT_EQ(toldFirst.count(), qsizetype(writes.size()));

    // Moved: the new conversation tells of the move and of what follows.
    second->addMessage(message);
    message->setStatus(MessageStatus::delivered);
    EXPECT_EQ(toldFirst.count(), qsizetype(writes.size()));
    // One signal for the move and one for the status write; the conversation the message left
    // hears of neither.
    EXPECT_EQ(toldSecond.count(), 2);

    // Unlinked: no conversation tells of it, the message still does.
    second->removeMessage(message);
    // Counted after the unlinking, so that a signal sent by the unlinking is not taken for the one
    // from the status write.
    const qsizetype before = toldMessage.count();
    message->setStatus(MessageStatus::failed);
    EXPECT_EQ(toldMessage.count(), before + 1);
    EXPECT_EQ(toldFirst.count(), qsizetype(writes.size()));
    // Still the two from before: the conversation does not tell of the unlinking either.
    EXPECT_EQ(toldSecond.count(), 2);
}

TEST_F(ChatModelTest, DeletingAConversationDeletesItsMessagesAndKeepsDocuments)
{
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("A"), kNoon);
    context.insert(conversation);
    // The message carries this id as its attachment and the document has it as its own id, which
    // is what ties the two together.
    const QUuid attachment = QUuid::createUuid();
    auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, QStringLiteral("see file"), kNoon,
                                    MessageStatus::delivered, attachment, QStringLiteral("plan.pdf"));
    // Linked first and inserted afterwards, the other way round from newMessage(), and still
    // deleted with the conversation.
    conversation->addMessage(message);
    context.insert(message);
    context.insert(new ImportedDocument(sealer, attachment, QStringLiteral("plan.pdf"), QStringLiteral("pdf"), 2048,
                                        900, false, kNoon));
    // In no conversation, so it has to survive the removal below.
    ChatMessage* other = newMessage();

    // QPointer becomes null when its object is destroyed, so it tells a real deletion from a mere
    // removal from the context. The raw pointer must not be used after the removal.
    QPointer<ChatMessage> watched(message);
    context.remove(conversation);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(context.allMessages(), QList<ChatMessage*>{other});
    ASSERT_NE(context.document(attachment), nullptr);
    EXPECT_EQ(context.document(attachment)->filename(), QStringLiteral("plan.pdf"));

    // Deleting a message only unlinks it.
    auto* keep = new Conversation(sealer, QUuid::createUuid(), QStringLiteral("B"), kNoon);
    context.insert(keep);
    keep->addMessage(other);
    context.remove(other);
    EXPECT_TRUE(keep->messages().isEmpty());
    EXPECT_EQ(context.conversation(keep->id()), keep);
}

TEST_F(ChatModelTest, ARecordStoredBeforeTheOptionalFieldsExistedReadsThemAsAbsent)
{
    // The optional fields are left at the defaults of Stored, which stand for what an older record
    // lacks.
    ChatMessage::Stored stored;
    stored.id = QUuid::createUuid();
    stored.roleRaw = QStringLiteral("assistant");
    stored.sealedContent = *sealer.seal(QStringLiteral("old reply"));
    stored.createdAt = kNoon;
    stored.statusRaw = QStringLiteral("delivered");
    ChatMessage* message = storedMessage(stored);
    EXPECT_EQ(message->content(), QStringLiteral("old reply"));
    EXPECT_FALSE(message->sourceDomains());
    EXPECT_FALSE(message->hitTokenLimit());
    EXPECT_FALSE(message->place());
    EXPECT_EQ(message->stored(), stored) << "reading changes nothing";
}

TEST(ChatSchemaTest, SealedFieldsCarryTheirFormerNames)
{
    // Writes each renamed field as "new<-old" in table order, so one comparison covers which
    // fields have a former name, what it was and their order. Fields without one are left out.
    const auto sealedPairs = [](std::span<const ChatSchema::FieldInfo> fields) {
        QStringList pairs;
        for (const auto& f : fields) {
            if (f.formerName)
                pairs << QStringLiteral("%1<-%2").arg(QString::fromUtf8(f.name), QString::fromUtf8(f.formerName));
        }
        return pairs;
    };
    EXPECT_EQ(sealedPairs(ChatSchema::chatMessageFields()),
              (QStringList{QStringLiteral("sealedContent<-content"), QStringLiteral("sealedErrorMessage<-errorMessage"),
                           QStringLiteral("sealedAttachmentName<-attachmentName"),
                           QStringLiteral("sealedToolSummary<-toolSummary")}));
    EXPECT_EQ(sealedPairs(ChatSchema::conversationFields()),
              (QStringList{QStringLiteral("sealedTitle<-title"), QStringLiteral("sealedRollingSummary<-rollingSummary")}));
    EXPECT_EQ(sealedPairs(ChatSchema::importedDocumentFields()), QStringList{QStringLiteral("sealedFilename<-filename")});

    // Field order matches the records' Field enumerations, which the store maps 1:1.
    EXPECT_EQ(ChatSchema::chatMessageFields().size(), std::size_t(ChatMessage::Field::conversation) + 1);
    // The number of the last enumerator plus one is the expected table size. An enumerator added
    // after importedAt has to take its place here, or the size check no longer covers the whole
    // enumeration.
    EXPECT_EQ(ChatSchema::importedDocumentFields().size(), std::size_t(ImportedDocument::Field::importedAt) + 1);
    // Looking up a field by its enumerator catches fields that changed places, which equal sizes
    // would hide.
    EXPECT_STREQ(ChatSchema::chatMessageFields()[std::size_t(ChatMessage::Field::placeRaw)].name, "placeRaw");
    EXPECT_STREQ(ChatSchema::conversationFields()[0].name, "id");
    EXPECT_TRUE(ChatSchema::conversationFields()[0].unique);
}

}  // namespace
