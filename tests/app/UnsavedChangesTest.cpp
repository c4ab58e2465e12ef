/*
 * Checks how unsaved work is counted and put into words when the user is about to quit. The first
 * test feeds hand-written counts, a save failure and the state of a pending reply to lossAtQuit()
 * and compares the whole sentence. The second starts from Records, a small set of saved objects,
 * applies one change, and compares the counts and the summary that come from the ModelContext; it
 * then saves and expects nothing to be left. Records uses a sealer that never stores a text the
 * same way twice, so a comparison of stored forms would report changes that the user never made.
 */
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/UnsavedChanges.h"

#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A fixed time in UTC, so that results depend neither on the clock nor on the time zone of the
// machine.
const QDateTime kNoon = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
// Appears word for word in the sentences for missing access and a read-only file system, and is
// left out of those for the other causes.
const QString kFolder = u"/home/u/.local/share/Zaravel"_s;

TEST(UnsavedChangesTest, TheQuitQuestionCountsWhatWouldBeLostAndSaysWhy)
{
    using Cause = PersistenceError::Cause;
    // The counts stand for replies, messages, conversations, other changes and, as an optional
    // fifth, removed replies. The sentence names removals before other changes although they come
    // last here. A single item is "it" and several are "them", but changes to one conversation are
    // already plural. The word "other" appears only when something else is listed first: {0, 0, 0,
    // 2} gives "2 changes", {3, 1, 0, 1} ends in "1 other change".
    const struct {
        UnsavedChanges unsaved;
        PersistenceError failure;
        bool replyArriving;
        QString sentence;
    } cases[] = {
        {{1, 2, 0, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder), false,
         u"1 reply and 2 messages could not be saved because the disk is full. Free some space and Lumaret saves "
         u"them, or quit and lose them."_s},
        {{1, 0, 0, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder), false,
         u"1 reply could not be saved because the disk is full. Free some space and Lumaret saves it, or quit and "
         u"lose it."_s},
        {{1, 0, 0, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder), true,
         u"1 reply could not be saved because the disk is full. Free some space and Lumaret saves it, or quit and "
         u"lose it. A reply is still arriving; quitting cuts it off."_s},
        {{3, 1, 0, 1}, PersistenceError::saveFailed(Cause::noAccess, kFolder), false,
         u"3 replies, 1 message and 1 other change could not be saved because Lumaret cannot write to "
         u"/home/u/.local/share/Zaravel. Make sure the folder belongs to you and that you can write to it, and "
         u"Lumaret saves them, or quit and lose them."_s},
        {{0, 1, 0, 2}, PersistenceError::saveFailed(Cause::noAccess), true,
         u"1 message and 2 other changes could not be saved because Lumaret cannot write to its folder. Make sure "
         u"the folder belongs to you and that you can write to it, and Lumaret saves them, or quit and lose them. "
         u"A reply is still arriving; quitting cuts it off."_s},
        {{0, 2, 0, 0}, PersistenceError::saveFailed(Cause::readOnly, kFolder), false,
         u"2 messages could not be saved because /home/u/.local/share/Zaravel is on a file system that is mounted "
         u"read-only. Mount it so that it can be written, and Lumaret saves them, or quit and lose them."_s},
        {{1, 1, 0, 0}, PersistenceError::saveFailed(Cause::readOnly, kFolder), true,
         u"1 reply and 1 message could not be saved because /home/u/.local/share/Zaravel is on a file system that is "
         u"mounted read-only. Mount it so that it can be written, and Lumaret saves them, or quit and lose them. A "
         u"reply is still arriving; quitting cuts it off."_s},
        {{0, 0, 1, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder), false,
         u"Changes to 1 conversation could not be saved because the disk is full. Free some space and Lumaret saves "
         u"them, or quit and lose them."_s},
        {{2, 0, 3, 0}, PersistenceError::saveFailed(Cause::unknown), true,
         u"2 replies and changes to 3 conversations could not be saved. Keep Lumaret open and it tries again on its "
         u"own, or quit and lose them. A reply is still arriving; quitting cuts it off."_s},
        {{0, 0, 0, 2}, PersistenceError::saveFailed(Cause::damaged, kFolder), false,
         u"2 changes could not be saved. Keep Lumaret open and it tries again on its own, or quit and lose them."_s},
        {{0, 0, 0, 1}, PersistenceError::saveFailed(Cause::unknown), false,
         u"1 change could not be saved. Keep Lumaret open and it tries again on its own, or quit and lose it."_s},
        {{1, 0, 0, 0, 1}, PersistenceError::saveFailed(Cause::diskFull, kFolder), false,
         u"1 reply and the removal of 1 reply could not be saved because the disk is full. Free some space and "
         u"Lumaret saves them, or quit and lose them."_s},
        {{0, 0, 0, 0, 1}, PersistenceError::saveFailed(Cause::diskFull, kFolder), false,
         u"The removal of 1 reply could not be saved because the disk is full. Free some space and Lumaret saves "
         u"it, or quit and lose it."_s},
        {{2, 1, 0, 1, 2}, PersistenceError::saveFailed(Cause::unknown), false,
         u"2 replies, 1 message, the removal of 2 replies and 1 other change could not be saved. Keep Lumaret open "
         u"and it tries again on its own, or quit and lose them."_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.unsaved.lossAtQuit(c.failure, c.replyArriving), c.sentence)
            << c.unsaved.logSummary().toStdString();
    }
}

// Seals as the local data vault does in one respect that matters here: the same text sealed twice
// reads the same but is stored otherwise (the vault draws a fresh nonce each time).
class FreshNonceSealer final : public TextSealer {
public:
    std::optional<QString> seal(const QString& plain) const override
    {
        // The running number makes the sealed input unique: sealing "Trip" twice hands "1:Trip"
        // and then, if nothing came between, "2:Trip" to the inner sealer.
        return m_inner.seal(QString::number(++m_seals) + u':' + plain);
    }
    // Drops the number by keeping all that follows the first colon, so colons in the text itself
    // survive: "3:a:b" opens as "a:b".
    QString open(const QString& stored) const override { return m_inner.open(stored).section(u':', 1); }

private:
    TestSupport::FakeTextSealer m_inner;
    // Mutable because seal() is const in the interface but has to count its calls.
    mutable int m_seals = 0;
};

// A store's records as a test writes them: `stored` holds two written conversations, one with a
// message and its reply, one empty.
struct Records {
    // Declared before the context, which is built from it. Members are destroyed in reverse order,
    // so the sealer also outlives the context.
    FreshNonceSealer sealer;
    ModelContext context{sealer};
    Conversation* chat = nullptr;
    ChatMessage* question = nullptr;
    ChatMessage* reply = nullptr;
    Conversation* empty = nullptr;

    Records()
    {
        chat = newConversation(u"Trip"_s);
        question = add(chat, MessageRole::user);
        reply = add(chat, MessageRole::assistant);
        empty = newConversation(Conversation::newConversationTitle());
        // Makes the four objects the written state against which later changes are measured.
        // Without it they would themselves count as unsaved.
        context.save();
    }

    Conversation* newConversation(const QString& title)
    {
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, kNoon);
        context.insert(conversation);
        return conversation;
    }

    // With an attachment the message also gets a file name; without one both stay empty, so the
    // identifier and the name occur together.
    ChatMessage* add(Conversation* to, MessageRole role, std::optional<QUuid> attachment = std::nullopt)
    {
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), role, u"text"_s, kNoon,
                                        MessageStatus::delivered, attachment,
                                        attachment ? std::optional<QString>(u"plan.pdf"_s) : std::nullopt);
        to->addMessage(message);
        context.insert(message);
        return message;
    }

    // The default argument is evaluated on each call and gives a new identifier. Passing the
    // identifier used in add() ties the document to that message.
    ImportedDocument* document(QUuid id = QUuid::createUuid())
    {
        auto* made = new ImportedDocument(sealer, id, u"plan.pdf"_s, u"pdf"_s, 2048, 900, false, kNoon);
        context.insert(made);
        return made;
    }

    // A message sent to `to` and refused by a full disk: its message and reply were linked and are
    // gone again, and the conversation's title and time are set back, as the repository undoes it.
    void refuseMessage(Conversation* to)
    {
        // Taken before anything is touched, because the last two steps have to restore exactly
        // these values.
        const QString title = to->title();
        const QDateTime updated = to->updatedAt();
        ChatMessage* sent = add(to, MessageRole::user);
        ChatMessage* pending = add(to, MessageRole::assistant);
        to->setTitle(u"Tell me a long story"_s);
        to->setUpdatedAt(kNoon.addSecs(60));
        context.remove(sent);
        context.remove(pending);
        // The title reads as before but is sealed anew, so its stored form differs. The tests
        // still expect no change to be counted.
        to->setTitle(title);
        to->setUpdatedAt(updated);
    }
};

// What the store would lose is counted as the user knows it: replies, messages and conversations
// they changed, one change for anything else however many rows it takes, and nothing for what never
// reached the disk and is gone again or for an empty new conversation.
TEST(UnsavedChangesTest, AContextCountsWhatTheUserWouldLose)
{
    // Each row changes its own fresh Records. A new conversation is counted through its messages
    // and not in addition to them, while a deleted stored conversation is one change whatever
    // messages it had. A stored user message deleted alone falls under other changes, a deleted
    // reply under removals.
    const struct {
        const char* name;
        std::function<void(Records&)> change;
        UnsavedChanges unsaved;
        QString summary;
    } cases[] = {
        {"nothing", [](Records&) {}, {}, {}},
        {"an empty new conversation", [](Records& r) { r.newConversation(Conversation::newConversationTitle()); },
         {}, {}},
        {"a message refused in a new conversation and put back in the box",
         [](Records& r) { r.refuseMessage(r.newConversation(Conversation::newConversationTitle())); }, {}, {}},
        {"a message refused in a stored empty conversation", [](Records& r) { r.refuseMessage(r.empty); }, {}, {}},
        {"a new conversation with a message and its reply",
         [](Records& r) {
             Conversation* fresh = r.newConversation(u"Plans"_s);
             r.add(fresh, MessageRole::user);
             r.add(fresh, MessageRole::assistant);
         },
         {1, 1, 0, 0}, u"1 reply and 1 message"_s},
        {"a reply that grew", [](Records& r) { r.reply->setContent(u"more text"_s); }, {1, 0, 0, 0}, u"1 reply"_s},
        {"a message with its attachment",
         [](Records& r) {
             const QUuid attachment = QUuid::createUuid();
             // The message and the document below share one identifier, so the two rows in the
             // store count as one message.
             r.add(r.chat, MessageRole::user, attachment);
             r.document(attachment);
         },
         {0, 1, 0, 0}, u"1 message"_s},
        {"a renamed conversation", [](Records& r) { r.chat->setTitle(u"Summer trip"_s); }, {0, 0, 1, 0},
         u"changes to 1 conversation"_s},
        {"a conversation renamed and named back",
         [](Records& r) {
             r.chat->setTitle(u"Summer trip"_s);
             r.chat->setTitle(u"Trip"_s);
         },
         {}, {}},
        {"a conversation's time alone", [](Records& r) { r.chat->setUpdatedAt(kNoon.addDays(1)); }, {}, {}},
        {"a deleted conversation with its messages", [](Records& r) { r.context.remove(r.chat); }, {0, 0, 1, 0},
         u"changes to 1 conversation"_s},
        {"a deleted empty conversation", [](Records& r) { r.context.remove(r.empty); }, {}, {}},
        {"a new conversation deleted before it was saved",
         [](Records& r) {
             Conversation* fresh = r.newConversation(u"Plans"_s);
             r.add(fresh, MessageRole::user);
             // Neither the conversation nor its message was ever saved, so removing the
             // conversation leaves nothing to lose.
             r.context.remove(fresh);
         },
         {}, {}},
        {"a document on its own", [](Records& r) { r.document(); }, {0, 0, 0, 1}, u"1 change"_s},
        {"a stored message deleted on its own", [](Records& r) { r.context.remove(r.question); }, {0, 0, 0, 1},
         u"1 change"_s},
        {"a stored reply deleted on its own, as a retry replaces it",
         [](Records& r) { r.context.remove(r.reply); }, {0, 0, 0, 0, 1}, u"the removal of 1 reply"_s},
        {"a bit of everything",
         [](Records& r) {
             // One change for each of the first four counts. Renaming the stored empty
             // conversation is enough to count it, although it still has no messages.
             r.reply->setContent(u"more text"_s);
             r.add(r.chat, MessageRole::user);
             r.empty->setTitle(u"Groceries"_s);
             r.document();
         },
         {1, 1, 1, 1}, u"1 reply, 1 message, changes to 1 conversation and 1 other change"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Records records;
        // Confirms that the starting state is clean; otherwise the counts after the change would
        // mean nothing.
        ASSERT_EQ(records.context.unsavedChanges(), UnsavedChanges{});
        c.change(records);
        const UnsavedChanges unsaved = records.context.unsavedChanges();
        EXPECT_EQ(unsaved, c.unsaved) << unsaved.logSummary().toStdString();
        EXPECT_EQ(unsaved.summary(), c.summary);
        // Once written, nothing is left to lose.
        records.context.save();
        EXPECT_EQ(records.context.unsavedChanges(), UnsavedChanges{});
    }
}

}  // namespace
