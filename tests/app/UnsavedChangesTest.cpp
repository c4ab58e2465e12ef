#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/UnsavedChanges.h"

#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kNoon = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
const QString kFolder = u"/home/u/.local/share/Zaravel"_s;

TEST(UnsavedChangesTest, TheQuitQuestionCountsWhatWouldBeLostAndSaysWhy)
{
    using Cause = PersistenceError::Cause;
    const struct {
        UnsavedChanges unsaved;
        PersistenceError failure;
        QString sentence;
    } cases[] = {
        {{1, 2, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder),
         u"1 reply and 2 messages could not be saved because the disk is full. Free some space and Lumaret saves "
         u"them, or quit and lose them."_s},
        {{1, 0, 0}, PersistenceError::saveFailed(Cause::diskFull, kFolder),
         u"1 reply could not be saved because the disk is full. Free some space and Lumaret saves it, or quit and "
         u"lose it."_s},
        {{3, 1, 1}, PersistenceError::saveFailed(Cause::noAccess, kFolder),
         u"3 replies, 1 message and 1 other change could not be saved because Lumaret cannot write to "
         u"/home/u/.local/share/Zaravel. Make sure the folder belongs to you and that you can write to it, and "
         u"Lumaret saves them, or quit and lose them."_s},
        {{0, 1, 2}, PersistenceError::saveFailed(Cause::noAccess),
         u"1 message and 2 other changes could not be saved because Lumaret cannot write to its folder. Make sure "
         u"the folder belongs to you and that you can write to it, and Lumaret saves them, or quit and lose them."_s},
        {{0, 0, 2}, PersistenceError::saveFailed(Cause::damaged, kFolder),
         u"2 changes could not be saved. Keep Lumaret open and it tries again on its own, or quit and lose them."_s},
        {{0, 0, 1}, PersistenceError::saveFailed(Cause::unknown),
         u"1 change could not be saved. Keep Lumaret open and it tries again on its own, or quit and lose it."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.unsaved.lossAtQuit(c.failure), c.sentence) << c.unsaved.logSummary().toStdString();
}

// What the store would lose is counted as the user knows it: a reply or a message, and one change
// for anything else, however many rows it takes.
TEST(UnsavedChangesTest, AContextCountsItsPendingRecordsAsTheUserKnowsThem)
{
    TestSupport::FakeTextSealer sealer;
    ModelContext context(sealer);
    EXPECT_EQ(context.unsavedChanges(), UnsavedChanges{});

    // A new chat: its conversation changes with its messages and is not counted apart.
    auto* chat = new Conversation(sealer, QUuid::createUuid(), u"Trip"_s, kNoon);
    context.insert(chat);
    const auto add = [&](Conversation* to, MessageRole role) {
        auto* message =
            new ChatMessage(sealer, QUuid::createUuid(), role, u"text"_s, kNoon, MessageStatus::delivered);
        to->addMessage(message);
        context.insert(message);
        return message;
    };
    add(chat, MessageRole::user);
    ChatMessage* reply = add(chat, MessageRole::assistant);
    add(chat, MessageRole::user);
    EXPECT_EQ(context.unsavedChanges(), (UnsavedChanges{1, 2, 0}));
    context.save();
    EXPECT_EQ(context.unsavedChanges(), UnsavedChanges{});

    // A reply that grows, a renamed chat, a new document, a chat deleted with its messages.
    reply->setContent(u"more text"_s);
    auto* other = new Conversation(sealer, QUuid::createUuid(), u"Other"_s, kNoon);
    context.insert(other);
    add(other, MessageRole::user);
    add(other, MessageRole::assistant);
    context.save();
    chat->setTitle(u"Summer trip"_s);
    context.insert(new ImportedDocument(sealer, QUuid::createUuid(), u"plan.pdf"_s, u"pdf"_s, 2048, 900, false, kNoon));
    context.remove(other);
    EXPECT_EQ(context.unsavedChanges(), (UnsavedChanges{0, 0, 3}));
    EXPECT_EQ(context.unsavedChanges().summary(), u"3 changes"_s);
}

}  // namespace
