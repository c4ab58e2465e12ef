/*
 * Runs Retry from the chat view model through a scripted model server to a conversation store on
 * disk. A test first makes a failed reply, either by appending messages or by letting the server
 * cut a reply off, then calls retryLastTurn() and processes events until no turn is in flight. It
 * then compares the messages on screen, the banner, the requests received and what a second
 * connection reads from the store. The server's answers have to be scripted before the request
 * they are for.
 */
#include "DiskChatFixture.h"

#include "support/ClosedLoopbackPort.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ChatTest {
namespace {

using Banner = ChatViewModel::ErrorBanner;

class RetryTest : public DiskChatFixture {
protected:
    // Appends a message to the open conversation.
    ChatMessage* append(MessageRole role, const QString& text, MessageStatus status)
    {
        // Each message is one second later than the last, so that their times differ and rise even
        // while the clock stands still.
        auto* message = new ChatMessage(plainSealer, QUuid::createUuid(), role, text, clock.now().addSecs(++m_seconds),
                                        status);
        diskRepository.appendMessage(message, chat->currentConversation());
        return message;
    }

    // The role and text of every message of the last request, system prompt left out.
    QStringList lastRequestHistory()
    {
        const auto requests = server.requests("/v1/chat/completions");
        // Reading the last element of an empty list would be undefined, so a server that was never
        // asked gives an empty history.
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

    // Sends a question whose reply streams some words and loses its connection before its end, as a
    // reply cut off by a dropped connection does; the failed reply with its words and its note.
    ChatMessage* cutOffReply()
    {
        Reply cut = textReply({"The first half ", "of a long reply"});
        // The two pieces are at 0 and 1, so a cut before 2 lets both through and drops the
        // connection ahead of the reply's ending.
        cut.cutBefore = 2;
        server.script(Endpoint::chatCompletions, cut);
        chat->setDraft(u"Tell me everything"_s);
        chat->send();
        // send() has already added the reply's placeholder, and the same object is filled as the
        // text arrives, so the pointer can be taken before any event is processed.
        ChatMessage* partial = chat->messages().last();
        // EXPECT rather than ASSERT, which returns without a value and so cannot be used in a
        // function that returns a message.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        EXPECT_EQ(partial->status(), MessageStatus::failed);
        EXPECT_EQ(partial->content(), u"The first half of a long reply"_s);
        EXPECT_EQ(partial->errorMessage(), ProviderError::replyCutOff().message());
        return partial;
    }

    // The role, status, text and note of every message of the open conversation as another
    // connection reads them from the store's files, oldest first.
    QStringList storedMessages()
    {
        // Opened anew on each call, so the rows come from the files and not from objects the chat
        // holds in memory. A conversation must be open, as its id is read without a check.
        PersistenceController reopened(false, plainSealer, folder.path());
        const Conversation* stored = reopened.mainContext().conversation(*chat->currentConversationID());
        // A missing conversation gets a row of its own, so that it cannot be mistaken for one
        // without messages.
        if (!stored)
            return {u"no conversation"_s};
        QStringList rows;
        for (const ChatMessage* message : stored->orderedMessages()) {
            // A message without a note still ends in the separator, as in "user delivered: Tell me
            // everything | ".
            rows.append(toRaw(message->role()) + u" "_s + toRaw(message->status()) + u": "_s + message->content()
                        + u" | "_s + message->errorMessage().value_or(QString()));
        }
        return rows;
    }

    // Set by hand before a retry, so a test can tell whether the retry cleared the banner, kept it
    // or put another in its place.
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
        // The messages were added through the repository, not the chat, so the conversation is
        // opened again before the chat's list is read.
        chat->openConversation(chat->currentConversationID());
        const QList<ChatMessage*> before = chat->messages();
        chat->setErrorBanner(failure);

        chat->retryLastTurn();

        EXPECT_FALSE(chat->errorBanner());
        EXPECT_EQ(chat->messages(), before);
        EXPECT_FALSE(chat->isResponding());
    }
    // Counted once over all rows: none of them may have sent a request.
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 0);
}

TEST_F(RetryTest, RetryWhileAReplyRunsChangesNothing)
{
    // The 1 stalls the reply before its second piece, so the turn is still running when Retry is
    // called.
    server.script(Endpoint::chatCompletions, textReply({"slow ", "reply"}, 1));
    chat->setDraft(u"Hi"_s);
    chat->send();
    const QList<ChatMessage*> before = chat->messages();
    chat->setErrorBanner(failure);

    chat->retryLastTurn();

    // The banner stays here, unlike in the case with nothing to retry, where the same call clears
    // it.
    EXPECT_EQ(chat->errorBanner(), failure);
    EXPECT_EQ(chat->messages(), before);
}

TEST_F(RetryTest, TheFailedReplyIsReplacedAndTheTurnAsksAgainWithoutFailedOrEmptyMessages)
{
    // Of the six messages three go to the model. Both failed replies drop out, with or without
    // text, and so does the empty delivered one; the cancelled reply stays because it has words.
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
    // Taken before any event is processed, so this is the new reply while it still waits for its
    // text.
    ChatMessage* placeholder = chat->messages().last();
    EXPECT_EQ(placeholder->status(), MessageStatus::pending);
    EXPECT_EQ(placeholder->role(), MessageRole::assistant);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(placeholder->content(), u"better"_s);
    EXPECT_FALSE(chat->messages().contains(failed));
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(lastRequestHistory(), (QStringList{u"user: first question"_s, u"assistant: stopped halfway"_s,
                                                 u"user: second question"_s}));
    // The replaced reply no longer belongs to the stored conversation.
    PersistenceController reopened(false, plainSealer, folder.path());
    const Conversation* stored = reopened.mainContext().conversation(*chat->currentConversationID());
    ASSERT_NE(stored, nullptr);
    for (const ChatMessage* message : stored->messages())
        EXPECT_NE(message->id(), failed->id());
}

// A retry that ends before its reply has words gives nothing up: the earlier partial reply stays as it
// was, on screen and in the store, and the banner says why the retry failed.
TEST_F(RetryTest, ARetryThatEndsBeforeItsFirstWordsLeavesTheEarlierReplyAsItWas)
{
    TestSupport::ClosedLoopbackPort closed;
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before Retry
        std::function<void()> during;   // while the retry waits for the model
        std::optional<QString> banner;  // the banner's message afterwards
    };
    // Stalling before piece 0 holds back even the first words, so the turn ends with nothing
    // received.
    const auto stalled = [&] {
        server.script(Endpoint::chatCompletions, textReply({"never seen"}, 0));
    };
    // A failed ASSERT leaves only this lambda, so the row would still go on to its stop. The wait
    // is short and repeated to let events be processed in between.
    const auto waitForStall = [&] {
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.waitUntilStalled(10ms); }));
    };
    // Where the model fails, the banner must carry that error. Where the user stops or quits there
    // is no error to report, so the old banner has to be gone and no new one shown.
    const Case cases[] = {
        {"the server is down",
         [&] { useServer(u"http://127.0.0.1:%1/v1"_s.arg(closed.port())); }, [] {},
         ProviderError::networkUnavailable().message()},
        {"the server answers with an error",
         [&] { server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":{"message":"boom"}})")); },
         [] {}, ProviderError::serverError(500).message()},
        {"the reply has no words",
         [&] {
             server.script(Endpoint::chatCompletions, textReply({}));
             // The provider asks once more without streaming; that answer has no text either.
             server.script(Endpoint::chatCompletions, Reply::whole(200, FakeModelServer::openAIWhole("")));
         },
         [] {}, ProviderError::emptyResponse().message()},
        {"the user stops it", stalled,
         [&] {
             waitForStall();
             chat->stopResponding();
         },
         std::nullopt},
        {"the application quits",
         stalled,
         [&] {
             waitForStall();
             chat->stopRespondingForQuit();
             // Anything the abandoned retry left in the repository would reach the files here, and
             // storedMessages() would find it below.
             diskRepository.save();  // the quit's save
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have pointed the chat at the closed port, and cutOffReply() needs the
        // scripted server.
        useServer(server.baseURL());
        chat->newConversation();
        ChatMessage* partial = cutOffReply();
        const QList<ChatMessage*> before = chat->messages();
        const QStringList storedBefore = storedMessages();
        ASSERT_EQ(storedBefore.size(), 2);
        // Only the start is compared, because the reply's note follows its text in the same row.
        ASSERT_TRUE(storedBefore.last().startsWith(u"assistant failed: The first half of a long reply"_s));

        c.arrange();
        chat->retryLastTurn();
        c.during();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        // Released only after the turn has ended, so the held text has no turn left to reach.
        server.releaseStalls();

        EXPECT_EQ(chat->messages(), before);
        EXPECT_EQ(partial->status(), MessageStatus::failed);
        EXPECT_EQ(partial->content(), u"The first half of a long reply"_s);
        EXPECT_EQ(partial->errorMessage(), ProviderError::replyCutOff().message());
        EXPECT_EQ(storedMessages(), storedBefore);
        // Both sides are optional, so this checks that a banner is absent as strictly as it checks
        // the text of one.
        EXPECT_EQ(chat->errorBanner() ? std::optional<QString>(chat->errorBanner()->message) : std::nullopt, c.banner);
        EXPECT_FALSE(chat->isResponding());
    }
}

// The earlier reply stays until the new one has its first words, and then goes, as Retry always
// replaced it.
TEST_F(RetryTest, ARetryReplacesTheEarlierReplyOnceItsFirstWordsArrive)
{
    ChatMessage* partial = cutOffReply();
    ChatMessage* question = chat->messages().first();
    // "All " gets through while "of it." is held back, so the swap can be observed before the
    // reply is complete.
    server.script(Endpoint::chatCompletions, textReply({"All ", "of it."}, 1));

    chat->retryLastTurn();
    ASSERT_EQ(chat->messages().size(), 3);
    ChatMessage* retried = chat->messages().last();
    EXPECT_EQ(chat->messages(), (QList<ChatMessage*>{question, partial, retried}));
    EXPECT_EQ(retried->status(), MessageStatus::pending);
    EXPECT_FALSE(chat->errorBanner());
    // The store holds both replies as well, so the earlier words remain on disk for as long as the
    // new reply has none.
    const QStringList waiting = storedMessages();
    ASSERT_EQ(waiting.size(), 3);
    EXPECT_TRUE(waiting[1].startsWith(u"assistant failed: The first half of a long reply"_s));

    // The first words arrive; the rest waits at the server.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return server.waitUntilStalled(10ms); }));
    // The stall tells only how far the server has come; the chat still has to receive the piece
    // and drop the earlier reply, hence a second wait.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !chat->messages().contains(partial); }));
    EXPECT_EQ(chat->messages(), (QList<ChatMessage*>{question, retried}));

    server.releaseStalls();
    ASSERT_TRUE(waitForStatus(retried, MessageStatus::delivered));
    EXPECT_EQ(retried->content(), u"All of it."_s);
    EXPECT_EQ(chat->messages(), (QList<ChatMessage*>{question, retried}));
    EXPECT_EQ(storedMessages(), (QStringList{u"user delivered: Tell me everything | "_s,
                                             u"assistant delivered: All of it. | "_s}));
    EXPECT_FALSE(chat->errorBanner());
}

// A reply that failed because the model server was down is retried once the server listens again on
// the same address: the first Retry asks it, in the server's own protocol (a server that gave no
// answer is not taken for one that is not the runtime), and its reply arrives.
TEST_F(RetryTest, TheFirstRetryAfterTheServerComesBackReachesIt)
{
    struct Case {
        const char* name;
        std::function<void(FakeModelServer&)> script;
        // The endpoint that must get exactly one chat request, which shows that the retry used the
        // server's own protocol.
        Endpoint asked;
    };
    // The runtime's row also scripts a version answer, since that query is how a runtime is told
    // from an OpenAI-style server.
    const Case cases[] = {
        {"an OpenAI-style server",
         [](FakeModelServer& back) { back.script(Endpoint::chatCompletions, textReply({"Back ", "again."})); },
         Endpoint::chatCompletions},
        {"the local runtime",
         [](FakeModelServer& back) {
             back.script(Endpoint::ollamaVersion, Reply::whole(200, R"({"version":"0.6.2"})"));
             back.script(Endpoint::ollamaChat, Reply::ndjson({FakeModelServer::ollamaText("Back "),
                                                              FakeModelServer::ollamaText("again."),
                                                              FakeModelServer::ollamaDone()}));
         },
         Endpoint::ollamaChat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->newConversation();
        // Kept in an optional so that it can be ended midway: the same port has to fail the first
        // request and later take a server.
        std::optional<TestSupport::ClosedLoopbackPort> closed(std::in_place);
        const int port = closed->port();
        useServer(u"http://127.0.0.1:%1/v1"_s.arg(port));
        chat->setDraft(u"Are you there?"_s);
        chat->send();
        ChatMessage* failed = chat->messages().last();
        ASSERT_TRUE(waitForStatus(failed, MessageStatus::failed));
        ASSERT_TRUE(chat->errorBanner());
        EXPECT_EQ(chat->errorBanner()->message, ProviderError::networkUnavailable().message());

        // Must come before the server starts, which needs this port number. The chat's address is
        // not set again, so the retry goes to the one that failed.
        closed.reset();
        FakeModelServer back;
        c.script(back);
        back.start(port);

        chat->retryLastTurn();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        EXPECT_EQ(back.received(c.asked), 1);
        // The banner's message is read only if the check fails, which is just when there is a
        // banner to read.
        EXPECT_FALSE(chat->errorBanner()) << chat->errorBanner()->message.toStdString();
        ASSERT_EQ(chat->messages().size(), 2);
        EXPECT_FALSE(chat->messages().contains(failed));
        EXPECT_EQ(chat->messages().last()->status(), MessageStatus::delivered);
        EXPECT_EQ(chat->messages().last()->content(), u"Back again."_s);
    }
}

TEST_F(RetryTest, ARestartOfTheLocalRuntimeRetriesOrSaysWhyItCannot)
{
    struct Case {
        const char* name;
        bool succeeded;
        // With no message, the banner falls back to a fixed text and a suggestion for repairing
        // the setup; neither failure is marked as retryable.
        std::optional<QString> failureMessage;
        std::optional<Banner> banner;
    };
    // The order matters: both failed restarts must leave the failed reply in place and the
    // scripted answer unused, because the last row retries that reply with it.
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
        // Set again for each row, so a failed restart is seen to replace the banner and a
        // successful one to clear it.
        chat->setErrorBanner(failure);
        chat->restartLocalModelAndRetry(c.succeeded, c.failureMessage);
        EXPECT_EQ(chat->errorBanner(), c.banner);
        // Read straight after the call: a successful restart has already begun the new turn by the
        // time it returns.
        EXPECT_EQ(chat->isResponding(), c.succeeded);
    }
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(chat->messages().last()->content(), u"back"_s);
    EXPECT_FALSE(chat->messages().contains(failed));
}

}  // namespace
}  // namespace ChatTest
