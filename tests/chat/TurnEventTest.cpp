/*
 * Feeds scripted agent events through a chat's turns and checks what each turn leaves on the
 * reply, its indicator, its tool lines, the error banner and the notifications. start() fills and
 * closes a stream, installs it as the chat's event source, sends a message and returns the reply;
 * finish() then runs the event loop until no turn is in flight. Tests that watch intermediate
 * states connect to signals between those two calls. The source also keeps the request the turn
 * was prepared with, under a mutex, so a test can read it afterwards.
 */
#include "ChatTurnFixture.h"

#include "app/ProviderError.h"
#include "chat/WebSearchAllowance.h"
#include "support/Cancellation.h"

#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;
using Event = AgentLoop::Event;
using Banner = ChatViewModel::ErrorBanner;

namespace ChatTest {
namespace {

// Calls and results made by these two helpers carry the same id, so a result belongs to the call
// before it. Tests that start several tools therefore finish each one before starting the next.
AIToolCall call(const QString& name, const QString& argumentsJSON)
{
    return AIToolCall{u"call-1"_s, name, argumentsJSON};
}

AIToolResult result(const QString& name, const QString& content, bool isError = false)
{
    return AIToolResult{u"call-1"_s, name, content, isError};
}

// Gives the chat fixed answers about the search key and the remaining count. The chat is handed
// its address, so the pointer has to be taken back before the object goes out of scope.
class FixedAllowance final : public WebSearchAllowance {
public:
    FixedAllowance(bool ownKey, int remaining) : m_ownKey(ownKey), m_remaining(remaining) {}
    bool hasOwnSearchKey() const override { return m_ownKey; }
    int builtInSearchesRemainingToday() const override { return m_remaining; }

private:
    bool m_ownKey;
    int m_remaining;
};

// Turns whose events are scripted by the test; the router prepares them without a server.
class TurnEventTest : public ChatTurnFixture {
protected:
    void SetUp() override
    {
        router.setInjectedProvider(true);
        useServer(u"http://127.0.0.1:9/v1"_s);
    }

    // Sends `text` (or continues `continued`); the turn's stream holds `events` and then ends, with
    // `error` when given. Returns the reply once the turn has started; finish() waits for its end.
    ChatMessage* start(const QList<Event>& events, std::exception_ptr error = nullptr, ChatMessage* continued = nullptr)
    {
        // The whole script is written and closed before the turn exists, so the turn reads it from
        // the stream without the test taking part. A test that has to act between two events
        // builds its own stream and keeps the producer open.
        auto [producer, consumer] = AsyncStream<Event>::make();
        for (const Event& event : events)
            producer.yield(event);
        // The error is queued behind the events, so text yielded earlier still reaches the reply
        // before the turn fails.
        if (error)
            producer.finishWithError(error);
        else
            producer.finish();
        // The consumer is handed out by move, and holding it through a shared pointer keeps the
        // lambda copyable. It can be given away only once, so each turn needs a source of its own;
        // start() installs a new one every time.
        auto stream = std::make_shared<std::optional<AsyncStream<Event>::Consumer>>(std::move(consumer));
        chat->setTurnEventSourceForTesting([this, stream](const PreparedRequest& request) {
            {
                // Guards the copy against prepared(), which the test calls from its own thread,
                // whichever thread asks for the source.
                const std::lock_guard lock(m_mutex);
                m_prepared = request;
            }
            return std::move(**stream);
        });
        // Continuing writes into the message that was passed in, so that message is returned
        // instead of looking up a new reply.
        if (continued) {
            chat->continueReply(continued);
            return continued;
        }
        chat->sendMessage(u"Question"_s);
        return reply();
    }

    // A fatal assertion leaves only this helper. If the turn never ends, the failure is recorded
    // here and the calling test still runs its remaining checks.
    void finish() { ASSERT_TRUE(processEventsUntil([this] { return chat->turnsInFlight() == 0; })); }

    // For tests that look only at the final state. Signals sent during the turn have passed by the
    // time this returns, so a test that counts or records them must call start() and finish()
    // itself.
    ChatMessage* run(const QList<Event>& events, std::exception_ptr error = nullptr)
    {
        ChatMessage* answer = start(events, error);
        finish();
        return answer;
    }

    // Returns a copy of the request from the latest turn that start() scripted, or nothing if no
    // such turn has asked for its events yet.
    std::optional<PreparedRequest> prepared()
    {
        const std::lock_guard lock(m_mutex);
        return m_prepared;
    }

private:
    std::mutex m_mutex;
    std::optional<PreparedRequest> m_prepared;
};

TEST_F(TurnEventTest, StreamingTextIsWrittenNoMoreOftenThanTheIntervalAndCompletelyAtTheEnd)
{
    clock.stepMilliseconds = 50;  // the pieces arrive 50 ms apart
    QList<Event> events;
    QString expected;
    for (int i = 0; i < 20; ++i) {
        events.append(Event::textPiece(u"p%1 "_s.arg(i)));
        expected += u"p%1 "_s.arg(i);
    }

    ChatMessage* answer = start(events);
    std::vector<Clock::Instant> writes;
    // The signal fires for other fields too; only a change of the sealed content counts as a write
    // of the text. Each write is stamped with the test clock, so the result does not depend on how
    // fast the machine is.
    QObject::connect(answer, &ChatMessage::changed, [&](ChatMessage::Field field) {
        if (field == ChatMessage::Field::sealedContent)
            writes.push_back(clock.peek());
    });
    finish();
    clock.stepMilliseconds = 0;

    EXPECT_EQ(answer->status(), MessageStatus::delivered);
    EXPECT_EQ(answer->content(), expected);
    ASSERT_GE(writes.size(), 5u);  // it is written while it streams, not only at the end
    // 80 ms apart at least, and written with the first piece past them (pieces come 50 ms apart).
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
        // With pieces 50 ms apart, one written at 0 makes the piece at 50 wait and the piece at
        // 100 go out, which gives a gap of 100 ms, inside the range of 80 to 160. The loop stops
        // before the last write, because that one comes with the end of the stream and may follow
        // the previous one sooner.
        EXPECT_GE(writes[i] - writes[i - 1], 80ms) << "write " << i;
        EXPECT_LT(writes[i] - writes[i - 1], 160ms) << "write " << i;
    }
}

TEST_F(TurnEventTest, TextRetractionsAndThinkingMoveTheReplyAndItsIndicator)
{
    using Kind = ReplyIndicator::Kind;
    struct Case {
        const char* name;
        QList<Event> events;
        QString content;
        MessageStatus status;
        QList<Kind> indicatorTrail;  // every state the indicator took after dots
    };
    // The thumbs-up with a skin tone is two code points and four UTF-16 units but one visible
    // character, so retract(1) removes all of it and leaves "ok ". Retracting 5 from "Hi" stops at
    // empty. A reply that ends without text is failed, not delivered. Repeated events of one kind
    // add a single entry to the trail: two thinking events give one thinking state, and two text
    // pieces give one streaming state.
    const std::vector<Case> cases{
        {"plain text", {Event::textPiece(u"Hi"_s), Event::textPiece(u" there"_s)}, u"Hi there"_s,
         MessageStatus::delivered, {Kind::streaming, Kind::done}},
        {"thinking first", {Event::thinking(), Event::thinking(), Event::textPiece(u"x"_s)}, u"x"_s,
         MessageStatus::delivered, {Kind::thinking, Kind::streaming, Kind::done}},
        {"retraction counts what the user sees as characters",
         {Event::textPiece(u"ok \U0001F44D\U0001F3FD"_s), Event::retract(1)}, u"ok "_s, MessageStatus::delivered,
         {Kind::streaming, Kind::done}},
        {"retraction beyond the text empties it", {Event::textPiece(u"Hi"_s), Event::retract(5)}, QString(),
         MessageStatus::failed, {Kind::streaming, Kind::dots, Kind::done}},
        {"retraction then new text", {Event::textPiece(u"Wrong"_s), Event::retract(5), Event::textPiece(u"Right"_s)},
         u"Right"_s, MessageStatus::delivered, {Kind::streaming, Kind::dots, Kind::streaming, Kind::done}},
        {"an empty piece is no text", {Event::textPiece(QString())}, QString(), MessageStatus::failed, {Kind::done}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage* answer = start(c.events);
        // Taken before finish() lets the turn read its events, so it is the time the indicator has
        // to count from when a retraction brings the dots back.
        const QDateTime turnStart = clock.now();
        QList<Kind> trail;
        bool restartedFromTurnStart = true;
        const auto connection = QObject::connect(chat.get(), &ChatViewModel::replyIndicatorsChanged, [&] {
            const std::optional<ReplyIndicator> now = indicatorOf(answer->id());
            if (!now)
                return;
            trail.append(now->kind());
            // The result is accumulated, so one return to dots with another start time fails the
            // case. It stays true in cases where the dots never come back.
            if (now->kind() == Kind::dots)
                restartedFromTurnStart = restartedFromTurnStart && now->since() == turnStart;
        });
        finish();
        // The lambda refers to variables of this loop pass while the chat lives on, so leaving it
        // connected would let the next case write through dangling references.
        QObject::disconnect(connection);
        EXPECT_EQ(answer->content(), c.content);
        EXPECT_EQ(answer->status(), c.status);
        EXPECT_EQ(trail, c.indicatorTrail);
        EXPECT_TRUE(restartedFromTurnStart);
        // Gives the next case a different start time, so a time left over from this turn would not
        // pass for the new one.
        clock.advance(1s);
    }
}

TEST_F(TurnEventTest, ToolActivityIsSummarisedAndWebSourcesAreKept)
{
    QStringList contentAtToolStart;
    ChatMessage* answer = start({
        Event::textPiece(u"Let me look."_s),
        Event::toolStarted(call(u"search_web"_s, uR"({"query":"tides"})"_s)),
        Event::toolFinished(call(u"search_web"_s, uR"({"query":"tides"})"_s),
                            result(u"search_web"_s, u"1. https://www.Tides.example/today 2. (https://sea.example/a)"_s)),
        Event::toolStarted(call(u"read_web_page"_s, uR"({"url":"https://WWW.News.example/x"})"_s)),
        Event::toolFinished(call(u"read_web_page"_s, uR"({"url":"https://WWW.News.example/x"})"_s),
                            result(u"read_web_page"_s, u"see https://tides.example/more and https://c.example then https://d.example"_s)),
        Event::toolStarted(call(u"read_web_page"_s, uR"({"url":"https://late.example/"})"_s)),
        Event::toolFinished(call(u"read_web_page"_s, uR"({"url":"https://late.example/"})"_s),
                            result(u"read_web_page"_s, u"Error: the page did not load"_s, true)),
        Event::textPiece(u" Done."_s),
    });
    QObject::connect(answer, &ChatMessage::changed, [&](ChatMessage::Field field) {
        // Only the first change of the tool summary is recorded, since the later ones say nothing
        // about what was stored before the first tool line appeared.
        if (field == ChatMessage::Field::sealedToolSummary && contentAtToolStart.isEmpty())
            contentAtToolStart.append(answer->content());
    });
    finish();

    // The text that came before the first ability was stored before its line appeared.
    EXPECT_EQ(contentAtToolStart, QStringList{u"Let me look."_s});
    EXPECT_EQ(answer->toolSummary(), u"Searched the web for \u201Ctides\u201D\nRead WWW.News.example\nCouldn't read late.example"_s);
    // The first four hosts in the order met; a failed read adds none.
    EXPECT_EQ(answer->sourceDomains(),
              (QStringList{u"tides.example"_s, u"sea.example"_s, u"news.example"_s, u"c.example"_s}));
    EXPECT_EQ(answer->content(), u"Let me look. Done."_s);
    EXPECT_EQ(answer->status(), MessageStatus::delivered);
}

// A call whose start says it waits for the user's OK reads so from its first line until it is
// allowed, and then says what it does; it never reads as running before the OK. The card's question
// and its answer may reach the controller before or after the call's start; a call declined while
// its line waits says at once that it did not run (a stopped turn never sees the result). A call
// that does not wait reads as running at once.
TEST_F(TurnEventTest, AToolLineWaitsForTheUsersOkUntilItIsAllowed)
{
    using Answer = ToolRegistry::ApprovalAnswer;
    // The same call, id included, goes into the approval request and into the start and finish
    // events. That lets the controller match them in whatever order they arrive.
    const AIToolCall script = call(u"run_shortcut"_s, uR"({"name":"hello"})"_s);
    AITool tool;
    tool.name = u"run_shortcut"_s;
    tool.risk = AITool::Risk::needsApproval(u"Run this shortcut"_s);
    const QString waiting = u"Waiting for your OK\u2026"_s;
    const QString running = u"Running \u201Chello\u201D\u2026"_s;
    const QString ran = u"Ran \u201Chello\u201D"_s;
    const QString didNotRun = u"Didn't run \u201Chello\u201D"_s;
    // When the card's question and its answer reach the controller, next to the call's start.
    enum class Order { askedAfterTheStart, askedBeforeTheStart, answeredBeforeTheStart, neverAsked };
    struct Case {
        const char* name;
        bool waits;  // the start says the call waits for the user's OK
        Order order;
        // Has no effect with neverAsked: nobody resolves a card there, and the result is built as
        // a success.
        Answer answer;
        QString atTheStart;    // the line once the start came
        QString afterAnswer;   // the line once the answer came, before the result
        QString last;
    };
    // The two cases answered before the start differ on purpose. An earlier OK makes the new line
    // read as running at once, while an earlier refusal leaves it waiting until the result
    // arrives. In both, nothing happens between the two checks, so atTheStart and afterAnswer are
    // the same text.
    const Case cases[] = {
        {"asked after the start, allowed", true, Order::askedAfterTheStart, Answer::allowedOnce, waiting, running, ran},
        {"asked before the start, allowed", true, Order::askedBeforeTheStart, Answer::allowedOnce, waiting, running,
         ran},
        {"asked after the start, declined", true, Order::askedAfterTheStart, Answer::declined, waiting, didNotRun,
         didNotRun},
        {"asked before the start, declined", true, Order::askedBeforeTheStart, Answer::declined, waiting, didNotRun,
         didNotRun},
        {"allowed before the start came", true, Order::answeredBeforeTheStart, Answer::allowedOnce, running, running,
         ran},
        {"declined before the start came", true, Order::answeredBeforeTheStart, Answer::declined, waiting, waiting,
         didNotRun},
        // No approval needed, skipped (a search in a chat that allowed searches), refused or
        // unattended: the registry says the call does not wait.
        {"a call that does not wait", false, Order::neverAsked, Answer::declined, running, running, ran},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream stays open here instead of going through start(), because the test has to
        // ask, answer and look at the line between the call's start and its result.
        auto [producer, consumer] = AsyncStream<Event>::make();
        auto stream = std::make_shared<std::optional<AsyncStream<Event>::Consumer>>(std::move(consumer));
        chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
        chat->sendMessage(u"Run hello"_s);
        ChatMessage* answer = reply();
        // An absent summary and an empty one both give an empty string, which is what the wait for
        // the first line relies on.
        const auto lastLine = [answer] {
            const QStringList lines = answer->toolSummary().value_or(QString()).split(u'\n', Qt::SkipEmptyParts);
            return lines.isEmpty() ? QString() : lines.last();
        };
        // Every text the line took until the answer came.
        QStringList linesBeforeTheAnswer;
        bool answered = false;
        const auto connection = QObject::connect(answer, &ChatMessage::changed, [&](ChatMessage::Field field) {
            if (field == ChatMessage::Field::sealedToolSummary && !answered)
                linesBeforeTheAnswer.append(lastLine());
        });
        // Stays empty until the approval callback runs. It is shared with the callback, so the
        // callback stays valid however long the chat keeps it.
        auto given = std::make_shared<std::optional<Answer>>();
        const auto ask = [&] { chat->requestApproval(script, tool, false, [given](Answer a) { *given = a; }); };
        const auto resolve = [&] {
            ASSERT_TRUE(chat->pendingApproval());
            // Set before the answer is passed on, because resolveApproval() rewrites the line
            // before it returns. Set afterwards, the permitted change to running would be recorded
            // as one made before the OK.
            answered = true;
            chat->resolveApproval(c.answer);
            // An empty optional never equals an answer, so this also fails if the callback was not
            // called before resolveApproval() returned.
            EXPECT_EQ(*given, c.answer);
        };

        if (c.order == Order::askedBeforeTheStart || c.order == Order::answeredBeforeTheStart)
            ask();
        if (c.order == Order::answeredBeforeTheStart)
            resolve();
        producer.yield(Event::toolStarted(script, c.waits));
        // The start is handled only when the event loop runs. The producer is still open, so the
        // turn then stays at this point until the test yields more.
        ASSERT_TRUE(processEventsUntil([&] { return !lastLine().isEmpty(); }));
        EXPECT_EQ(lastLine(), c.atTheStart);
        if (c.order == Order::askedAfterTheStart)
            ask();
        if (c.order == Order::askedAfterTheStart || c.order == Order::askedBeforeTheStart) {
            // Checked again after asking, since a question that arrives after the start must not
            // change a line that already waits.
            EXPECT_EQ(lastLine(), waiting);
            resolve();
        }
        EXPECT_EQ(lastLine(), c.afterAnswer);
        if (c.order != Order::neverAsked) {
            // The recorded list also catches a text that was replaced before lastLine() was
            // compared, so a brief flash of running would be noticed.
            EXPECT_FALSE(linesBeforeTheAnswer.contains(running)) << "running before the OK";
        }

        // A refused call comes back as an error result. One that was never asked about runs
        // normally, whatever its answer field says.
        const bool declined = c.order != Order::neverAsked && c.answer == Answer::declined;
        producer.yield(Event::toolFinished(
            script, result(u"run_shortcut"_s, declined ? u"Error: declined"_s : u"Ran"_s, declined)));
        producer.yield(Event::textPiece(u"Done."_s));
        producer.finish();
        finish();
        QObject::disconnect(connection);
        EXPECT_EQ(answer->toolSummary(), c.last);
    }
}

TEST_F(TurnEventTest, ResultWithoutAddressesLeavesTheSourcesAbsent)
{
    ChatMessage* answer = run({
        Event::toolStarted(call(u"search_web"_s, uR"({"query":"x"})"_s)),
        Event::toolFinished(call(u"search_web"_s, uR"({"query":"x"})"_s), result(u"search_web"_s, u"no links here"_s)),
        Event::textPiece(u"Nothing found."_s),
    });
    // Tests that the optional holds no value; a stored empty list would fail here.
    EXPECT_FALSE(answer->sourceDomains());
}

TEST_F(TurnEventTest, FailedIncludedSearchShowsTheBannerOnlyWhenNoneAreLeft)
{
    const Banner usedUp{u"Today's included searches are used up."_s,
                        u"Add your own search key in Settings \u2192 Abilities for unlimited searches; included ones reset tomorrow."_s,
                        false, std::nullopt, Banner::Retry::lastChatTurn()};
    struct Case {
        const char* name;
        bool ownKey;
        int remaining;
        bool banner;
    };
    // The banner needs both conditions, no search key of the user's own and nothing left today.
    // The first two cases each break one of them: three searches left without a key, and none left
    // with a key.
    for (const Case& c : {Case{"searches left", false, 3, false}, Case{"own key", true, 0, false},
                          Case{"none left", false, 0, true}}) {
        SCOPED_TRACE(c.name);
        FixedAllowance allowance(c.ownKey, c.remaining);
        chat->setWebSearchAllowance(&allowance);
        const Event failedSearch = Event::toolFinished(call(u"search_web"_s, uR"({"query":"x"})"_s),
                                                       result(u"search_web"_s, u"Error: quota"_s, true));
        // Two searches fail in one turn, yet the banner may change only once. The text that
        // follows still makes the reply delivered, so the banner does not depend on a failed turn.
        ChatMessage* answer = start({failedSearch, failedSearch, Event::textPiece(u"Sorry."_s)});
        int bannerChanges = 0;
        const auto connection =
            QObject::connect(chat.get(), &ChatViewModel::errorBannerChanged, [&bannerChanges] { ++bannerChanges; });
        finish();
        QObject::disconnect(connection);
        // The allowance is local to this loop pass, so the chat must let go of its address before
        // the pass ends.
        chat->setWebSearchAllowance(nullptr);

        EXPECT_EQ(answer->status(), MessageStatus::delivered);
        EXPECT_EQ(chat->errorBanner(), c.banner ? std::optional<Banner>(usedUp) : std::nullopt);
        EXPECT_EQ(bannerChanges, c.banner ? 1 : 0);
        EXPECT_FALSE(answer->sourceDomains());
    }
}

TEST_F(TurnEventTest, ReplyCutOffByTheTokenLimitCanBeContinued)
{
    ChatMessage* answer = run({Event::textPiece(u"Part one"_s), Event::truncatedByTokenLimit()});
    ASSERT_EQ(answer->status(), MessageStatus::delivered);
    EXPECT_EQ(answer->hitTokenLimit(), std::optional<bool>(true));

    ChatMessage* continued = start({Event::textPiece(u" and two"_s)}, nullptr, answer);
    EXPECT_TRUE(chat->isResponding());
    // The mark is gone as soon as the continuation starts, before any of its text arrives. The
    // check is for an absent value, not for a stored false.
    EXPECT_FALSE(answer->hitTokenLimit());
    finish();

    EXPECT_EQ(continued, answer);
    EXPECT_EQ(answer->content(), u"Part one and two"_s);
    EXPECT_EQ(answer->status(), MessageStatus::delivered);
    const std::optional<PreparedRequest> request = prepared();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->configuration.maxOutputTokens, router.continueTokenBudget());
    ASSERT_FALSE(request->messages.isEmpty());
    // The continue prompt is the last message the model gets but is not added to the chat, which
    // still holds only the question and the one reply.
    EXPECT_EQ(request->messages.last().content, ChatViewModel::continuePrompt());
    EXPECT_EQ(chat->messages().size(), 2);  // no new reply
}

TEST_F(TurnEventTest, ContinueDoesNothingForAReplyThatWasNotCutOffOrWhileResponding)
{
    ChatMessage* whole = run({Event::textPiece(u"Complete."_s)});
    // The reply ended normally and carries no cut-off mark, so the call returns without starting a
    // turn, and the checks need no event loop.
    chat->continueReply(whole);
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(chat->turnsInFlight(), 0);

    ChatMessage* cut = run({Event::textPiece(u"Cut"_s), Event::truncatedByTokenLimit()});
    // An open stream with no events keeps the second turn running, so the call below meets a chat
    // that is still responding.
    auto [producer, consumer] = AsyncStream<Event>::make();
    auto stream = std::make_shared<std::optional<AsyncStream<Event>::Consumer>>(std::move(consumer));
    chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
    chat->sendMessage(u"Another"_s);
    ASSERT_TRUE(chat->isResponding());
    chat->continueReply(cut);
    // The refused call must leave the mark in place, otherwise the reply could not be continued
    // later.
    EXPECT_EQ(cut->hitTokenLimit(), std::optional<bool>(true));
    EXPECT_EQ(chat->turnsInFlight(), 1);
    producer.finish();
    finish();

    // A cut reply whose stored text is damaged: a continuation would be written over its bytes.
    ChatMessage::Stored stored = cut->stored();
    // The copy keeps the cut-off mark of the reply it was made from, so the damaged text is the
    // only thing left to stop a continuation. The new id and time make it a separate message.
    stored.id = QUuid::createUuid();
    stored.sealedContent = TestSupport::FakeTextSealer::damaged;
    stored.createdAt = clock.now();
    auto* damaged = new ChatMessage(sealer, stored);
    repository.appendMessage(damaged, chat->currentConversation());
    chat->continueReply(damaged);
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(chat->turnsInFlight(), 0);
    // Both the sealed bytes and the mark must be exactly as they were before the call.
    EXPECT_EQ(damaged->sealedContent(), TestSupport::FakeTextSealer::damaged);
    EXPECT_EQ(damaged->hitTokenLimit(), std::optional<bool>(true));
}

TEST_F(TurnEventTest, StreamFailuresAndCancellationsEndTheReplyAsTheyShould)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        MessageStatus status;
        std::optional<QString> banner;
        std::optional<QString> storedError;
    };
    // A cancellation raises no banner but still stores a message on the reply, so the two
    // expectations are kept in separate fields. An error that is not a ProviderError shows a
    // general text, and its own wording ("disk on fire") does not reach the user.
    const std::vector<Case> cases{
        {"provider failure", std::make_exception_ptr(ProviderError::serverError(502)), MessageStatus::failed,
         ProviderError::serverError(502).message(), ProviderError::serverError(502).message()},
        {"unknown failure", std::make_exception_ptr(std::runtime_error("disk on fire")), MessageStatus::failed,
         u"Something went wrong."_s, u"Something went wrong."_s},
        {"provider cancellation", std::make_exception_ptr(ProviderError::cancelled()), MessageStatus::cancelled,
         std::nullopt, ProviderError::cancelled().message()},
        // A cancellation from deeper down is still a cancellation, never "Something went wrong."
        {"task cancellation", std::make_exception_ptr(CancelledError()), MessageStatus::cancelled, std::nullopt,
         ProviderError::cancelled().message()},
    };
    // With the window away from the front, a failure is expected to post a notification as well; a
    // cancellation posts none.
    chat->setIsWindowInFront(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.posted.clear();
        ChatMessage* answer = run({Event::textPiece(u"partial"_s)}, c.error);
        EXPECT_EQ(answer->status(), c.status);
        EXPECT_EQ(answer->errorMessage(), c.storedError);
        // The cancelled cases run after the failed ones, so expecting no banner here also shows
        // that the banner of an earlier turn does not linger.
        EXPECT_EQ(chat->errorBanner() ? std::optional<QString>(chat->errorBanner()->message) : std::nullopt, c.banner);
        EXPECT_EQ(notifier.posted.size(), c.banner ? 1 : 0);
        EXPECT_FALSE(chat->isResponding());
        // Failure has no indicator state of its own here: the indicator ends as done, and the
        // status and the banner tell the rest.
        EXPECT_EQ(indicatorOf(answer->id())->kind(),
                  c.status == MessageStatus::cancelled ? ReplyIndicator::Kind::cancelled : ReplyIndicator::Kind::done);
    }
}

TEST_F(TurnEventTest, EarlierScreenTextTravelsWithTheNextTurn)
{
    // A screen glance the model answered earlier in this chat.
    Conversation* conversation = chat->currentConversation();
    // The message has an attachment id and a name, but no document is added under that id. The
    // question and the glance are the only things the next turn can go by.
    auto* glance = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"What is this?"_s, clock.now(),
                                   MessageStatus::delivered, QUuid::createUuid(), u"What's on your screen"_s);
    repository.appendMessage(glance, conversation);
    clock.advance(1s);
    auto* answered = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"A chart."_s, clock.now(),
                                     MessageStatus::delivered);
    repository.appendMessage(answered, conversation);
    clock.advance(1s);
    // The messages went straight into the repository, so the conversation is opened again before
    // the next turn is sent.
    chat->openConversation(conversation->id());

    run({Event::textPiece(u"Sure."_s)});
    const std::optional<PreparedRequest> request = prepared();
    ASSERT_TRUE(request);
    // Compares the whole set, so an extra kind, such as an image, would fail as well as a missing
    // screen text.
    EXPECT_EQ(request->configuration.carrying, SensitiveDataSet{SensitiveData::screenText});
}

}  // namespace
}  // namespace ChatTest
