/*
 * Follows a tool call's approval from the question to the card and back to the waiting caller, at
 * three levels. The first fixture asks the controller directly. The next runs the registry on a
 * worker thread while the test's thread answers the card. The last runs whole turns through the
 * agent loop with a scripted model and records the line the reply shows for the call. Each level
 * builds on the one before, with the same controller and manual clock, and steps that cross
 * threads are awaited by running the event loop.
 */
#include "ChatTurnFixture.h"

#include "agent/AgentLoop.h"
#include "agent/DesktopActionService.h"
#include "chat/ApprovalTexts.h"
#include "agent/MemoryStore.h"
#include "agent/ToolRegistry.h"
#include "agent/WebAccessService.h"
#include "app/ScreenGlanceError.h"
#include "providers/AIProvider.h"
#include "support/EventLoop.h"

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Answer = ToolRegistry::ApprovalAnswer;

namespace ChatTest {
namespace {

// Builds a tool that needs the user's yes; `verb` is the request text that the card repeats.
AITool approvalTool(const QString& name, const QString& verb)
{
    AITool tool;
    tool.name = name;
    tool.risk = AITool::Risk::needsApproval(verb);
    return tool;
}

AIToolCall linkCall() { return AIToolCall{u"call-1"_s, u"open_link"_s, uR"({"url":"https://example.com/a"})"_s}; }

// A controller whose approval hooks count their calls, and each request's answer as it arrives.
class ToolApprovalTest : public ChatTurnFixture {
protected:
    ToolApprovalTest()
    {
        chat->setOnNeedsAttention([this](const ChatViewModel::ApprovalRequest& request) { attention.append(request); });
        chat->setOnApprovalResolved([this] { ++resolved; });
    }

    // Asks for `call` with `tool`; the answer lands in the returned slot once it is given.
    std::shared_ptr<std::optional<Answer>> ask(const AIToolCall& call, const AITool& tool, bool chatWide = false)
    {
        // Shared with the callback because the answer may come long after this function has
        // returned, from resolveApproval(), the clock or a stop.
        auto answer = std::make_shared<std::optional<Answer>>();
        chat->requestApproval(call, tool, chatWide, [answer](Answer a) {
            EXPECT_FALSE(answer->has_value()) << "answered twice";
            *answer = a;
        });
        return answer;
    }

    QList<ChatViewModel::ApprovalRequest> attention;
    // Counts cards that ended, whether by an answer, the time limit, a stop or a waiter that left.
    // A request that never got a card leaves it alone.
    int resolved = 0;
};

TEST_F(ToolApprovalTest, ASafeToolIsAllowedAtOnceWithoutACard)
{
    // Attention is asked for only from the back, so the empty `attention` below shows that a safe
    // tool skips that step as well.
    chat->setIsWindowInFront(false);
    const auto answer = ask(linkCall(), AITool{u"open_link"_s, {}, {}, AITool::Risk::safe(), {}, {}});

    EXPECT_EQ(*answer, Answer::allowedOnce);
    EXPECT_FALSE(chat->pendingApproval());
    EXPECT_TRUE(attention.isEmpty());
    // Going past the limit shows that no timer was left to resolve a card that never existed.
    clock.advance(120s);
    EXPECT_EQ(resolved, 0);
}

TEST_F(ToolApprovalTest, TheCardShowsTheRequestAndTheUsersAnswerIsPassedOn)
{
    struct Case {
        const char* name;
        bool offersChatWideYes;
        Answer given;
        // Differs from `given` in one row: a chat-wide yes on a card that did not offer it counts
        // as a single yes, which keeps the grant within what the card offered.
        Answer passedOn;
    };
    const Case cases[] = {
        {"declined", false, Answer::declined, Answer::declined},
        {"once", false, Answer::allowedOnce, Answer::allowedOnce},
        {"chat-wide yes the card did not offer", false, Answer::allowedForChat, Answer::allowedOnce},
        {"chat-wide yes offered", true, Answer::allowedForChat, Answer::allowedForChat},
        {"declined with the chat-wide offer", true, Answer::declined, Answer::declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one controller, so the count starts again with each.
        resolved = 0;
        const AIToolCall call{u"c"_s, u"search_web"_s, uR"({"query":"tide tables"})"_s};
        const auto answer = ask(call, approvalTool(u"search_web"_s, u"Search the web for this"_s), c.offersChatWideYes);

        ASSERT_TRUE(chat->pendingApproval());
        // Refers to the pending card itself, so it is read only before resolveApproval() clears
        // that card.
        const ChatViewModel::ApprovalRequest& request = *chat->pendingApproval();
        EXPECT_EQ(request.call, call);
        EXPECT_EQ(request.verb, u"Search the web for this"_s);
        EXPECT_EQ(request.detail, u"\u201ctide tables\u201d"_s);
        // No web-access service linked: the built-in search service is named.
        EXPECT_EQ(request.footnote, u"These words go to Brave Search through Zaravel's search service."_s);
        EXPECT_EQ(request.offersChatWideYes, c.offersChatWideYes);
        EXPECT_FALSE(answer->has_value());

        chat->resolveApproval(c.given);
        EXPECT_EQ(*answer, c.passedOn);
        EXPECT_FALSE(chat->pendingApproval());
        EXPECT_EQ(resolved, 1);
    }
}

TEST_F(ToolApprovalTest, OnlyABackgroundWindowAsksForAttention)
{
    for (const bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "in front" : "in the back");
        attention.clear();
        chat->setIsWindowInFront(inFront);
        ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));
        ASSERT_TRUE(chat->pendingApproval());
        EXPECT_EQ(attention, inFront ? QList<ChatViewModel::ApprovalRequest>() : QList{*chat->pendingApproval()});
        // The card has to be answered before the next round, because a request made while one
        // waits is declined without a card.
        chat->resolveApproval(Answer::declined);
    }
}

TEST_F(ToolApprovalTest, ASecondRequestWhileOneWaitsIsDeclinedAndTheCardStays)
{
    const auto first = ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));
    // A copy, so that the comparison below would notice the second request changing the card in
    // place.
    const ChatViewModel::ApprovalRequest shown = *chat->pendingApproval();

    const auto second = ask(AIToolCall{u"c2"_s, u"run_shortcut"_s, uR"({"name":"Lights"})"_s},
                            approvalTool(u"run_shortcut"_s, u"Run this shortcut"_s));

    EXPECT_EQ(*second, Answer::declined);
    EXPECT_EQ(chat->pendingApproval(), shown);
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(resolved, 0);
    chat->resolveApproval(Answer::allowedOnce);
    EXPECT_EQ(*first, Answer::allowedOnce);
}

TEST_F(ToolApprovalTest, AnsweringWithNothingWaitingOnlyClearsTheCard)
{
    chat->resolveApproval(Answer::allowedOnce);
    EXPECT_FALSE(chat->pendingApproval());
    EXPECT_EQ(resolved, 0);
}

TEST_F(ToolApprovalTest, AnUnansweredRequestIsDeclinedAfterTwoMinutes)
{
    const auto answer = ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));

    clock.advance(119s);
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(chat->pendingApproval());

    clock.advance(1s);
    EXPECT_EQ(*answer, Answer::declined);
    EXPECT_FALSE(chat->pendingApproval());
    EXPECT_EQ(resolved, 1);
}

TEST_F(ToolApprovalTest, AnEarlierRequestsTimerLeavesALaterRequestAlone)
{
    const auto first = ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));
    clock.advance(30s);
    chat->resolveApproval(Answer::allowedOnce);
    // Asked at 30 s: the first limit would fall at 120 s, this request's own at 150 s.
    const auto second = ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));

    clock.advance(90s);  // the first request's two minutes are over
    EXPECT_EQ(*first, Answer::allowedOnce);
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(chat->pendingApproval());

    clock.advance(30s);  // two minutes after the second one started
    EXPECT_EQ(*second, Answer::declined);
    EXPECT_FALSE(chat->pendingApproval());
}

TEST_F(ToolApprovalTest, StoppingTheReplyDeclinesTheWaitingRequest)
{
    const auto answer = ask(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s));
    // The decline happens within this call: the answer is read next, without running the event
    // loop.
    chat->stopResponding();
    EXPECT_EQ(*answer, Answer::declined);
    EXPECT_FALSE(chat->pendingApproval());
    EXPECT_EQ(resolved, 1);
}

TEST_F(ToolApprovalTest, ATurnThatStopsWaitingTakesItsCardAway)
{
    std::stop_source turn;
    auto answer = std::make_shared<std::optional<Answer>>();
    // Asked directly because ask() passes no stop token.
    chat->requestApproval(linkCall(), approvalTool(u"open_link"_s, u"Open this link"_s), false,
                          [answer](Answer a) { *answer = a; }, turn.get_token());
    ASSERT_TRUE(chat->pendingApproval());

    // The stop comes from another thread, as it can with a worker, so the card's removal is
    // awaited through the event loop.
    std::thread([&] { turn.request_stop(); }).join();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !chat->pendingApproval(); }));
    EXPECT_EQ(*answer, Answer::declined);
    EXPECT_EQ(resolved, 1);
}

// Web access that never reaches the network: searches answer from a fixed list.
class QuietWeb final : public WebAccessService {
public:
    // The base class gets a keychain and settings of its own, separate from the fixture's
    // `settings`; changing those does not reach this object.
    QuietWeb() : WebAccessService(std::make_shared<InMemoryKeychainService>(), std::make_shared<InMemorySettingsRepository>())
    {
    }
    bool hasOwnSearchKey() const override { return ownKey; }
    // A fixed number, so searches do not use up the built-in allowance.
    int builtInSearchesRemaining() const override { return 40; }
    QList<SearchResult> search(const QString& query, std::stop_token) override
    {
        searches.fetch_add(1);
        return {SearchResult{u"Tides for "_s + query, u"https://example.com/tides"_s, u"High water at noon"_s, std::nullopt}};
    }
    Page readPage(const QString&, int, std::stop_token) override { return {u"Tides"_s, u"High water at noon."_s}; }
    // Both are atomic because calls run on a worker while the test's thread sets the one and reads
    // the other.
    std::atomic<bool> ownKey = false;
    std::atomic<int> searches = 0;
};

class QuietDesktop final : public DesktopActionService {
public:
    QString open(const QString& url) override { return u"Opened "_s + url; }
    QString addCalendarEvent(const QString& title, const QDateTime& start, qint64 minutes) override
    {
        // Kept exactly as received, so that a test can compare the event written with the one the
        // card described.
        events.push_back({title, start, minutes});
        return u"Added "_s + title;
    }
    QString runShortcut(const QString& name, const std::optional<QString>&, std::stop_token) override
    {
        return u"Ran "_s + name;
    }
    // Has no lock: read it after runWithAnswer() has returned, when the worker has been joined.
    std::vector<PlannedEvent> events;
};

// The registry asks through the handlers the controller installed, from a turn's worker.
class RegistryApprovalTest : public ToolApprovalTest {
protected:
    RegistryApprovalTest()
        : memory(settings, std::nullopt),
          tools(settings, memory, web, desktop, nullptr)
    {
        settings.setAbilitiesEnabled(true);
        settings.setWebAccessEnabled(true);
        settings.setDesktopActionsEnabled(true);
        // The registry gets the clock the controller's approval limit runs on, so advancing it
        // while a card waits also moves the time from which a calendar event could be counted.
        tools.setClock(&clock);
        chat->setWeb(&web);
        chat->installToolRegistryHandlers(tools);
    }

    // Runs the call on a worker as a turn of the chat "chat:1" would; answers the card with
    // `answer` once it shows and `thinking` has run (or stops the turn when `answer` is nothing).
    AIToolResult runWithAnswer(const AIToolCall& call, std::optional<Answer> answer,
                               const std::function<void()>& thinking = {})
    {
        std::stop_source stop;
        // Needs no lock: the worker writes it before it sets `done`, and it is read only after
        // join().
        std::optional<AIToolResult> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            ToolRegistry::TurnContext context(false, u"chat:1"_s, false);
            result = tools.execute(call, &context, stop.get_token());
            done = true;
        });
        // A test may have destroyed the controller, so `chat` is checked before its card is looked
        // at.
        const auto waiting = [&] { return chat && chat->pendingApproval().has_value(); };
        // Ends on a card or on a finished call; without the second condition, a call that asks
        // nothing would be waited for in vain.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return waiting() || done; }));
        if (waiting()) {
            // Copied before the answer clears the card. It stays as it was when no card shows, so
            // a test that makes several calls resets it in between to see whether the user was
            // asked again.
            lastRequest = chat->pendingApproval();
            if (thinking)
                thinking();
            if (answer)
                chat->resolveApproval(*answer);
            else
                stop.request_stop();
        }
        // The worker may still need the test's thread in order to finish, so events are handled
        // until it is done and only then is it joined.
        TestSupport::processEventsUntil([&] { return done.load(); });
        worker.join();
        return *result;
    }

    // The order of these members matters: `tools` is built from `web`, `memory` and `desktop`, so
    // it has to be declared after them, and it is destroyed before them.
    QuietWeb web;
    MemoryStore memory;
    QuietDesktop desktop;
    ToolRegistry tools;
    std::optional<ChatViewModel::ApprovalRequest> lastRequest;
};

TEST_F(RegistryApprovalTest, AChatWideYesLetsLaterSearchesInThatChatRunWithoutAsking)
{
    web.ownKey = true;
    const AIToolCall search{u"s1"_s, u"search_web"_s, uR"({"query":"tides"})"_s};

    const AIToolResult first = runWithAnswer(search, Answer::allowedForChat);
    EXPECT_FALSE(first.isError) << first.content.toStdString();
    ASSERT_TRUE(lastRequest);
    EXPECT_TRUE(lastRequest->offersChatWideYes);
    EXPECT_EQ(lastRequest->footnote, u"These words go to Brave Search with your own key."_s);
    // The grant is kept by chat id, here the one that runWithAnswer() puts into its turn context.
    EXPECT_TRUE(tools.searchAllowedChats().contains(u"chat:1"_s));

    lastRequest.reset();
    // No answer is supplied: if a card did show, the turn would be stopped and the checks below
    // would fail instead of the test waiting for an answer.
    const AIToolResult second = runWithAnswer(search, std::nullopt);
    EXPECT_FALSE(second.isError);
    EXPECT_FALSE(lastRequest) << "asked again";
    EXPECT_EQ(web.searches.load(), 2);
}

TEST_F(RegistryApprovalTest, ADeclineOrAStoppedTurnRunsNothingAndLeavesNoCard)
{
    const AIToolCall search{u"s1"_s, u"search_web"_s, uR"({"query":"tides"})"_s};
    // The empty optional makes runWithAnswer() stop the turn instead of answering the card.
    for (const std::optional<Answer> answer : {std::optional<Answer>(Answer::declined), std::optional<Answer>()}) {
        SCOPED_TRACE(answer ? "declined" : "turn stopped");
        const AIToolResult result = runWithAnswer(search, answer);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(web.searches.load(), 0);
        // A stopped turn's worker may finish before the card is taken away, so the removal is
        // awaited.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return !chat->pendingApproval(); }));
        EXPECT_TRUE(tools.searchAllowedChats().isEmpty());
    }
}

// The user takes a while to answer: the event added is the one the card showed, at the minute it
// showed, not one counted again from the time of the answer.
TEST_F(RegistryApprovalTest, TheCalendarEventAddedIsTheOneTheCardShowed)
{
    struct Case {
        const char* name;
        std::chrono::seconds answerTakes;
    };
    const Case cases[] = {{"eight seconds, across a minute", 8s}, {"a minute and a half", 90s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seconds are chosen so that a late count would show: eight seconds on it is 9:15:00,
        // and 30 minutes from there would be 9:45. The expected start is 9:14:52 plus 30 minutes,
        // 9:44:52, cut to the minute as 9:44.
        clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(9, 14, 52), Qt::UTC));
        desktop.events.clear();
        const AIToolCall event{u"e1"_s, u"create_calendar_event"_s,
                               uR"({"title":" Dentist ","minutes_from_now":30,"duration_minutes":45})"_s};

        // The clock moves after the card was copied and before the yes. Both delays stay under the
        // two-minute limit, so the card is still there to be answered.
        const AIToolResult result = runWithAnswer(event, Answer::allowedOnce, [&] { clock.advance(c.answerTakes); });
        EXPECT_FALSE(result.isError) << result.content.toStdString();
        ASSERT_TRUE(lastRequest);
        ASSERT_EQ(desktop.events.size(), 1u);
        const DesktopActionService::PlannedEvent written = desktop.events[0];
        // The call's title has a space on either side, which must be gone by the time the event is
        // written.
        EXPECT_EQ(written.title, u"Dentist"_s);
        EXPECT_EQ(written.start, QDateTime(QDate(2026, 3, 10), QTime(9, 44), Qt::UTC));
        EXPECT_EQ(written.durationMinutes, 45);
        // The card words exactly that event: its date, its time and its length.
        EXPECT_EQ(lastRequest->detail, approvalTexts(event, written));
        EXPECT_TRUE(lastRequest->detail.endsWith(u", for 45 minutes"_s)) << lastRequest->detail.toStdString();
        // The expected date is built with the current locale and in local time, so the check does
        // not depend on the machine's date format or time zone.
        EXPECT_TRUE(lastRequest->detail.contains(
            QLocale().toString(written.start.toLocalTime().date(), DesktopActionService::mediumDateFormat(QLocale()))))
            << lastRequest->detail.toStdString();
    }
}

TEST_F(RegistryApprovalTest, AScriptsCardShowsTheTextItIsGiven)
{
    const AIToolCall withInput{u"r1"_s, u"run_shortcut"_s, uR"({"name":"hello","input":"Buy milk\nand bread"})"_s};
    EXPECT_FALSE(runWithAnswer(withInput, Answer::allowedOnce).isError);
    ASSERT_TRUE(lastRequest);
    EXPECT_EQ(lastRequest->detail, u"\u201Chello\u201D"_s);
    // The line break is kept, and the text has a field apart from the script's name in `detail`.
    EXPECT_EQ(lastRequest->input, u"Buy milk\nand bread"_s);

    lastRequest.reset();
    EXPECT_FALSE(runWithAnswer(AIToolCall{u"r2"_s, u"run_shortcut"_s, uR"({"name":"hello"})"_s}, Answer::allowedOnce)
                     .isError);
    ASSERT_TRUE(lastRequest);
    // A call without input leaves this absent, which is not the same as an empty text.
    EXPECT_EQ(lastRequest->input, std::nullopt);
}

TEST_F(RegistryApprovalTest, HandlersOfAControllerThatIsGoneDecline)
{
    // The handlers stay installed in `tools` after the controller is destroyed. The call must then
    // fail without a card, so the yes passed below goes unused.
    chat.reset();
    const AIToolCall search{u"s1"_s, u"search_web"_s, uR"({"query":"tides"})"_s};
    const AIToolResult result = runWithAnswer(search, Answer::allowedOnce);
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(web.searches.load(), 0);
}

// A model that asks for `calls` in its first round and answers "Done." in every round after.
class CallingModel final : public AIProvider {
public:
    explicit CallingModel(QList<AIToolCall> calls) : m_calls(std::move(calls)) {}
    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
        // fetch_add() returns the count before the increase, so only the first round sees 0 and
        // yields the calls. The count is not set back, so a second turn with the same model would
        // get no call.
        producer.yield(m_rounds.fetch_add(1) == 0 ? AIStreamEvent::toolCalls(m_calls) : AIStreamEvent::text(u"Done."_s));
        // The stream is filled and finished before it is handed over, so no thread has to stay
        // behind to feed it.
        producer.finish();
        return std::move(consumer);
    }

private:
    const QList<AIToolCall> m_calls;
    std::atomic<int> m_rounds = 0;
};

// Whole turns through the agent loop and the registry, as the user sees the call's line.
class ToolLineTurnTest : public RegistryApprovalTest {
protected:
    ToolLineTurnTest()
    {
        router.setInjectedProvider(true);
        useServer(u"http://127.0.0.1:9/v1"_s);
        web.ownKey = true;  // searches are offered
    }

    struct Seen {
        QStringList lines;                // every text the call's line took, in order
        // Absent when no card showed, so its presence also tells whether the call asked.
        std::optional<QStringList> linesWhenAsked;  // the lines shown when the card was answered
        MessageStatus status = MessageStatus::pending;  // the reply's, once the turn ended
    };

    // Sends `text` in the chat "chat:1"; the model calls `call` once. A card that shows is answered
    // with `answer` once the reply shows the call's line.
    Seen runTurn(const QString& text, const AIToolCall& call, Answer answer)
    {
        const Seen seen = runTurn(text, call, [this, answer] { chat->resolveApproval(answer); });
        // Holds after a declined call too: the loop goes on to a second round, in which the model
        // answers with text.
        EXPECT_EQ(reply()->content(), u"Done."_s);
        return seen;
    }

    // As above; a card that shows gets `whenAsked` once the reply shows the call's line.
    Seen runTurn(const QString& text, const AIToolCall& call, const std::function<void()>& whenAsked)
    {
        // The runner, the offered tools and the model are captured by value below, so the event
        // source does not depend on this function's locals.
        const std::shared_ptr<ToolRegistry::Runner> runner = tools.runner();
        const QList<AITool> offered = tools.offeredTools();
        auto model = std::make_shared<CallingModel>(QList<AIToolCall>{call});
        chat->setTurnEventSourceForTesting([runner, offered, model, text](const PreparedRequest& request) {
            AgentLoop::Arguments arguments;
            arguments.messages = request.messages;
            arguments.configuration = request.configuration;
            arguments.tools = offered;
            arguments.userRequest = text;
            // The same id in each turn, which lets a search allowed for the chat in one turn run
            // unasked in a later one.
            arguments.chatID = u"chat:1"_s;
            return AgentLoop(model, runner).run(std::move(arguments));
        });
        chat->sendMessage(text);
        // The reply is there once sendMessage() returns, and the listener is attached before the
        // event loop runs again, so that the line's first text is not missed.
        ChatMessage* const answered = reply();
        Seen seen;
        const auto connection = QObject::connect(answered, &ChatMessage::changed, [&](ChatMessage::Field field) {
            if (field != ChatMessage::Field::sealedToolSummary)
                return;
            // Only the last line of the summary is followed, and a text equal to the one recorded
            // last is skipped, so `lines` lists changes of wording and not signals.
            const QStringList lines = answered->toolSummary().value_or(QString()).split(u'\n', Qt::SkipEmptyParts);
            if (!lines.isEmpty() && (seen.lines.isEmpty() || seen.lines.last() != lines.last()))
                seen.lines.append(lines.last());
        });
        // A card alone is not enough: answering before the reply shows a line would lose the
        // waiting text. The other condition ends the wait for calls that do not ask.
        EXPECT_TRUE(TestSupport::processEventsUntil([&] {
            return (chat->pendingApproval() && !seen.lines.isEmpty()) || chat->turnsInFlight() == 0;
        }));
        if (chat->pendingApproval()) {
            // Copied before `whenAsked` runs, since the answer moves the line on.
            seen.linesWhenAsked = seen.lines;
            whenAsked();
        }
        EXPECT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        // The listener refers to locals of this function, so it has to go before they do.
        QObject::disconnect(connection);
        seen.status = answered->status();
        return seen;
    }
};

// A call that waits for the user's OK says so from its first line until it is allowed; a call
// that will not wait (no question needed, a search already allowed in this chat, a refused call)
// says what it does at once.
TEST_F(ToolLineTurnTest, TheLineSaysWhetherTheCallWaitsForTheUsersOkFromItsFirstFrame)
{
    const QString waiting = u"Waiting for your OK\u2026"_s;
    const AIToolCall shortcut{u"r1"_s, u"run_shortcut"_s, uR"({"name":"hello"})"_s};
    const AIToolCall search{u"s1"_s, u"search_web"_s, uR"({"query":"tides"})"_s};
    struct Case {
        const char* name;
        QString text;
        AIToolCall call;
        Answer answer;
        bool asks;
        QStringList lines;
    };
    // In order: the fourth turn runs in the chat the third one allowed searches in.
    const Case cases[] = {
        {"a shortcut, allowed", u"Run hello"_s, shortcut, Answer::allowedOnce, true,
         {waiting, u"Running \u201Chello\u201D\u2026"_s, u"Ran \u201Chello\u201D"_s}},
        {"a shortcut, declined", u"Run hello"_s, shortcut, Answer::declined, true,
         {waiting, u"Didn't run \u201Chello\u201D"_s}},
        {"a search, allowed for the chat", u"Tides?"_s, search, Answer::allowedForChat, true,
         {waiting, u"Searching the web\u2026"_s, u"Searched the web for \u201Ctides\u201D"_s}},
        {"a search in a chat that allowed searches", u"Tides?"_s, search, Answer::declined, false,
         {u"Searching the web\u2026"_s, u"Searched the web for \u201Ctides\u201D"_s}},
        {"a page the user typed", u"Read https://example.com/tides"_s,
         AIToolCall{u"p1"_s, u"read_web_page"_s, uR"({"url":"https://example.com/tides"})"_s}, Answer::declined, false,
         {u"Reading example.com\u2026"_s, u"Read example.com"_s}},
        {"a refused call", u"Read it"_s, AIToolCall{u"p2"_s, u"read_web_page"_s, uR"({"url":"not a url"})"_s},
         Answer::declined, false, {u"Reading a page\u2026"_s, u"Couldn't read a page"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = runTurn(c.text, c.call, c.answer);
        // Rows that should not ask carry a declined answer that goes unused. If a card did show,
        // this check would fail and the decline would alter the lines as well.
        EXPECT_EQ(seen.linesWhenAsked.has_value(), c.asks);
        if (seen.linesWhenAsked) {
            EXPECT_EQ(*seen.linesWhenAsked, QStringList{waiting}) << "the line read something else before the OK";
        }
        EXPECT_EQ(seen.lines, c.lines);
    }
}

// A turn that ends while its card waits (Stop, a new chat, a quit) declines the call, which never
// runs: its line ends as the turn did, saying the call did not run, and never goes on asking for
// the user's OK beside a stopped reply.
TEST_F(ToolLineTurnTest, AStoppedTurnsWaitingCallSaysItDidNotRun)
{
    const QString waiting = u"Waiting for your OK\u2026"_s;
    const AIToolCall shortcut{u"r1"_s, u"run_shortcut"_s, uR"({"name":"hello"})"_s};
    struct Case {
        const char* name;
        // Ends the turn while its card waits; runTurn() calls it where an answer would be given.
        std::function<void()> end;
    };
    const Case cases[] = {
        {"Stop", [this] { chat->stopResponding(); }},
        {"a new chat", [this] { chat->newConversation(); }},
        {"a quit", [this] { chat->stopRespondingForQuit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts in a new conversation, clear of the reply that the row before it
        // stopped.
        chat->newConversation();
        // Uses the overload that takes a function, because the other one expects the reply to read
        // "Done.", which a turn ended at its card does not reach.
        const Seen seen = runTurn(u"Run hello"_s, shortcut, c.end);
        ASSERT_TRUE(seen.linesWhenAsked);
        EXPECT_EQ(*seen.linesWhenAsked, QStringList{waiting});
        // There is no "Running" text in between: the line goes straight from waiting to not run.
        EXPECT_EQ(seen.lines, (QStringList{waiting, u"Didn't run \u201Chello\u201D"_s}));
        EXPECT_EQ(seen.status, MessageStatus::cancelled);
        EXPECT_FALSE(chat->pendingApproval());
    }
}

}  // namespace
}  // namespace ChatTest
