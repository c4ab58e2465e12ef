/*
 * Checks the agent loop from both ends: the events it delivers and the requests it sends to the
 * model. Where the request body or HTTP status matters, a fake server answers the real
 * OpenAI-compatible provider; elsewhere an in-process provider plays back events. A typical test
 * queues the replies, drains the loop's stream and compares the event kinds in order. Text is
 * streamed before the loop knows how a round ends, so a round that turns into a tool call or a
 * correction shows up as text followed by a retraction. The stop test reads the stream itself,
 * since it has to act midway.
 */
#include "AbilityFixture.h"

#include "agent/AgentLoop.h"
#include "app/ProviderError.h"
#include "network/AppNetwork.h"
#include "network/NetworkLedger.h"
#include "providers/OpenAICompatibleProvider.h"
#include "support/FakeModelServer.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;
using Event = AgentLoop::Event;
using Kind = AgentLoop::Event::Kind;
using AgentTest::drain;
using AgentTest::LoopRun;

namespace {

std::shared_ptr<EgressSession> testSession()
{
    // Made once and not deleted, so the sessions of all tests share one ledger that outlives them.
    static auto* ledger = new NetworkLedger;
    EgressSession::Options options;
    options.ledger = ledger;
    return AppNetwork::makeSession(EgressFeature::aiModel, {}, options);
}

std::string callFragment(const std::string& id, const std::string& name, const std::string& arguments)
{
    // The index is fixed at 0 because callReply puts a single call in each reply.
    return FakeModelServer::openAIToolFragment(0, id, name, arguments);
}

// The finish reason decides how the round ends: "stop" is a normal end, while "length" makes the
// loop report an answer cut by the token limit.
Reply textReply(const std::string& text, const std::string& finish = "stop")
{
    return Reply::sse({FakeModelServer::openAIText(text), FakeModelServer::openAIFinish(finish), "[DONE]"});
}

Reply callReply(const std::string& text, const std::string& name, const std::string& arguments)
{
    std::vector<std::string> chunks;
    // Empty text sends no text chunk at all, so the loop has nothing to show and later nothing to
    // retract.
    if (!text.empty())
        chunks.push_back(FakeModelServer::openAIText(text));
    // The call's id comes from the tool name, so "remember" gets "call_remember"; tests look for
    // that id in the tool's answer.
    chunks.push_back(callFragment("call_" + name, name, arguments));
    chunks.push_back(FakeModelServer::openAIFinish("tool_calls"));
    chunks.push_back("[DONE]");
    return Reply::sse(chunks);
}

// A provider that answers every request with the same events.
class ScriptedProvider final : public AIProvider {
public:
    explicit ScriptedProvider(QList<AIStreamEvent> events) : m_events(std::move(events)) {}
    AIEventStream send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token) override
    {
        // All events are queued and the stream is closed before it is handed back, so no thread is
        // needed and the reader finds the end right after the last event.
        auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
        for (const AIStreamEvent& event : m_events)
            producer.yield(event);
        producer.finish();
        return std::move(consumer);
    }

private:
    QList<AIStreamEvent> m_events;
};

// A provider that answers each request with the next scripted reply (the last one again once they
// run out) and records the tools each request offered.
class SequenceProvider final : public AIProvider {
public:
    explicit SequenceProvider(QList<QList<AIStreamEvent>> replies) : m_replies(std::move(replies)) {}
    AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration&, const QList<AITool>& tools,
                       std::stop_token) override
    {
        // Requests come from the loop's worker while the test may read the records from its own
        // thread, so send and both getters take the lock.
        const std::lock_guard lock(m_mutex);
        QStringList names;
        for (const AITool& tool : tools)
            names.append(tool.name);
        // Recorded before the reply is picked, because the length of this list is the number of
        // the current request.
        m_offered.append(names);
        m_lastMessages = messages;
        auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
        // With two replies, request 1 gives min(1, 2) - 1 = 0 and request 3 gives min(3, 2) - 1 =
        // 1, the last reply again. With no replies the index is -1, for which value() returns an
        // empty list, so the stream ends without events.
        for (const AIStreamEvent& event : m_replies.value(std::min(m_offered.size(), m_replies.size()) - 1))
            producer.yield(event);
        producer.finish();
        return std::move(consumer);
    }
    QList<QStringList> offered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offered;
    }
    QList<AIMessage> lastMessages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lastMessages;
    }

private:
    mutable std::mutex m_mutex;
    QList<QList<AIStreamEvent>> m_replies;
    QList<QStringList> m_offered;
    QList<AIMessage> m_lastMessages;
};

// Uses the same id rule as callReply, so a call to "forget" has the id "call_forget".
QList<AIStreamEvent> calling(const QString& name, const QString& arguments)
{
    return {AIStreamEvent::toolCalls({AIToolCall{u"call_"_s + name, name, arguments}})};
}

class AgentLoopTest : public AgentTest::AbilityFixture {
protected:
    void SetUp() override
    {
        AbilityFixture::SetUp();
        // Started before any test calls arguments(), which reads the server's address. Replies can
        // still be queued afterwards.
        server.start();
        provider = std::make_shared<OpenAICompatibleProvider>(testSession());
    }

    // Builds a one-message turn that offers the named tools. The default ceiling of 5 is more than
    // the short scripts here use up; tests of the ceiling pass 1.
    AgentLoop::Arguments arguments(const QStringList& tools, int ceiling = 5)
    {
        AgentLoop::Arguments a;
        AIMessage user;
        user.content = u"What's new?"_s;
        a.messages = {user};
        a.configuration.baseURLString = server.baseURL();
        a.configuration.model = u"local-model"_s;
        a.configuration.preferStreaming = true;
        // Each name has to be one the registry knows, since the lookup result is dereferenced
        // unchecked.
        for (const QString& name : tools)
            a.tools.append(*ToolRegistry::toolNamed(name));
        a.roundCeiling = ceiling;
        a.chatID = u"chat-1"_s;
        a.memoryAllowed = true;
        return a;
    }

    QJsonObject requestBody(size_t index) const
    {
        const auto requests = server.requests("/v1/chat/completions");
        // A request that was not made gives an empty object, in which a check that a key is absent
        // also passes. Check the number of requests as well when testing for absence.
        if (index >= requests.size())
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(requests[index].body)).object();
    }

    FakeModelServer server;
    std::shared_ptr<OpenAICompatibleProvider> provider;
};

TEST_F(AgentLoopTest, ToolRoundThenFinalAnswer)
{
    server.script(Endpoint::chatCompletions, callReply("Let me check.", "remember", R"({"fact":"Likes tea."})"));
    server.script(Endpoint::chatCompletions, textReply("Noted."));
    AgentLoop loop(provider, registry.get());
    const LoopRun outcome = drain(loop.run(arguments({u"remember"_s})));

    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    // The first text is withdrawn once the round turns out to contain a call; the text of the
    // second round stays as the answer.
    EXPECT_EQ(outcome.kinds(), (QList<Kind>{Kind::text, Kind::retractText, Kind::toolStarted, Kind::toolFinished, Kind::text}));
    // "Let me check." has 13 characters, so the whole piece is taken back.
    EXPECT_EQ(outcome.events[1].retractCount, 13);
    EXPECT_EQ(outcome.events[3].result, (AIToolResult{u"call_remember"_s, u"remember"_s, u"Saved: Likes tea."_s, false}));
    EXPECT_EQ(outcome.events[4].text, u"Noted."_s);
    EXPECT_EQ(memory->facts().size(), 1);

    // The second request carries the first round's text and call, then the tool's answer.
    const QJsonArray messages = requestBody(1).value(u"messages"_s).toArray();
    // The user's message, the assistant's call and the tool's answer make at least three; this
    // also keeps the index size - 2 below in range.
    ASSERT_GE(messages.size(), 3);
    const QJsonObject assistant = messages[messages.size() - 2].toObject();
    EXPECT_EQ(assistant.value(u"role"_s).toString(), u"assistant"_s);
    EXPECT_EQ(assistant.value(u"content"_s).toString(), u"Let me check."_s);
    EXPECT_EQ(assistant.value(u"tool_calls"_s).toArray().size(), 1);
    const QJsonObject tool = messages.last().toObject();
    EXPECT_EQ(tool.value(u"role"_s).toString(), u"tool"_s);
    EXPECT_EQ(tool.value(u"tool_call_id"_s).toString(), u"call_remember"_s);
    EXPECT_EQ(tool.value(u"content"_s).toString(), u"Saved: Likes tea."_s);
    // One round is well under the ceiling of 5, so the tools are still offered.
    EXPECT_TRUE(requestBody(1).contains(u"tools"_s));
}

// The model calls a tool that was not in the turn's list. The call gets no start or finish event,
// but the model still receives an answer under the call's id, and the next round produces the
// text.
TEST_F(AgentLoopTest, CallsToToolsNotOfferedAreAnsweredWithoutRunning)
{
    server.script(Endpoint::chatCompletions, callReply("", "run_shortcut", R"({"name":"x"})"));
    server.script(Endpoint::chatCompletions, textReply("Sorry."));
    AgentLoop loop(provider, registry.get());
    const LoopRun outcome = drain(loop.run(arguments({u"remember"_s})));
    EXPECT_EQ(outcome.kinds(), QList<Kind>{Kind::text});
    const QJsonObject tool = requestBody(1).value(u"messages"_s).toArray().last().toObject();
    EXPECT_EQ(tool.value(u"content"_s).toString(), AgentLoop::notAvailableMessage(u"run_shortcut"_s));
    EXPECT_EQ(tool.value(u"tool_call_id"_s).toString(), u"call_run_shortcut"_s);
}

TEST_F(AgentLoopTest, CeilingAsksForAFinalAnswerAndAModelThatKeepsCallingEndsTheTurn)
{
    // The same reply three times plays a model that goes on calling tools even when none are
    // offered.
    for (int i = 0; i < 3; ++i)
        server.script(Endpoint::chatCompletions, callReply("Still looking.", "forget", R"({"about":"x"})"));
    AgentLoop loop(provider, registry.get());
    const LoopRun outcome = drain(loop.run(arguments({u"forget"_s}, 1)));

    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 3);
    // Round 1 runs its call; round 2 (no tools) has its call answered with the ceiling text; round 3
    // still calls tools, so the turn ends with its text.
    EXPECT_EQ(outcome.kinds(), (QList<Kind>{Kind::text, Kind::retractText, Kind::toolStarted, Kind::toolFinished, Kind::text,
                                        Kind::retractText, Kind::text}));
    EXPECT_TRUE(requestBody(0).contains(u"tools"_s));
    EXPECT_FALSE(requestBody(1).contains(u"tools"_s));
    EXPECT_FALSE(requestBody(2).contains(u"tools"_s));
    const QJsonArray second = requestBody(1).value(u"messages"_s).toArray();
    EXPECT_EQ(second.last().toObject().value(u"content"_s).toString(), AgentLoop::ceilingMessage());
    const QJsonArray third = requestBody(2).value(u"messages"_s).toArray();
    // Here the ceiling text is one place before the end, with the role "tool": it is the answer to
    // round 2's call, which was not run.
    EXPECT_EQ(third[third.size() - 2].toObject().value(u"content"_s).toString(), AgentLoop::ceilingMessage());
    EXPECT_EQ(third[third.size() - 2].toObject().value(u"role"_s).toString(), u"tool"_s);
}

TEST_F(AgentLoopTest, ServersThatRejectToolsGetOneRetryWithoutThem)
{
    // The first four statuses lead to a second request without tools; 500 is the counterexample,
    // where the error goes straight to the reader.
    for (const int status : {400, 404, 422, 501, 500}) {
        SCOPED_TRACE(status);
        // A new server for each status starts with an empty queue and a request count of zero. Its
        // address replaces the shared server's in the arguments below.
        FakeModelServer local;
        local.script(Endpoint::chatCompletions, Reply::whole(status, R"({"error":{"message":"no tools"}})"));
        local.script(Endpoint::chatCompletions, textReply("Plain answer."));
        local.start();
        AgentLoop::Arguments a = arguments({u"search_web"_s});
        a.configuration.baseURLString = local.baseURL();
        const LoopRun outcome = drain(AgentLoop(provider, registry.get()).run(a));
        if (status == 500) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(*outcome.error, ProviderError::serverError(500));
            // The queued plain answer stays unused, which shows that no retry was made.
            EXPECT_EQ(local.received(Endpoint::chatCompletions), 1);
            continue;
        }
        ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
        // The rejected request leaves no trace in the events; the reader sees just the plain
        // answer.
        EXPECT_EQ(outcome.kinds(), QList<Kind>{Kind::text});
        const auto requests = local.requests("/v1/chat/completions");
        ASSERT_EQ(requests.size(), 2u);
        const QJsonObject retry = QJsonDocument::fromJson(QByteArray::fromStdString(requests[1].body)).object();
        EXPECT_FALSE(retry.contains(u"tools"_s));
        // The retry ends with a system message, so the model is told why it has no tools.
        const QJsonObject correction = retry.value(u"messages"_s).toArray().last().toObject();
        EXPECT_EQ(correction.value(u"role"_s).toString(), u"system"_s);
        EXPECT_TRUE(correction.value(u"content"_s).toString().startsWith(
            u"Correction: the model server running you does not support tools"_s));
    }
}

TEST_F(AgentLoopTest, RefusedSearchIsCorrectedOnce)
{
    // The refusal is queued twice: the first is retracted and corrected, and the second is left
    // standing as the answer, so correction cannot go round in a loop.
    server.script(Endpoint::chatCompletions, textReply("Sorry, I can't look that up right now."));
    server.script(Endpoint::chatCompletions, textReply("Sorry, I can't look that up right now."));
    const LoopRun outcome = drain(AgentLoop(provider, registry.get()).run(arguments({u"search_web"_s})));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.kinds(), (QList<Kind>{Kind::text, Kind::retractText, Kind::text}));
    // The refusal has 38 characters, all of them retracted.
    EXPECT_EQ(outcome.events[1].retractCount, 38);
    const QJsonArray messages = requestBody(1).value(u"messages"_s).toArray();
    // The refusal is taken back from the reader but stays in the model's history, with the
    // correction right after it.
    EXPECT_EQ(messages[messages.size() - 2].toObject().value(u"role"_s).toString(), u"assistant"_s);
    EXPECT_TRUE(messages.last().toObject().value(u"content"_s).toString().startsWith(u"Correction: you CAN look that up."_s));
}

TEST_F(AgentLoopTest, TruncatedFinalAnswerEndsWithTheMarkAndAnEmptyOneFails)
{
    server.script(Endpoint::chatCompletions, textReply("Part of it", "length"));
    const LoopRun cut = drain(AgentLoop(provider, registry.get()).run(arguments({u"remember"_s})));
    // The mark comes after the text that was cut, and the turn ends without an error.
    EXPECT_EQ(cut.kinds(), (QList<Kind>{Kind::text, Kind::truncatedByTokenLimit}));

    // Only thinking, then the end: the thinking shows, then the turn fails as empty.
    auto thinker = std::make_shared<ScriptedProvider>(QList<AIStreamEvent>{AIStreamEvent::thinking()});
    const LoopRun empty = drain(AgentLoop(thinker, registry.get()).run(arguments({u"remember"_s})));
    EXPECT_EQ(empty.kinds(), QList<Kind>{Kind::thinking});
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(*empty.error, ProviderError::emptyResponse());

    // A final round cut off without text fails as empty too.
    auto cutEmpty = std::make_shared<ScriptedProvider>(QList<AIStreamEvent>{AIStreamEvent::truncatedByTokenLimit()});
    const LoopRun cutOff = drain(AgentLoop(cutEmpty, registry.get()).run(arguments({u"remember"_s})));
    // Without any text the token-limit mark is not passed on; the reader gets the error alone.
    EXPECT_TRUE(cutOff.kinds().isEmpty());
    ASSERT_TRUE(cutOff.error);
    EXPECT_EQ(*cutOff.error, ProviderError::emptyResponse());
}

TEST_F(AgentLoopTest, StopDuringAnApprovalEndsTheTurnAsCancelled)
{
    // Keeping the reply unresolved holds the loop in its approval wait, and the kept copy later
    // shows whether the waiter has left.
    std::optional<MainThread::Reply<ToolRegistry::ApprovalAnswer>> held;
    registry->setApprovalHandler([&held](const AIToolCall&, const AITool&, const ToolRegistry::PlannedCall&, MainThread::Reply<ToolRegistry::ApprovalAnswer> reply) {
        held = reply;
    });
    server.script(Endpoint::chatCompletions, callReply("", "read_web_page", R"({"url":"https://example.com/x"})"));
    // The AgentLoop is a temporary that is gone after this statement, so the stream has to go on
    // working without it.
    auto stream = AgentLoop(provider, registry.get()).run(arguments({u"read_web_page"_s}));
    std::optional<ProviderError> error;
    QList<Kind> kinds;
    std::stop_source stop;
    std::atomic<bool> done = false;
    // drain would block the test until the stream ends, so a separate thread reads while the test
    // waits for the approval and then stops it.
    std::thread reader([&] {
        try {
            while (auto event = stream.next(stop.get_token()))
                kinds.append(event->kind);
        } catch (const ProviderError& e) {
            // Either exception may end a stopped read; both are caught so that the thread reaches
            // `done` and can be joined.
            error = e;
        } catch (const CancelledError&) {
        }
        done = true;
    });
    // Processing events here lets the approval request reach its handler. Stopping earlier could
    // end the turn before it waits for approval.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return held.has_value(); }));
    stop.request_stop();  // the user's Stop: the reader stops listening
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return done.load(); }));
    reader.join();
    // The loop's worker leaves the approval wait at once and makes no further request.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return held->waiterGone().stop_requested(); }));
    EXPECT_EQ(server.received(Endpoint::chatCompletions), 1);
    EXPECT_TRUE(web->reads.isEmpty());
}

TEST_F(AgentLoopTest, CallsAfterACorrectionAtTheCeilingStillRun)
{
    // Ceiling 1: round 1 refuses a search and is corrected; round 2 still offers the tools, so its
    // call runs; only then is a final answer asked for without tools.
    auto model = std::make_shared<SequenceProvider>(QList<QList<AIStreamEvent>>{
        {AIStreamEvent::text(u"I can't search for that."_s)},
        calling(u"forget"_s, uR"({"about":"tea"})"_s),
        {AIStreamEvent::text(u"Done."_s)}});
    const LoopRun outcome =
        drain(AgentLoop(model, registry.get()).run(arguments({u"search_web"_s, u"forget"_s}, 1)));
    ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
    EXPECT_EQ(outcome.kinds(), (QList<Kind>{Kind::text, Kind::retractText, Kind::toolStarted, Kind::toolFinished,
                                        Kind::text}));
    // No facts were stored, so the call runs but finds nothing. Its finish event proves it was not
    // answered with the ceiling text.
    EXPECT_EQ(outcome.events[3].result.content, u"Nothing stored matched that, so there was nothing to forget."_s);
    const QStringList both{u"search_web"_s, u"forget"_s};
    // The correction doesn't use up the ceiling of 1: requests 1 and 2 offer both tools, and
    // request 3 offers none.
    EXPECT_EQ(model->offered(), (QList<QStringList>{both, both, {}}));
    EXPECT_EQ(model->lastMessages().last().content, AgentLoop::ceilingMessage());
}

TEST_F(AgentLoopTest, ClaimedActionIsCorrectedOnceAndNotAfterTheCalendarRan)
{
    settings.setDesktopActionsEnabled(true);
    answerApprovals(ToolRegistry::ApprovalAnswer::allowedOnce);
    // The wording claims a finished action, which the loop accepts only if the calendar tool ran
    // in the turn.
    const QList<AIStreamEvent> claim{AIStreamEvent::text(u"I've scheduled it."_s)};
    struct Case {
        const char* what;
        QList<QList<AIStreamEvent>> replies;
        QList<Kind> kinds;
        qsizetype requests;
    };
    const std::vector<Case> cases{
        {"claimed without a call: corrected once, then the claim stands", {claim, claim},
         {Kind::text, Kind::retractText, Kind::text}, 2},
        {"claimed after the calendar ran: no correction",
         {calling(u"create_calendar_event"_s, uR"({"title":"Dentist","minutes_from_now":60})"_s), claim},
         {Kind::toolStarted, Kind::toolFinished, Kind::text}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = std::make_shared<SequenceProvider>(c.replies);
        const LoopRun outcome = drain(AgentLoop(model, registry.get()).run(arguments({u"create_calendar_event"_s})));
        ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
        EXPECT_EQ(outcome.kinds(), c.kinds);
        // Both cases take two requests for different reasons: the first spends one on the
        // correction, the second on the tool round.
        EXPECT_EQ(model->offered().size(), c.requests);
        EXPECT_EQ(outcome.events.last().text, u"I've scheduled it."_s);
    }
    // The desktop is shared by both cases. The bare claim adds no event and the real call adds
    // one, so the total is 1.
    ASSERT_EQ(desktop->events.size(), 1u);
}

// Every call that runs has one start and then one finish; the start says whether the call waits
// for the user's OK, as the registry's checks decided.
TEST_F(AgentLoopTest, AToolsStartSaysWhetherItWaitsForTheUsersOk)
{
    settings.setDesktopActionsEnabled(true);
    answerApprovals(ToolRegistry::ApprovalAnswer::allowedOnce);
    const QString nobodyHere = u"Error: This action needs the user's approval and nobody is here to give it. Do not "
                               u"retry; finish with what you have."_s;
    // `waits` is the flag expected on the start event. It is true just for the link that can
    // really be asked about; the refused address, the unattended turn and the absent runner fail
    // without asking.
    struct Case {
        const char* name;
        QString tool;
        QString arguments;
        bool unattended;
        bool withRunner;
        bool waits;
        QString result;
    };
    const std::vector<Case> cases{
        {"a link to open", u"open_link"_s, uR"({"url":"https://example.com"})"_s, false, true, true,
         u"Opened https://example.com"_s},
        {"a note, which needs no approval", u"remember"_s, uR"({"fact":"Likes tea."})"_s, false, true, false,
         u"Saved: Likes tea."_s},
        {"a refused call", u"read_web_page"_s, uR"({"url":"not a url"})"_s, false, true, false,
         u"Error: That address is not one that can be read."_s},
        {"an unattended turn", u"open_link"_s, uR"({"url":"https://example.com"})"_s, true, true, false, nobodyHere},
        {"no runner", u"open_link"_s, uR"({"url":"https://example.com"})"_s, false, false, false,
         u"Error: That didn't work."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<SequenceProvider>(
            QList<QList<AIStreamEvent>>{calling(c.tool, c.arguments), {AIStreamEvent::text(u"Done."_s)}});
        AgentLoop::Arguments a = arguments({c.tool});
        a.unattended = c.unattended;
        // An empty runner pointer stands for a loop that cannot run tools. The call still gets its
        // start and finish, with a general error as the result.
        AgentLoop loop = c.withRunner ? AgentLoop(model, registry.get())
                                      : AgentLoop(model, std::shared_ptr<ToolRegistry::Runner>());
        const LoopRun outcome = drain(loop.run(a));
        ASSERT_FALSE(outcome.error) << outcome.error->message().toStdString();
        // Rebuilds the call that calling() scripted, id included, because the events are compared
        // whole.
        const AIToolCall call{u"call_"_s + c.tool, c.tool, c.arguments};
        EXPECT_EQ(outcome.events, (QList<Event>{Event::toolStarted(call, c.waits),
                                                Event::toolFinished(call, AIToolResult{call.id, c.tool, c.result,
                                                                                       c.result.startsWith(u"Error:"_s)}),
                                                Event::textPiece(u"Done."_s)}));
    }
    // Three cases call open_link, but just the attended one with a runner reaches the desktop.
    EXPECT_EQ(desktop->opened, QStringList{u"https://example.com"_s});
}

// These checks are static functions that need no registry or server, so this test does without the
// fixture.
TEST(AgentLoopCorrections, PhraseTables)
{
    // Letter case is ignored, but the apostrophe has to be the plain one: the same words with
    // U+2019 don't count as a refusal.
    const std::vector<std::pair<QString, bool>> refusals{
        {u"Sorry, I can't look that up right now."_s, true},
        {u"I CAN'T BROWSE the web."_s, true},
        {u"I can\u2019t browse the web."_s, false},
        {u"I'm unable to search for that."_s, true},
        {u"Here is the answer."_s, false},
    };
    for (const auto& [reply, expected] : refusals)
        EXPECT_EQ(AgentLoop::refusedSearch(reply), expected) << reply.toStdString();

    const std::vector<std::pair<QString, bool>> claims{
        {u"I've scheduled the dentist for Tuesday."_s, true},
        {u"It has been ADDED TO YOUR CALENDAR."_s, true},
        {u"Would you like me to schedule it? I've scheduled nothing yet."_s, false},
        {u"I can add it if you want."_s, false},
        {u"Tuesday works."_s, false},
    };
    for (const auto& [reply, expected] : claims)
        EXPECT_EQ(AgentLoop::claimedAction(reply), expected) << reply.toStdString();

    const QList<AITool> tools{*ToolRegistry::toolNamed(u"search_web"_s)};
    // Wraps the error in an exception_ptr, the form in which retryWithoutTools takes a failure.
    const auto retried = [&tools](const ProviderError& error, const QList<AITool>& offered) {
        return AgentLoop::retryWithoutTools(std::make_exception_ptr(error), offered);
    };
    EXPECT_TRUE(retried(ProviderError::serverError(422), tools));
    EXPECT_TRUE(retried(ProviderError::malformedResponse(), tools));
    EXPECT_FALSE(retried(ProviderError::serverError(500), tools));
    EXPECT_FALSE(retried(ProviderError::rateLimited(), tools));
    // Status 404 leads to a retry when tools were offered; with an empty list there is nothing to
    // leave out, so the same request is not repeated.
    EXPECT_FALSE(retried(ProviderError::serverError(404), {}));
    // An exception that is not a ProviderError says nothing about tool support, so it gives no
    // retry.
    EXPECT_FALSE(AgentLoop::retryWithoutTools(std::make_exception_ptr(std::runtime_error("x")), tools));
}

}  // namespace
