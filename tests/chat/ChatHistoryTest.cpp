/*
 * Checks which stored messages ChatHistory hands on as a model's context, and what form the last
 * entry takes. Each test fills the fixture's oldest-first list through add() and passes it to one
 * of three entry points: plain history, history for a message just sent, or history for continuing
 * a reply. The results are mostly compared as role-prefixed strings, so one comparison covers
 * selection, order and role.
 */
#include "chat/ChatHistory.h"

#include "app/ChatMessage.h"
#include "chat/ImportedAttachment.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Messages of one conversation, oldest first, over a fake sealer.
class ChatHistoryTest : public ::testing::Test {
protected:
    // The list gets raw pointers while m_owned keeps the objects. Clearing messages between cases
    // therefore destroys nothing, and pointers from earlier cases stay valid until the fixture
    // goes.
    ChatMessage* add(MessageRole role, const QString& content, MessageStatus status = MessageStatus::delivered)
    {
        m_owned.push_back(std::make_unique<ChatMessage>(m_sealer, QUuid::createUuid(), role, content,
                                                        QDateTime::currentDateTimeUtc(), status));
        messages.append(m_owned.back().get());
        return m_owned.back().get();
    }

    // Images are not part of these strings, and a role other than user is shown as assistant.
    static QStringList contents(const QList<ContextBuilder::HistoryItem>& history)
    {
        QStringList texts;
        for (const ContextBuilder::HistoryItem& item : history)
            texts.append((item.role == MessageRole::user ? u"user: "_s : u"assistant: "_s) + item.content);
        return texts;
    }

    QList<ChatMessage*> messages;

private:
    // Declared before m_owned, so it is destroyed after the messages that were constructed with
    // it.
    TestSupport::FakeTextSealer m_sealer;
    std::vector<std::unique_ptr<ChatMessage>> m_owned;
};

// Status and text both count: "broken" has text but failed, and the pending reply has no text, so
// both drop out, while a cancelled reply with partial text stays.
TEST_F(ChatHistoryTest, HistoryLeavesOutFailedEmptyAndSkippedMessagesAndStopsAfterTheLastIncluded)
{
    add(MessageRole::user, u"first"_s);
    add(MessageRole::assistant, u"broken"_s, MessageStatus::failed);
    ChatMessage* cutOff = add(MessageRole::assistant, u"partial answer"_s, MessageStatus::cancelled);
    add(MessageRole::assistant, QString(), MessageStatus::pending);
    ChatMessage* skipped = add(MessageRole::user, u"skip me"_s);
    add(MessageRole::user, u"last"_s);

    EXPECT_EQ(contents(ChatHistory::historyOf(messages, skipped)),
              (QStringList{u"user: first"_s, u"assistant: partial answer"_s, u"user: last"_s}));
    // The third argument is the last message to include, so "skip me" and "last" fall away
    // although nothing is skipped.
    EXPECT_EQ(contents(ChatHistory::historyOf(messages, nullptr, cutOff)),
              (QStringList{u"user: first"_s, u"assistant: partial answer"_s}));
    EXPECT_TRUE(ChatHistory::historyOf({}, nullptr).isEmpty());
}

TEST_F(ChatHistoryTest, OnlyTheMessageJustSentCarriesTheAttachment)
{
    ImportedAttachment document = ImportedAttachment::fromText(u"Quarterly numbers"_s, 1000, u"report.txt"_s, u"txt"_s);
    ImportedAttachment picture;
    picture.id = QUuid::createUuid();
    picture.filename = u"cat.jpg"_s;
    picture.fileExtension = u"image"_s;
    // The hex escape ends at the j, which is no hex digit, so the array holds two raw bytes
    // followed by the four letters.
    picture.imageData = QByteArray("\xff\xd8jpeg");

    struct Case {
        const char* name;
        std::optional<ImportedAttachment> attachment;
        bool sentIsLast;  // the sent message sits right before the reply
        bool merged;
        QStringList images;
    };
    const std::vector<Case> cases{
        {"no attachment", std::nullopt, true, false, {}},
        {"document", document, true, true, {}},
        {"image", picture, true, true, {u"data:image/jpeg;base64,"_s + QString::fromLatin1(picture.imageData->toBase64())}},
        {"another message came between", document, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        add(MessageRole::assistant, u"earlier reply"_s);
        ChatMessage* sent = add(MessageRole::user, u"What changed?"_s);
        if (!c.sentIsLast)
            add(MessageRole::assistant, u"in between"_s);
        ChatMessage* placeholder = add(MessageRole::assistant, QString(), MessageStatus::pending);

        const QList<ContextBuilder::HistoryItem> history =
            ChatHistory::forSending(messages, sent, placeholder, c.attachment, u"What changed?"_s);

        // The earlier reply and the sent message make two, and "in between" makes three; the empty
        // placeholder is not counted. Asserted, because first(), last() and at(1) below need these
        // entries.
        ASSERT_EQ(history.size(), c.sentIsLast ? 2 : 3);
        EXPECT_EQ(history.first().content, u"earlier reply"_s);
        EXPECT_TRUE(history.first().images.isEmpty());
        // The attachment's prompt text (wrapped with a fresh marker each time) comes first.
        const QString& content = history.last().content;
        if (c.merged) {
            EXPECT_TRUE(content.endsWith(u"\n\nUser request: What changed?"_s)) << content.toStdString();
            // Strictly longer than the suffix, so some attachment text must stand before it.
            EXPECT_GT(content.size(), qsizetype(u"\n\nUser request: What changed?"_s.size()));
            EXPECT_TRUE(content.contains(c.attachment->text)) << content.toStdString();
        } else {
            EXPECT_EQ(content, c.sentIsLast ? u"What changed?"_s : u"in between"_s);
        }
        EXPECT_EQ(history.last().images, c.images);
        if (!c.sentIsLast) {
            EXPECT_EQ(history.at(1).content, u"What changed?"_s);  // the sent message is not merged either
        }
    }
}

// The continued reply is itself part of the history, the later question is not, and the continue
// prompt follows as a user message that was never added to the list.
TEST_F(ChatHistoryTest, AContinuedReplyEndsWithTheContinuePrompt)
{
    add(MessageRole::user, u"Tell me a story"_s);
    ChatMessage* reply = add(MessageRole::assistant, u"Once upon"_s, MessageStatus::delivered);
    add(MessageRole::user, u"later question"_s);

    const QList<ContextBuilder::HistoryItem> history = ChatHistory::forContinuing(messages, reply);

    EXPECT_EQ(contents(history), (QStringList{u"user: Tell me a story"_s, u"assistant: Once upon"_s,
                                              u"user: "_s + ChatHistory::continuePrompt()}));
}

}  // namespace
