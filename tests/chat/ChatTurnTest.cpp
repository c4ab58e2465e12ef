/*
 * Runs whole chat turns through ChatViewModel against a scripted model server and checks what the
 * user would notice: reply text, status, indicator, banner, companion, speech and notifications. A
 * test scripts the server's answers, sends a draft, takes the placeholder reply and then runs the
 * event loop until the turn has ended. Checks made straight after a send or a stop see the state
 * before that loop has run. To catch a turn halfway, a test stalls the server's stream or blocks
 * the router's inventory lookup, and must release it again for the turn to end.
 */
#include "ChatTurnFixture.h"

#include "app/ProviderError.h"
#include "store/LocalDataVault.h"
#include "support/FakeModelServer.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <future>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using Banner = ChatViewModel::ErrorBanner;

namespace ChatTest {
namespace {

// Each piece becomes one event, followed by the finish event and the end marker; without pieces
// only those two are sent. stallBefore counts events from zero: with {"Hello", " world"} and 1,
// "Hello" goes out and the rest waits for releaseStalls().
Reply textReply(const std::vector<std::string>& pieces, std::optional<std::size_t> stallBefore = std::nullopt)
{
    std::vector<std::string> lines;
    for (const std::string& piece : pieces)
        lines.push_back(FakeModelServer::openAIText(piece));
    lines.push_back(FakeModelServer::openAIFinish("stop"));
    lines.push_back("[DONE]");
    Reply reply = Reply::sse(lines);
    reply.stallBefore = stallBefore;
    return reply;
}

// The last message of the request's "messages" array.
QJsonObject lastRequestMessage(const std::string& body)
{
    // A body that is not JSON, or has no messages, ends as an empty object, so the caller's
    // comparison fails instead of the lookup.
    const QJsonArray messages = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object()[u"messages"_s].toArray();
    return messages.isEmpty() ? QJsonObject() : messages.last().toObject();
}

// Adds a model server to the chat fixture. The server is a member of this derived class, so it is
// destroyed before the base destructor stops the chat and waits for its turns.
class ChatTurnTest : public ChatTurnFixture {
protected:
    void SetUp() override
    {
        server.start();
        useServer(server.baseURL());
    }

    // Runs before any destructor, while the server still exists, so a stream that a test left
    // stalled is let go first.
    void TearDown() override { server.releaseStalls(); }

    // Returns the newest message once send() is back, normally the pending reply. If the send is
    // refused, the result is null or an older message, so tests of refusals call send()
    // themselves.
    ChatMessage* sendAndTakeReply(const QString& text)
    {
        chat->setDraft(text);
        chat->send();
        return reply();
    }

    FakeModelServer server;
};

// Follows one turn from the send to the delivered reply. The first group of checks runs before the
// event loop does, which is why the reply is still pending there.
TEST_F(ChatTurnTest, SentMessageStreamsIntoASealedDeliveredReply)
{
    server.script(Endpoint::chatCompletions, textReply({"Hel", "lo ", "there"}));

    ChatMessage* answer = sendAndTakeReply(u"  Hi  "_s);

    // At once: the composer is cleared, both messages are stored, the turn is running.
    EXPECT_TRUE(chat->draft().isEmpty());
    ASSERT_EQ(chat->messages().size(), 2);
    const ChatMessage* question = chat->messages().first();
    EXPECT_EQ(question->content(), u"Hi"_s);
    EXPECT_EQ(question->status(), MessageStatus::delivered);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->role(), MessageRole::assistant);
    EXPECT_EQ(answer->status(), MessageStatus::pending);
    EXPECT_TRUE(chat->isResponding());
    EXPECT_FALSE(chat->canSend());
    EXPECT_TRUE(chat->hasResponseTask());
    // The dots carry their start time. The manual clock has not moved since the send, so reading
    // it again gives the same value.
    EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::dots(clock.now()));
    EXPECT_EQ(companion.state(), CompanionState::thinking);

    ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
    EXPECT_EQ(answer->content(), u"Hello there"_s);
    // The stored form must carry the fake sealer's mark and must not show the words, although
    // content() reads them back.
    EXPECT_TRUE(answer->sealedContent().startsWith(TestSupport::FakeTextSealer::marker));
    EXPECT_FALSE(answer->sealedContent().contains(u"Hello"_s));
    EXPECT_FALSE(chat->isResponding());
    EXPECT_FALSE(chat->hasResponseTask());
    EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::done());
    EXPECT_EQ(companion.state(), CompanionState::idle);
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_EQ(answer->placeRaw(), ProofLedgerPlace::thisMac(u"llama3"_s).id());

    // The model was asked the user's trimmed words.
    const auto requests = server.requests("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(lastRequestMessage(requests.front().body)[u"content"_s].toString(), u"Hi"_s);
}

// Uses its own server, because the pieces have to be spaced out on the controller's clock and not
// in real time.
TEST_F(ChatTurnTest, FastStreamIsWrittenAtMostOncePerIntervalAndCompletelyAtTheEnd)
{
    // 200 pieces over two seconds of the controller's clock: one piece every 10 ms.
    TestSupport::LoopbackHttpServer timed;
    QString expected;
    std::vector<std::string> events;
    for (int i = 0; i < 200; ++i) {
        std::string piece = "w";
        piece += std::to_string(i);
        piece += ' ';
        expected += QString::fromStdString(piece);
        events.push_back("data: " + FakeModelServer::openAIText(piece) + "\n\n");
    }
    events.push_back("data: " + FakeModelServer::openAIFinish("stop") + "\n\ndata: [DONE]\n\n");
    // Both lambdas copy the events. The server is declared before the vector and so outlives it,
    // and a reference could be left dangling.
    timed.post("/v1/chat/completions", [this, events](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [this, events](size_t, httplib::DataSink& sink) {
            for (const std::string& event : events) {
                // Moves the shared manual clock instead of waiting, so two seconds of streaming
                // pass quickly. The controller may read the clock after several pieces have come
                // in, so the number of writes has an upper bound but no exact value.
                clock.sleepFor(10ms);
                // A failed write means the connection is gone; returning false ends the response
                // early.
                if (!sink.write(event.data(), event.size()))
                    return false;
            }
            sink.done();
            return true;
        });
    });
    timed.start();
    useServer(QString::fromUtf8(timed.baseUrl().toEncoded()) + u"/v1"_s);

    ChatMessage* answer = sendAndTakeReply(u"Count"_s);
    int writes = 0;
    QObject::connect(answer, &ChatMessage::changed, [&writes](ChatMessage::Field field) {
        // A reply also reports changes of other fields, such as its status; only writes of the
        // sealed text count against the limit.
        if (field == ChatMessage::Field::sealedContent)
            ++writes;
    });

    ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
    EXPECT_EQ(answer->content(), expected);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 26);  // 2 s / 0.08 s timed writes, and the final one
}

// A stop is the user's choice and not a failure: the text so far is kept, and there is no banner,
// error message or notification.
TEST_F(ChatTurnTest, StopMidStreamEndsCancelledWithTheTextSoFar)
{
    server.script(Endpoint::chatCompletions, textReply({"Hello", " world"}, 1));

    ChatMessage* answer = sendAndTakeReply(u"Hi"_s);
    // Waits until text is showing. Stopping earlier could end the turn with nothing to keep.
    ASSERT_TRUE(processEventsUntil([&] {
        return indicatorOf(answer->id()) == ReplyIndicator::streaming();
    }));

    chat->stopResponding();
    // The controller is free again as soon as stopResponding() returns, while the reply gets its
    // final status only when the turn winds down, hence the wait below.
    EXPECT_FALSE(chat->isResponding());
    EXPECT_FALSE(chat->hasResponseTask());
    EXPECT_EQ(companion.state(), CompanionState::idle);

    ASSERT_TRUE(waitForStatus(answer, MessageStatus::cancelled));
    EXPECT_EQ(answer->content(), u"Hello"_s);
    EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::cancelled());
    EXPECT_FALSE(chat->errorBanner());
    EXPECT_FALSE(answer->errorMessage());
    EXPECT_TRUE(notifier.posted.isEmpty());
}

TEST_F(ChatTurnTest, StopWhileTheRouterPreparesEndsCancelledWithoutABanner)
{
    std::promise<void> release;
    // A shared future can be copied along with the lambda and waited on in more than one call.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> routing = false;
    // Holds the turn's worker inside routing. The flag is atomic because it is set there and read
    // on the test's thread.
    router.setModelInventoryLookup([&routing, released](const QString&) {
        routing = true;
        released.wait();
        return std::optional<AIRequestRouter::ModelInventory>();
    });

    ChatMessage* answer = sendAndTakeReply(u"Hi"_s);
    ASSERT_TRUE(processEventsUntil([&] { return routing.load(); }));
    chat->stopResponding();
    // Released only after the stop, so the turn finds itself cancelled when routing goes on.
    // Without the release the worker would wait forever.
    release.set_value();

    ASSERT_TRUE(waitForStatus(answer, MessageStatus::cancelled));
    EXPECT_FALSE(chat->errorBanner());
    // The stop came before the model was asked, so no chat request may have gone out.
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 0);
    EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::cancelled());
}

// The turn's worker routes with the settings taken when the turn started: a change the user makes
// while the turn routes reaches the next turn only.
TEST_F(ChatTurnTest, SettingsChangedWhileATurnRoutesDoNotReachThatTurn)
{
    // Six earlier messages, user and assistant in turn, dated from ten to five seconds ago so that
    // they sort before the one sent below.
    for (int i = 0; i < 6; ++i) {
        repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(),
                                                 i % 2 ? MessageRole::assistant : MessageRole::user,
                                                 u"earlier %1"_s.arg(i), clock.now().addSecs(i - 10),
                                                 MessageStatus::delivered),
                                 chat->currentConversation());
    }
    // With "Now" the conversation has seven messages. A limit of 4 keeps "earlier 3" to "earlier
    // 5" and "Now", and leaves the three oldest to the summary.
    settings.setMaxContextMessages(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> routing = false;
    router.setModelInventoryLookup([&routing, released](const QString&) {
        routing = true;
        released.wait();
        return std::optional<AIRequestRouter::ModelInventory>();
    });
    // The event source may store the request on another thread than the one that checks it, so
    // both sides take this lock.
    std::mutex preparedLock;
    std::optional<PreparedRequest> prepared;
    // Stands in for the model: it keeps a copy of the finished request and answers with one piece
    // of text, so the prepared configuration can be examined directly.
    chat->setTurnEventSourceForTesting([&](const PreparedRequest& request) {
        {
            const std::lock_guard lock(preparedLock);
            prepared = request;
        }
        auto [producer, consumer] = AsyncStream<AgentLoop::Event>::make();
        producer.yield(AgentLoop::Event::textPiece(u"Done"_s));
        producer.finish();
        // The explicit move is needed, since a name from a structured binding is not moved
        // implicitly on return.
        return std::move(consumer);
    });

    ChatMessage* answer = sendAndTakeReply(u"Now"_s);
    ASSERT_TRUE(processEventsUntil([&] { return routing.load(); }));
    // All three changes fall while the worker is held in the lookup, after the turn took its
    // settings. A limit of 40 would have let all seven messages through.
    settings.setMaxContextMessages(40);
    settings.setModel(u"another-model"_s);
    settings.setTemperature(1.9);
    release.set_value();

    ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
    const std::lock_guard lock(preparedLock);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->configuration.model, u"llama3"_s);
    EXPECT_NE(prepared->configuration.temperature, 1.9);
    // The system prompt, the summary of the older messages and the last four of the seven.
    EXPECT_EQ(prepared->messages.size(), 1 + 1 + 4);
}

// The data key cannot be read (a damaged or missing keychain entry, not the app lock): nothing can
// be sealed, so nothing is stored or sent, the banner says why and the draft stays for a retry.
TEST_F(ChatTurnTest, AMessageThatCannotBeSealedIsNeitherStoredNorSentAndTheDraftStays)
{
    // Scripted now but used only by the last send; the refused ones in between must not reach the
    // server.
    server.script(Endpoint::chatCompletions, textReply({"Fine"}));
    sealer.locked = true;  // the fake seals nothing, as a vault without a readable key
    const ImportedAttachment notes = ImportedAttachment::fromText(u"notes"_s, 100, u"notes.txt"_s, u"txt"_s);
    chat->setPendingAttachment(notes);
    chat->setDraft(u"My plan"_s);

    chat->send();

    EXPECT_EQ(chat->draft(), u"My plan"_s);
    EXPECT_EQ(chat->pendingAttachment(), notes);
    EXPECT_TRUE(chat->messages().isEmpty());
    EXPECT_TRUE(chat->currentConversation()->messages().isEmpty());
    // The attachment is refused together with its message, so no document may be left in the
    // store.
    EXPECT_TRUE(repository.context().documents().isEmpty());
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(chat->turnsInFlight(), 0);
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->message, u"Your message couldn't be sealed, so it wasn't sent."_s);
    EXPECT_FALSE(chat->errorBanner()->retryable);

    // A quick action and a direct send are refused the same way; the attachment stays pending.
    chat->runQuickAction(ChatViewModel::QuickAction::summarize);
    EXPECT_EQ(chat->pendingAttachment(), notes);
    chat->sendMessage(u"Direct"_s);
    EXPECT_TRUE(chat->currentConversation()->messages().isEmpty());
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 0);

    // Once the key reads again, the same draft goes.
    sealer.locked = false;
    // The draft has survived the quick action and the direct send too. The stored message holds
    // just the draft's words, even though the notes are still pending.
    chat->send();
    ASSERT_EQ(chat->messages().size(), 2);
    EXPECT_EQ(chat->messages().first()->content(), u"My plan"_s);
    EXPECT_TRUE(waitForStatus(chat->messages().last(), MessageStatus::delivered));
}

// Each start with the app lock on opens a chat whose title cannot be sealed. The unlock names it as
// its messages would have: "New Conversation" (hidden from the list while empty), or the title of
// its first user message, whether sent after the unlock or stored by an earlier build that left the
// title blank.
TEST_F(ChatTurnTest, AChatStartedWhileLockedIsNamedAfterTheUnlock)
{
    // Says when the chat gets its first user message, and with that which step has to give it a
    // title.
    enum class First { none, sentAfterUnlock, storedBefore };
    const struct {
        const char* name;
        First first;
        // Only the first line of the message becomes the title, so "in May" is left out.
        QString title;
        bool listed;
    } cases[] = {
        {"no messages", First::none, u"New Conversation"_s, false},
        {"a message sent after the unlock", First::sentAfterUnlock, u"Plan the Lisbon trip"_s, true},
        {"messages an earlier build stored", First::storedBefore, u"Plan the Lisbon trip"_s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's turn must have ended before deleteAll() takes away the conversation
        // it writes to.
        chat->stopResponding();
        ASSERT_TRUE(processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        repository.deleteAll();
        // Locked before the controller is built, because it opens its conversation while being
        // constructed and the title must fail to seal at that point.
        sealer.locked = true;
        chat = std::make_unique<ChatViewModel>(repository, router, settings, speech, tts, importer, notifications,
                                               companion, clock);
        // The new controller starts without the fixture's wiring, so the speaker, the notifier and
        // the window state are set again.
        chat->setReplySpeaking(&speaker);
        chat->setReplyNotifying(&notifier);
        chat->setIsWindowInFront(true);
        chat->hideForAppLock();
        ASSERT_EQ(chat->lockedConversationID().has_value(), true);
        // The conversation is no longer the current one after hiding, so it is found by the id the
        // controller kept for the unlock.
        Conversation* started = repository.conversation(*chat->lockedConversationID());
        ASSERT_NE(started, nullptr);
        ASSERT_EQ(started->sealedTitle(), QString());
        if (c.first == First::storedBefore) {
            // The texts need a working sealer, so it is unlocked just for storing them and locked
            // again before the chat is restored.
            sealer.locked = false;
            for (const QString& text : {u"Plan the Lisbon trip\nin May"_s, u"And Porto?"_s}) {
                auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, text, clock.now(),
                                                MessageStatus::delivered);
                // Added to the conversation and the context directly, not through appendMessage(),
                // so the title is still blank when the unlock comes.
                started->addMessage(message);
                repository.context().insert(message);
            }
            repository.save();
            sealer.locked = true;
        }

        sealer.locked = false;
        chat->restoreAfterAppLock();
        ASSERT_EQ(chat->currentConversation(), started);
        if (c.first == First::sentAfterUnlock) {
            server.script(Endpoint::chatCompletions, textReply({"Sure."}));
            sendAndTakeReply(u"Plan the Lisbon trip\nin May"_s);
            EXPECT_TRUE(waitForStatus(reply(), MessageStatus::delivered));
        }

        EXPECT_EQ(started->title(), c.title);
        bool listed = false;
        // An empty chat keeps its title but gets no row, so the title is compared on the
        // conversation above and again here only if a row exists.
        for (const ChatViewModel::ConversationSummary& row : chat->conversationSummaries()) {
            if (row.id == started->id()) {
                listed = true;
                EXPECT_EQ(row.title, c.title);
            }
        }
        EXPECT_EQ(listed, c.listed);
    }
}

// While the app lock is on the controller keeps its behaviour: the refusal above is only for a key
// that cannot be read.
TEST_F(ChatTurnTest, WhileTheAppLockIsOnSendingIsNotRefusedForSealing)
{
    server.script(Endpoint::chatCompletions, textReply({"Fine"}));
    sealer.locked = true;
    // This flag is the only difference from a key that cannot be read; the sealer fails in both
    // cases. It is static state shared with other tests, so it is reset right after the send,
    // before any check.
    LocalDataVault::setDataLocked(true);
    chat->setDraft(u"Hello"_s);
    chat->send();
    LocalDataVault::setDataLocked(false);
    sealer.locked = false;

    EXPECT_TRUE(chat->draft().isEmpty());
    EXPECT_EQ(chat->messages().size(), 2);
    // Waits for the turn to end without saying how; this test is only about the send being
    // accepted.
    EXPECT_TRUE(processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
}

TEST_F(ChatTurnTest, FailedTurnShowsItsBannerAndNotifiesOnlyFromTheBack)
{
    const ProviderError error = ProviderError::serverError(500);
    const Banner expected{error.message(), error.suggestion(), true, std::nullopt, Banner::Retry::lastChatTurn()};

    // Both rounds use the same chat, so it holds two questions and two failed replies when the
    // retry below starts.
    for (const bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "window in front" : "window in the back");
        notifier.posted.clear();
        chat->setIsWindowInFront(inFront);
        server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":{"message":"boom"}})"));

        ChatMessage* answer = sendAndTakeReply(u"Hi"_s);
        ASSERT_TRUE(waitForStatus(answer, MessageStatus::failed));
        EXPECT_EQ(chat->errorBanner(), expected);
        EXPECT_EQ(answer->errorMessage(), error.message());
        EXPECT_EQ(indicatorOf(answer->id()), ReplyIndicator::done());
        EXPECT_FALSE(chat->isResponding());
        EXPECT_EQ(companion.state(), CompanionState::error);
        EXPECT_EQ(notifier.posted, inFront ? QStringList() : QStringList{u"provider-failure: "_s + error.message()});
        // The companion shows the error only for a while; moving the manual clock by two seconds
        // lets it return to idle.
        clock.advance(2s);
        EXPECT_EQ(companion.state(), CompanionState::idle);
    }

    // The banner's Retry replaces the failed reply and asks again without the failed ones.
    server.script(Endpoint::chatCompletions, textReply({"Better"}));
    ChatMessage* failed = reply();
    chat->retryLastTurn();
    EXPECT_FALSE(chat->errorBanner());
    ChatMessage* retried = reply();
    ASSERT_TRUE(waitForStatus(retried, MessageStatus::delivered));
    EXPECT_EQ(retried->content(), u"Better"_s);
    // Compares pointers only. The failed message may no longer exist here, so it must not be
    // dereferenced.
    EXPECT_FALSE(chat->messages().contains(failed));
    // The server has seen the two failed requests as well; the retry is the last one.
    const QJsonArray sent = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                        server.requests("/v1/chat/completions").back().body))
                                .object()[u"messages"_s]
                                .toArray();
    int userTurns = 0;
    for (const QJsonValue& message : sent)
        userTurns += message.toObject()[u"role"_s].toString() == u"user"_s ? 1 : 0;
    EXPECT_EQ(userTurns, 2);  // both questions, neither failed reply
}

TEST_F(ChatTurnTest, StreamWithoutTextFailsAsAnEmptyResponse)
{
    // The stream is well formed but has only the finish event and the end marker. The server's
    // answers are used in the order they were scripted.
    server.script(Endpoint::chatCompletions, textReply({}));
    // The provider asks once more without streaming; that answer has no text either.
    server.script(Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("")));

    ChatMessage* answer = sendAndTakeReply(u"Hi"_s);
    ASSERT_TRUE(waitForStatus(answer, MessageStatus::failed));
    const ProviderError empty = ProviderError::emptyResponse();
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->message, empty.message());
    EXPECT_EQ(answer->errorMessage(), empty.message());
}

TEST_F(ChatTurnTest, StoppedTurnThatEndsLateLeavesTheNewTurnRunning)
{
    // Both streams stall after their first piece, so the first turn can be stopped halfway and the
    // second is certain to be running still when the first one ends.
    server.script(Endpoint::chatCompletions, textReply({"First"}, 1));
    server.script(Endpoint::chatCompletions, textReply({"Second", " reply"}, 1));

    ChatMessage* first = sendAndTakeReply(u"One"_s);
    ASSERT_TRUE(processEventsUntil([&] {
        return indicatorOf(first->id()) == ReplyIndicator::streaming();
    }));
    chat->stopResponding();
    // The next message goes out before the stopped turn had a chance to wind down.
    ChatMessage* second = sendAndTakeReply(u"Two"_s);
    ASSERT_NE(second, first);
    // The event loop has not run since the stop, so the stopped turn still counts next to the new
    // one.
    EXPECT_EQ(chat->turnsInFlight(), 2);

    // waitForStatus() would not do here: it also waits for no turns in flight, and the second is
    // held by the server.
    ASSERT_TRUE(processEventsUntil([&] { return first->status() == MessageStatus::cancelled; }));
    EXPECT_EQ(first->content(), u"First"_s);
    EXPECT_TRUE(chat->isResponding());
    EXPECT_TRUE(chat->hasResponseTask());
    EXPECT_EQ(chat->turnsInFlight(), 1);
    // The late ending may touch only its own message. It must not bring back an indicator for the
    // old reply, nor reset the companion or the running state, which now belong to the second
    // turn.
    EXPECT_FALSE(chat->replyIndicators().contains(first->id()));
    EXPECT_NE(indicatorOf(second->id())->kind(), ReplyIndicator::Kind::done);
    EXPECT_EQ(companion.state(), CompanionState::thinking);

    server.releaseStalls();
    ASSERT_TRUE(waitForStatus(second, MessageStatus::delivered));
    EXPECT_EQ(second->content(), u"Second reply"_s);
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(indicatorOf(second->id()), ReplyIndicator::done());
}

TEST_F(ChatTurnTest, ReplyLinksOnlyTheProofEntryItsOwnTurnRecorded)
{
    // Another turn records a private-cloud entry after this turn started and before it records its own.
    ProofLedger::Entry foreign;
    foreign.turn = QUuid::createUuid();
    foreign.place = ProofLedgerPlace::verifiedEnclave(u"big-model"_s);
    foreign.attestation = ProofLedger::Attestation{};
    // The lookup runs during routing, so the foreign entry lands between the start of this turn
    // and its own entry. Picking an entry by time alone could link the reply to "big-model".
    router.setModelInventoryLookup([this, foreign](const QString&) {
        ledger.record(foreign);
        return std::optional<AIRequestRouter::ModelInventory>();
    });
    server.script(Endpoint::chatCompletions, textReply({"Local answer"}));

    ChatMessage* answer = sendAndTakeReply(u"Hi"_s);
    ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
    EXPECT_EQ(answer->placeRaw(), ProofLedgerPlace::thisMac(u"llama3"_s).id());
    // The foreign entry carries an attestation, the local one does not, so a wrong link would show
    // up here as well.
    EXPECT_FALSE(chat->attestationEntry(answer->id()));
}

TEST_F(ChatTurnTest, DeliveredReplySpeaksAndAnnouncesItselfAsTheSettingsAndWindowSay)
{
    struct Case {
        const char* name;
        bool inFront;
        bool voice;
        bool ghost;
        bool expectSpoken;
        QString expectedNotice;  // empty: none; "reply" stands for "reply-" + the conversation id
        CompanionState companionAfterDelivery;
    };
    const std::vector<Case> cases{
        {"in front, silent", true, false, false, false, QString(), CompanionState::idle},
        {"in front, voice", true, true, false, true, QString(), CompanionState::speaking},
        {"in the back, silent", false, false, false, false, u"reply"_s, CompanionState::notification},
        // Speaking cannot turn into the notification flash; the notice is posted all the same.
        {"in the back, voice", false, true, false, true, u"reply"_s, CompanionState::speaking},
        {"Ghost chat in the back", false, false, true, false, u"reply-ghost"_s, CompanionState::notification},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.posted.clear();
        speaker.spoken.clear();
        // Clears what the previous case left behind, so that the state checked below comes from
        // this delivery.
        companion.returnToIdle();
        chat->setIsWindowInFront(c.inFront);
        settings.setVoiceOutputEnabled(c.voice);
        // No later case leaves the Ghost chat again, so the ghost case has to stay last in the
        // list.
        if (c.ghost)
            chat->newGhostChat();
        server.script(Endpoint::chatCompletions, textReply({"Done."}));

        ChatMessage* answer = sendAndTakeReply(u"Go"_s);
        ASSERT_TRUE(waitForStatus(answer, MessageStatus::delivered));
        EXPECT_EQ(speaker.spoken, c.expectSpoken ? QStringList{u"Done."_s} : QStringList());
        const QString notice = c.expectedNotice == u"reply"_s
            ? u"reply-"_s + chat->currentConversationID()->toString(QUuid::WithoutBraces)
            : c.expectedNotice;
        EXPECT_EQ(notifier.posted, notice.isEmpty() ? QStringList() : QStringList{notice});
        EXPECT_EQ(companion.state(), c.companionAfterDelivery);

        // Speech is looked at every 0.2 s; once it ends the companion rests again.
        speaker.speaking = false;
        clock.advance(2s);
        EXPECT_EQ(companion.state(), CompanionState::idle);
    }
}

TEST_F(ChatTurnTest, ComposerSendsOnlyTextAndOnlyWhileIdle)
{
    struct Case {
        QString draft;
        bool canSend;
    };
    // Whitespace alone counts as empty, while " x " can be sent because something is left after
    // trimming.
    for (const Case& c : {Case{u""_s, false}, Case{u" \n\t "_s, false}, Case{u" x "_s, true}}) {
        chat->setDraft(c.draft);
        EXPECT_EQ(chat->canSend(), c.canSend) << c.draft.toStdString();
    }
    chat->setDraft(u" \n "_s);
    // A refused blank draft stays exactly as typed, unlike the send without a conversation below.
    chat->send();
    EXPECT_TRUE(chat->messages().isEmpty());
    EXPECT_EQ(chat->draft(), u" \n "_s);

    // With no conversation open nothing is stored, but the composer is emptied.
    chat->hideForAppLock();
    chat->setDraft(u"Hello"_s);
    chat->send();
    EXPECT_TRUE(chat->draft().isEmpty());
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 0);
}

}  // namespace
}  // namespace ChatTest
