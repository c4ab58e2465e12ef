#include "DiskChatFixture.h"

using namespace Qt::StringLiterals;
using TestSupport::processEventsUntil;

namespace ChatTest {
namespace {

// What a turn's end leaves in the store on disk, as the next start of the application reads it.
class TurnStorageTest : public DiskChatFixture {
protected:
    std::optional<ChatMessage::Stored> storedMessage(const QUuid& id) const
    {
        PersistenceController reopened(false, plainSealer, folder.path());
        for (const Conversation* conversation : reopened.mainContext().conversations()) {
            for (const ChatMessage* message : conversation->orderedMessages()) {
                if (message->id() == id)
                    return message->stored();
            }
        }
        return std::nullopt;
    }
};

TEST_F(TurnStorageTest, ADeliveredReplyIsStoredWithThePlaceThatAnsweredIt)
{
    ChatMessage* answer = sendAndWait(u"Where are you?"_s, {"Right ", "here."});
    ASSERT_EQ(answer->status(), MessageStatus::delivered);
    ASSERT_TRUE(answer->placeRaw());

    const std::optional<ChatMessage::Stored> stored = storedMessage(answer->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->statusRaw, u"delivered"_s);
    EXPECT_EQ(stored->sealedContent, u"Right here."_s);
    EXPECT_EQ(stored->placeRaw, answer->placeRaw());
}

TEST_F(TurnStorageTest, AReplyStoppedByStartingAGhostChatIsStoredInItsOwnChat)
{
    server.script(Endpoint::chatCompletions, textReply({"partial ", "rest"}, 1));
    chat->setDraft(u"Tell me"_s);
    chat->send();
    ChatMessage* answer = chat->messages().last();
    ASSERT_TRUE(processEventsUntil([&] { return indicatorOf(answer->id()) == ReplyIndicator::streaming(); }));

    chat->newGhostChat();
    ASSERT_TRUE(chat->isGhost());
    ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));

    const std::optional<ChatMessage::Stored> stored = storedMessage(answer->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->statusRaw, u"cancelled"_s);
    EXPECT_EQ(stored->sealedContent, u"partial "_s);
}

}  // namespace
}  // namespace ChatTest
