#include "chat/ChatRetryFlow.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "chat/ChatTurn.h"
#include "chat/ConversationOpening.h"
#include "companion/CompanionViewModel.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"
#include "support/FakeTextSealer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The flow over an in-memory conversation store, with a session that keeps the open conversation,
// its messages and whether a reply is being produced, and records the turns it is asked to start
// (which start responding, as the chat session's do).
class ChatRetryFlowTest : public ::testing::Test {
protected:
    struct Started {
        ChatMessage* reply = nullptr;
        QStringList history;
        ChatMessage* earlier = nullptr;
    };

    ChatRetryFlowTest()
        : persistence(true, sealer), main(persistence.mainContext(), [this] { return clock.now(); }), companion(clock)
    {
        ChatRetryFlow::Session session;
        session.current = [this] { return current; };
        session.messages = [this]() -> const QList<ChatMessage*>& { return messages; };
        session.repository = [this]() -> ConversationRepository& { return main; };
        session.isResponding = [this] { return responding; };
        session.refreshMessages = [this] { messages = current ? current->orderedMessages() : QList<ChatMessage*>(); };
        session.errorBanner = [this]() -> const std::optional<ChatRetryFlow::ErrorBanner>& { return banner; };
        session.setErrorBanner = [this](const std::optional<ChatRetryFlow::ErrorBanner>& b) { banner = b; };
        session.startTurn = [this](ChatMessage* reply, QList<ContextBuilder::HistoryItem> history, ChatMessage* earlier) {
            responding = true;
            QStringList contents;
            for (const ContextBuilder::HistoryItem& item : history)
                contents.append(item.content);
            started.push_back({reply, contents, earlier});
        };
        flow = std::make_unique<ChatRetryFlow>(std::move(session), main, companion, clock);
        current = ConversationOpening::emptyOrNew(main, clock.now(), [](const std::exception_ptr&) {});
    }

    ChatMessage* append(MessageRole role, const QString& text, MessageStatus status)
    {
        clock.advance(std::chrono::seconds(1));
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), role, text, clock.now(), status);
        main.appendMessage(message, current);
        messages = current->orderedMessages();
        return message;
    }

    TestSupport::FakeTextSealer sealer;
    ManualClock clock;
    PersistenceController persistence;
    ConversationRepository main;
    CompanionViewModel companion;
    std::unique_ptr<ChatRetryFlow> flow;
    Conversation* current = nullptr;
    QList<ChatMessage*> messages;
    bool responding = false;
    std::optional<ChatRetryFlow::ErrorBanner> banner;
    std::vector<Started> started;
};

// Retry pressed twice (the failed reply's line and the banner, or a double click) asks once: the
// second press finds a reply in production and changes nothing, not even the banner it shows then.
TEST_F(ChatRetryFlowTest, ASecondRetryBeforeTheFirstHasEndedAsksNothing)
{
    append(MessageRole::user, u"Hi"_s, MessageStatus::delivered);
    ChatMessage* failed = append(MessageRole::assistant, u"Half a rep"_s, MessageStatus::failed);
    banner = ChatRetryFlow::ErrorBanner{u"The reply stopped before it was finished."_s, std::nullopt, true,
                                        std::nullopt, ChatRetryFlow::ErrorBanner::Retry::lastChatTurn()};

    flow->retryLastTurn();
    const std::optional<ChatRetryFlow::ErrorBanner> later =
        ChatRetryFlow::ErrorBanner{u"Another failure."_s, std::nullopt, false, std::nullopt,
                                   ChatRetryFlow::ErrorBanner::Retry::lastChatTurn()};
    banner = later;
    flow->retryLastTurn();

    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].history, QStringList{u"Hi"_s});
    EXPECT_EQ(started[0].earlier, failed);
    // One new reply, pending below the failed one, which stays until the new one has words.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1], failed);
    EXPECT_EQ(messages[2], started[0].reply);
    EXPECT_EQ(started[0].reply->status(), MessageStatus::pending);
    EXPECT_EQ(banner, later);
}

}  // namespace
