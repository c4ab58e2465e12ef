/*
 * Checks when a chat can be retried and which history the retry would send. Each row lists
 * messages from oldest to newest; the test builds them, calls RetrySelection::of() and compares
 * whether there is a selection and what it holds. A row without an expected history means that no
 * retry is possible.
 */
#include "chat/RetrySelection.h"

#include "app/ChatMessage.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Item {
    MessageRole role;
    const char* content;
    MessageStatus status = MessageStatus::delivered;
};

TEST(RetrySelection, OnlyAFailedLastReplyAfterAUserMessageIsRetriedWithoutFailedMessages)
{
    const Item failedReply{MessageRole::assistant, "", MessageStatus::failed};
    struct Case {
        const char* name;
        std::vector<Item> messages;
        std::optional<QStringList> history;  // nothing: no retry
    };
    // In the last row two of the four messages failed, so only "Hi" and "Again?" remain: the reply
    // being retried is left out of the history as well.
    const Case cases[] = {
        {"no messages", {}, std::nullopt},
        {"the last message is the user's", {{MessageRole::user, "Hi"}}, std::nullopt},
        {"the last reply was delivered", {{MessageRole::user, "Hi"}, {MessageRole::assistant, "Hello"}}, std::nullopt},
        {"the last reply was stopped",
         {{MessageRole::user, "Hi"}, {MessageRole::assistant, "Hel", MessageStatus::cancelled}},
         std::nullopt},
        {"no user message before the failed reply", {{MessageRole::assistant, "Welcome"}, failedReply}, std::nullopt},
        {"a failed reply",
         {{MessageRole::user, "Hi"}, {MessageRole::assistant, "Hello"}, {MessageRole::user, "Weather?"}, failedReply},
         QStringList{u"Hi"_s, u"Hello"_s, u"Weather?"_s}},
        {"earlier failed replies stay out",
         {{MessageRole::user, "Hi"},
          {MessageRole::assistant, "broken", MessageStatus::failed},
          {MessageRole::user, "Again?"},
          failedReply},
         QStringList{u"Hi"_s, u"Again?"_s}},
    };
    TestSupport::FakeTextSealer sealer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the row's messages. The list and the selection's failed reply are plain pointers to
        // them, so this must outlive both.
        std::vector<std::unique_ptr<ChatMessage>> owned;
        QList<ChatMessage*> messages;
        for (const Item& item : c.messages) {
            owned.push_back(std::make_unique<ChatMessage>(sealer, QUuid::createUuid(), item.role,
                                                          QString::fromUtf8(item.content),
                                                          QDateTime::currentDateTimeUtc(), item.status));
            messages.append(owned.back().get());
        }
        const std::optional<RetrySelection> retry = RetrySelection::of(messages);
        // Ends the test on a mismatch, because the code below reads the expected history whenever
        // a selection exists.
        ASSERT_EQ(retry.has_value(), c.history.has_value());
        if (!retry)
            continue;
        // Compares pointers: the selection must name the very message in the list, not one with
        // equal content.
        EXPECT_EQ(retry->failed, messages.last());
        QStringList history;
        for (const ContextBuilder::HistoryItem& item : retry->history)
            history.append(item.content);
        EXPECT_EQ(history, *c.history);
    }
}

}  // namespace
