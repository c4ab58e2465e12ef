/*
 * Plays replies through a chat whose store is on disk and compares what was saved with what the
 * chat shows. Saved messages are read through a second PersistenceController opened on the same
 * folder, so a change held in memory alone fails the test. Turns move on while the event loop is
 * processed, and the streaming test also steps the fixture's clock, so there the order of pieces,
 * waits and clock steps decides what is saved.
 */
#include "DiskChatFixture.h"

#include "support/AsyncStream.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace ChatTest {
namespace {

// What a turn's end leaves in the store on disk, as the next start of the application reads it.
class TurnStorageTest : public DiskChatFixture {
protected:
    // Opens the folder anew at each call and so sees what is written by that moment. The result
    // holds its own Stored, because the reopened controller and its messages are gone on return.
    std::optional<ChatMessage::Stored> storedMessage(const QUuid& id) const
    {
        PersistenceController reopened(false, plainSealer, folder.path());
        for (const Conversation* conversation : reopened.mainContext().conversations()) {
            for (const ChatMessage* message : conversation->orderedMessages()) {
                if (message->id() == id)
                    return message->stored();
            }
        }
        // No conversation on disk holds the id, which is different from a message saved with empty
        // text.
        return std::nullopt;
    }
};

TEST_F(TurnStorageTest, ADeliveredReplyIsStoredWithThePlaceThatAnsweredIt)
{
    ChatMessage* answer = sendAndWait(u"Where are you?"_s, {"Right ", "here."});
    ASSERT_EQ(answer->status(), MessageStatus::delivered);
    // Without a place here, the last comparison would also pass on two missing values.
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
    // The reply has to be under way before the switch, or there might be no partial text to keep.
    ASSERT_TRUE(processEventsUntil([&] { return indicatorOf(answer->id()) == ReplyIndicator::streaming(); }));

    chat->newGhostChat();
    ASSERT_TRUE(chat->isGhost());
    // The stopped turn ends through the event loop, so the store is read after no turn is left in
    // flight.
    ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));

    const std::optional<ChatMessage::Stored> stored = storedMessage(answer->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->statusRaw, u"cancelled"_s);
    EXPECT_EQ(stored->sealedContent, u"partial "_s);
}

TEST_F(TurnStorageTest, AStreamingReplyReachesTheStoreEveryTwoSecondsAndWhenItPauses)
{
    // The clock steps below are worked out for two seconds; another interval stops the build here.
    static_assert(ChatTurn::replySaveInterval == 2s);
    router.setInjectedProvider(true);
    auto streams = AsyncStream<AgentLoop::Event>::make();
    AsyncStream<AgentLoop::Event>::Producer& producer = streams.first;
    // The shared pointer lets the lambda be copied while the consumer is moved out of it, so this
    // source serves a single request.
    auto stream = std::make_shared<std::optional<AsyncStream<AgentLoop::Event>::Consumer>>(std::move(streams.second));
    chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
    chat->setDraft(u"Tell me"_s);
    chat->send();
    const QUuid id = chat->messages().last()->id();
    // A message not yet in the store reads as an empty one here.
    const auto stored = [&] { return storedMessage(id).value_or(ChatMessage::Stored{}); };
    // Each piece comes more than the write interval after the last write, so it is written at once.
    const auto arrive = [&](const QString& piece, const QString& written) {
        producer.yield(AgentLoop::Event::textPiece(piece));
        return processEventsUntil([&] { return chat->streamingText(id) == written; });
    };

    producer.yield(AgentLoop::Event::textPiece(u"One. "_s));
    ASSERT_TRUE(processEventsUntil([&] { return indicatorOf(id) == ReplyIndicator::streaming(); }));
    clock.advance(ChatTurn::replyWriteInterval);  // 0.08 s after the stream began
    ASSERT_EQ(chat->streamingText(id), u"One. "_s);
    EXPECT_EQ(stored().sealedContent, QString());
    clock.advance(1s);
    ASSERT_TRUE(arrive(u"Two. "_s, u"One. Two. "_s));
    // 0.08 + 1 + 0.919 s since the stream began, one millisecond short of the save.
    clock.advance(919ms);  // 1.999 s
    EXPECT_EQ(stored().sealedContent, QString());
    // The stream pauses: what was written is saved when the two seconds are over.
    clock.advance(1ms);
    EXPECT_EQ(stored().sealedContent, u"One. Two. "_s);
    EXPECT_EQ(stored().statusRaw, u"streaming"_s);

    // Longer than the 0.08 s write interval, so the next piece is written at once; 100 + 1899 ms
    // then stops 1 ms before the next save.
    clock.advance(100ms);
    ASSERT_TRUE(arrive(u"Three. "_s, u"One. Two. Three. "_s));
    clock.advance(1899ms);  // 1.999 s after the last save
    EXPECT_EQ(stored().sealedContent, u"One. Two. "_s);
    clock.advance(1ms);
    EXPECT_EQ(stored().sealedContent, u"One. Two. Three. "_s);

    // A piece that comes after a quiet two seconds is saved with its write.
    clock.advance(2s);
    ASSERT_TRUE(arrive(u"Four."_s, u"One. Two. Three. Four."_s));
    EXPECT_EQ(stored().sealedContent, u"One. Two. Three. Four."_s);

    producer.finish();
    ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; }));
    // The clock has not moved since the last piece, so the end of the turn saves the new status by
    // itself.
    EXPECT_EQ(stored().statusRaw, u"delivered"_s);
    EXPECT_EQ(stored().sealedContent, u"One. Two. Three. Four."_s);
}

}  // namespace
}  // namespace ChatTest
