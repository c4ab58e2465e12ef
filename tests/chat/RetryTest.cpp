#include "DiskChatFixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

using Banner = ChatViewModel::ErrorBanner;

class RetryTest : public DiskChatFixture {
protected:
    // Appends a message to the open conversation.
    ChatMessage* append(MessageRole role, const QString& text, MessageStatus status)
    {
        auto* message = new ChatMessage(plainSealer, QUuid::createUuid(), role, text, clock.now().addSecs(++m_seconds),
                                        status);
        diskRepository.appendMessage(message, chat->currentConversation());
        return message;
    }

    // The role and text of every message of the last request, system prompt left out.
    QStringList lastRequestHistory()
    {
        const auto requests = server.requests("/v1/chat/completions");
        if (requests.empty())
            return {};
        QStringList history;
        const QJsonArray sent =
            QJsonDocument::fromJson(QByteArray::fromStdString(requests.back().body)).object()[u"messages"_s].toArray();
        for (const QJsonValue& value : sent) {
            const QJsonObject message = value.toObject();
            if (message[u"role"_s].toString() != u"system"_s)
                history.append(message[u"role"_s].toString() + u": "_s + message[u"content"_s].toString());
        }
        return history;
    }

    const Banner failure{u"Something went wrong."_s, u"Please try again."_s, true, std::nullopt, Banner::Retry::lastChatTurn()};

private:
    int m_seconds = 0;
};

TEST_F(RetryTest, NothingToRetryOnlyClearsTheBanner)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"the last reply was delivered",
         [&] {
             append(MessageRole::user, u"Hi"_s, MessageStatus::delivered);
             append(MessageRole::assistant, u"Hello"_s, MessageStatus::delivered);
         }},
        {"a failed reply without a question before it",
         [&] { append(MessageRole::assistant, QString(), MessageStatus::failed); }},
        {"an empty chat", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->newConversation();
        c.arrange();
        chat->openConversation(chat->currentConversationID());
        const QList<ChatMessage*> before = chat->messages();
        chat->setErrorBanner(failure);

        chat->retryLastTurn();

        EXPECT_FALSE(chat->errorBanner());
        EXPECT_EQ(chat->messages(), before);
        EXPECT_FALSE(chat->isResponding());
    }
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 0);
}

TEST_F(RetryTest, RetryWhileAReplyRunsChangesNothing)
{
    server.script(Endpoint::chatCompletions, textReply({"slow ", "reply"}, 1));
    chat->setDraft(u"Hi"_s);
    chat->send();
    const QList<ChatMessage*> before = chat->messages();
    chat->setErrorBanner(failure);

    chat->retryLastTurn();

    EXPECT_EQ(chat->errorBanner(), failure);
    EXPECT_EQ(chat->messages(), before);
}

TEST_F(RetryTest, TheFailedReplyIsReplacedAndTheTurnAsksAgainWithoutFailedOrEmptyMessages)
{
    append(MessageRole::user, u"first question"_s, MessageStatus::delivered);
    append(MessageRole::assistant, u"earlier failure"_s, MessageStatus::failed);
    append(MessageRole::assistant, QString(), MessageStatus::delivered);
    append(MessageRole::assistant, u"stopped halfway"_s, MessageStatus::cancelled);
    append(MessageRole::user, u"second question"_s, MessageStatus::delivered);
    ChatMessage* failed = append(MessageRole::assistant, QString(), MessageStatus::failed);
    chat->openConversation(chat->currentConversationID());
    chat->setErrorBanner(failure);
    server.script(Endpoint::chatCompletions, textReply({"better"}));

    chat->retryLastTurn();

    EXPECT_FALSE(chat->errorBanner());
    EXPECT_TRUE(chat->isResponding());
    EXPECT_FALSE(chat->messages().contains(failed));
    ChatMessage* placeholder = chat->messages().last();
    EXPECT_EQ(placeholder->status(), MessageStatus::pending);
    EXPECT_EQ(placeholder->role(), MessageRole::assistant);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(placeholder->content(), u"better"_s);
    EXPECT_EQ(lastRequestHistory(), (QStringList{u"user: first question"_s, u"assistant: stopped halfway"_s,
                                                 u"user: second question"_s}));
    // The replaced reply no longer belongs to the stored conversation.
    PersistenceController reopened(false, plainSealer, folder.path());
    const Conversation* stored = reopened.mainContext().conversation(*chat->currentConversationID());
    ASSERT_NE(stored, nullptr);
    for (const ChatMessage* message : stored->messages())
        EXPECT_NE(message->id(), failed->id());
}

TEST_F(RetryTest, ARestartOfTheLocalRuntimeRetriesOrSaysWhyItCannot)
{
    struct Case {
        const char* name;
        bool succeeded;
        std::optional<QString> failureMessage;
        std::optional<Banner> banner;
    };
    const Case cases[] = {
        {"failed with a message", false, u"The runtime crashed."_s,
         Banner{u"The runtime crashed."_s, std::nullopt, false, std::nullopt, Banner::Retry::lastChatTurn()}},
        {"failed without one", false, std::nullopt,
         Banner{u"Local AI didn't start back up."_s, u"Open Settings \u2192 AI and press Set Up Free Local AI to repair it."_s,
                false, std::nullopt, Banner::Retry::lastChatTurn()}},
        {"succeeded", true, std::nullopt, std::nullopt},
    };
    append(MessageRole::user, u"Hi"_s, MessageStatus::delivered);
    ChatMessage* failed = append(MessageRole::assistant, QString(), MessageStatus::failed);
    chat->openConversation(chat->currentConversationID());
    server.script(Endpoint::chatCompletions, textReply({"back"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->setErrorBanner(failure);
        chat->restartLocalModelAndRetry(c.succeeded, c.failureMessage);
        EXPECT_EQ(chat->errorBanner(), c.banner);
        EXPECT_EQ(chat->messages().contains(failed), !c.succeeded);
    }
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(chat->messages().last()->content(), u"back"_s);
}

}  // namespace
}  // namespace ChatTest
