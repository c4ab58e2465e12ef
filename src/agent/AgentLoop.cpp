/*
 * Runs one chat turn as a series of requests to the model, executing the tools it calls and
 * feeding the results back until it answers without a call. run() starts the work on a detached
 * task, and runRounds() sends events through a stream that the caller reads. The history grows in
 * a working copy with replies, tool results and system corrections. Text is streamed before a
 * round's outcome is known, so a round that turns out not to be the answer has its text retracted.
 * A round ceiling and two one-time corrections keep the turn from going on forever.
 */
#include "agent/AgentLoop.h"

#include "agent/ToolRegistry.h"

#include "app/ProviderError.h"
#include "providers/AIProvider.h"
#include "support/TextLimits.h"

#include "support/Cancellation.h"
#include "support/Log.h"
#include "support/Task.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Phrases must be lower case, because they are compared with a lowered reply. The array size must
// equal the number of phrases: with a larger size the spare entries are empty views, which every
// reply contains.
constexpr std::array<QStringView, 31> refusalPhrases{
    u"can't look that up", u"cannot look that up", u"can't look this up", u"cannot look this up",
    u"can't look up", u"cannot look up", u"not able to look up", u"can't fetch", u"cannot fetch",
    u"can't extract", u"cannot extract", u"can't parse", u"cannot parse", u"can't check that",
    u"cannot check that", u"can't search", u"cannot search", u"unable to search",
    u"don't have access to real-time", u"do not have access to real-time", u"don't have real-time",
    u"do not have real-time", u"i don't have the ability to look", u"i can't browse", u"i cannot browse",
    u"don't have direct access to external", u"do not have direct access to external", u"can't retrieve",
    u"cannot retrieve", u"blocks automated access", u"blocked from accessing",
};

constexpr std::array<QStringView, 9> offerPhrases{
    u"if you'd like", u"if you would like", u"would you like", u"want me to", u"let me know",
    u"shall i", u"should i add", u"i can add", u"i could add",
};

constexpr std::array<QStringView, 4> claimPhrases{
    u"i've scheduled", u"i have scheduled", u"added to your calendar", u"added it to your calendar",
};

template <size_t N>
bool containsAny(const QString& lowered, const std::array<QStringView, N>& phrases)
{
    return std::any_of(phrases.begin(), phrases.end(), [&lowered](QStringView phrase) { return lowered.contains(phrase); });
}

// Looks at the list of the moment: once the tools have been cleared this is false, which also
// switches off both corrections.
bool offersTool(const QList<AITool>& tools, QStringView name)
{
    return std::any_of(tools.begin(), tools.end(), [name](const AITool& tool) { return tool.name == name; });
}

AIMessage message(AIMessage::Role role, QString content)
{
    AIMessage made;
    made.role = role;
    made.content = std::move(content);
    return made;
}

// Gives a stop the provider's own error type, so the reader of the stream sees one kind of
// cancellation wherever it happened.
void throwIfCancelled(std::stop_token stop)
{
    if (stop.stop_requested())
        throw ProviderError::cancelled();
}

// These corrections go in as system messages after the reply they answer. They name tools
// literally, so a renamed tool must be changed here and in the checks of runRounds().
const QString refusedSearchCorrection =
    u"Correction: you CAN look that up. The search_web tool is available on this request. Call search_web now with a "
    u"query for the user's question. Do not apologize and do not decline again."_s;
const QString claimedActionCorrection =
    u"Correction: you said you scheduled something, but you did not call any tool, so nothing actually happened. If "
    u"the user asked you to schedule an event, call create_calendar_event NOW. If they didn't, restate your reply "
    u"without claiming you did it."_s;
const QString noToolsCorrection =
    u"Correction: the model server running you does not support tools, so none of the abilities described above are "
    u"available in this conversation. You cannot open links, search the web, read the screen, or take any action. If "
    u"the request needs one of those, say you can't and suggest the user paste the content directly. For anything "
    u"current \u2014 scores, news, prices, dates \u2014 do not state a specific answer, because you cannot check it; a "
    u"made-up specific answer is far worse than saying you can't look it up."_s;

}  // namespace

// Without a default case the compiler can warn about a kind that was added but not handled here.
QString rawValue(AgentLoop::Event::Kind kind)
{
    switch (kind) {
    case AgentLoop::Event::Kind::text:
        return u"text"_s;
    case AgentLoop::Event::Kind::retractText:
        return u"retractText"_s;
    case AgentLoop::Event::Kind::toolStarted:
        return u"toolStarted"_s;
    case AgentLoop::Event::Kind::toolFinished:
        return u"toolFinished"_s;
    case AgentLoop::Event::Kind::thinking:
        return u"thinking"_s;
    case AgentLoop::Event::Kind::truncatedByTokenLimit:
        return u"truncatedByTokenLimit"_s;
    }
    return u"text"_s;
}

// Without a registry there is no runner, and each call of an offered tool is answered with an
// error result.
AgentLoop::AgentLoop(std::shared_ptr<AIProvider> provider, ToolRegistry* registry)
    : AgentLoop(std::move(provider), registry ? registry->runner() : nullptr)
{
}

AgentLoop::AgentLoop(std::shared_ptr<AIProvider> provider, std::shared_ptr<ToolRegistry::Runner> tools)
    : m_provider(std::move(provider)), m_tools(std::move(tools))
{
}

// Used in two ways: as the system message that asks for the final answer, and as the result of
// each call made after that request.
QString AgentLoop::ceilingMessage()
{
    return u"You have used all available tool calls for this message. Answer now with what you have. If it is "
           u"incomplete, say what is missing rather than asking to continue."_s;
}

QString AgentLoop::notAvailableMessage(const QString& name)
{
    return u"Error: The "_s + name
           + u" ability is not available in this conversation. Do not call it again; answer with what you have."_s;
}

bool AgentLoop::refusedSearch(const QString& reply)
{
    return containsAny(reply.toLower(), refusalPhrases);
}

bool AgentLoop::claimedAction(const QString& reply)
{
    const QString lowered = reply.toLower();
    if (containsAny(lowered, offerPhrases))
        return false;
    return containsAny(lowered, claimPhrases);
}

// Decides whether a failed send may be caused by the tools in the request: a malformed response,
// or a server error with status 400, 404, 422 or 501. A 500 goes on to the caller. With no tools
// there is nothing to drop, so the retry cannot repeat.
bool AgentLoop::retryWithoutTools(const std::exception_ptr& error, const QList<AITool>& currentTools)
{
    if (currentTools.isEmpty())
        return false;
    try {
        // An exception_ptr cannot be inspected directly; throwing it again is the way to reach its
        // type.
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        if (providerError.kind() == ProviderError::Kind::malformedResponse)
            return true;
        if (providerError.kind() != ProviderError::Kind::serverError)
            return false;
        const int status = providerError.statusCode();
        return status == 400 || status == 404 || status == 422 || status == 501;
    } catch (...) {
        return false;
    }
}

AsyncStream<AgentLoop::Event>::Consumer AgentLoop::run(Arguments arguments)
{
    // The task works on a copy of the loop, whose shared pointers keep the provider and the runner
    // alive even when this object is gone.
    return startOnWorker([loop = *this, arguments = std::move(arguments)](AsyncStream<Event>::Producer& out,
                                                                         std::stop_token stop) mutable {
        loop.runRounds(arguments, out, std::move(stop));
    });
}

AsyncStream<AgentLoop::Event>::Consumer AgentLoop::startOnWorker(
    std::function<void(AsyncStream<Event>::Producer&, std::stop_token)> body)
{
    auto [producer, consumer] = AsyncStream<Event>::make();
    auto out = std::make_shared<AsyncStream<Event>::Producer>(std::move(producer));
    Task::detach([body = std::move(body), out](std::stop_token shutdown) {
        // Joins two reasons to stop, the reader going away and the shutdown, into the one token
        // the body watches. A callback registered after its stop was requested runs at once, so an
        // early stop is not missed.
        std::stop_source stop;
        const std::stop_callback onConsumerGone(out->stopToken(), [&stop] { stop.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&stop] { stop.request_stop(); });
        try {
            // A normal return finishes the stream; an exception becomes the stream's error, so
            // nothing escapes from the detached task.
            body(*out, stop.get_token());
            out->finish();
        } catch (const CancelledError&) {
            out->finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
        } catch (...) {
            out->finishWithError(std::current_exception());
        }
    });
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(consumer);
}

void AgentLoop::runRounds(const Arguments& arguments, AsyncStream<Event>::Producer& out, std::stop_token stop)
{
    // A ceiling of zero or less counts as one, so the first round may use tools.
    const int ceiling = std::max(1, arguments.roundCeiling);
    // Taken from the arguments and kept apart from currentTools, which is cleared during the turn;
    // calls are checked against this set.
    QSet<QString> offeredNames;
    for (const AITool& tool : arguments.tools)
        offeredNames.insert(tool.name);

    QString requestText;
    // A request that is given but empty is still used; only a missing one falls back to all user
    // messages, joined by newlines.
    if (arguments.userRequest) {
        requestText = *arguments.userRequest;
    } else {
        QStringList userTexts;
        for (const AIMessage& message : arguments.messages) {
            if (message.role == AIMessage::Role::user)
                userTexts.append(message.content);
        }
        requestText = userTexts.join(u'\n');
    }
    // One context serves the whole turn and is handed to every tool call, so what is recorded in
    // it carries over between rounds.
    ToolRegistry::TurnContext context(arguments.unattended, arguments.chatID, arguments.memoryAllowed);
    context.recordLinks(requestText);
    // This copy has to be taken before recordHistory(), so that nothing the history adds counts as
    // typed in this request.
    context.typedURLs = context.knownURLs;
    context.recordHistory(arguments.messages);

    QList<AIMessage> working = arguments.messages;
    QList<AITool> currentTools = arguments.tools;
    QSet<QString> calledNames;
    bool refusedSearchCorrected = false;
    bool claimedActionCorrected = false;
    int round = 1;
    // How many times the model has been told to answer without tools. Keyed on that message, not on
    // the round number: a correction round at the ceiling still offers tools, and its calls run.
    int finalAnswerRequests = 0;

    // Each pass sends one request. It ends by returning, by throwing, or by extending the working
    // history and going round again.
    for (;;) {
        QString roundText;
        QList<AIToolCall> roundCalls;
        bool cutOff = false;

        throwIfCancelled(stop);
        std::optional<AIEventStream> stream;
        try {
            stream.emplace(m_provider->send(working, arguments.configuration, currentTools, stop));
        } catch (const CancelledError&) {
            throw ProviderError::cancelled();
        } catch (...) {
            // Only a failure of send() itself can lead to a retry without tools. An error raised
            // later, while the stream is being read, ends the turn.
            const std::exception_ptr error = std::current_exception();
            if (!retryWithoutTools(error, currentTools))
                throw;
            Log::aiProvider().info(u"Endpoint rejected tools; retrying without them");
            working.append(message(AIMessage::Role::system, noToolsCorrection));
            currentTools.clear();
            ++round;
            continue;
        }

        for (;;) {
            throwIfCancelled(stop);
            std::optional<AIStreamEvent> event;
            try {
                event = stream->next(stop);
            } catch (const CancelledError&) {
                throw ProviderError::cancelled();
            }
            if (!event)
                break;
            switch (event->kind()) {
            case AIStreamEvent::Kind::text:
                roundText += event->textPiece();
                // Passed on at once, before it is known whether this round will call a tool;
                // roundText keeps a copy so the exact length can be retracted.
                out.yield(Event::textPiece(event->textPiece()));
                break;
            case AIStreamEvent::Kind::thinking:
                out.yield(Event::thinking());
                break;
            case AIStreamEvent::Kind::toolCalls:
                // Calls may come in several events. They are collected and run only after the
                // stream has ended.
                roundCalls.append(event->calls());
                break;
            case AIStreamEvent::Kind::truncatedByTokenLimit:
                cutOff = true;
                break;
            }
        }

        if (!roundCalls.isEmpty()) {
            // Past the ceiling the model was asked for a final answer without tools. Its calls are
            // answered with the ceiling text and not run; if it still calls tools in the round
            // after that, the turn ends with what it wrote.
            const bool pastCeiling = finalAnswerRequests > 0;
            // With a ceiling of 1: the calls of round 1 run and the count becomes 1; calls in
            // round 2 get the ceiling text and it becomes 2; calls in round 3 end the turn here.
            if (finalAnswerRequests > 1) {
                Log::aiProvider().info(u"Agent loop ended a turn that kept calling tools after its final-answer request");
                if (roundText.isEmpty())
                    throw ProviderError::emptyResponse();
                if (cutOff)
                    out.yield(Event::truncatedByTokenLimit());
                return;
            }
            AIMessage assistant = message(AIMessage::Role::assistant, roundText);
            assistant.toolCalls = roundCalls;
            // The message with the calls has to stand before their results, since chat APIs match
            // each result to an earlier call. Its text stays in the history although the reader is
            // told to retract it.
            working.append(assistant);
            if (!roundText.isEmpty())
                out.yield(Event::retract(TextLimits::characterCount(roundText)));
            for (const AIToolCall& call : roundCalls) {
                throwIfCancelled(stop);
                AIMessage toolMessage = message(AIMessage::Role::tool, QString());
                toolMessage.toolCallID = call.id;
                toolMessage.toolName = call.name;
                if (pastCeiling) {
                    toolMessage.content = ceilingMessage();
                } else if (offeredNames.contains(call.name)) {
                    // The start goes out once the registry has checked the call, so that it can
                    // say whether the call waits for the user's approval; a call that ended before
                    // its checks (stopped, or no runner) gets its start with its finish.
                    bool started = false;
                    // The exchange lets only the first use through, so the start(false) after
                    // execute() adds an event only when the runner never reported one.
                    const auto start = [&out, &call, &started](bool waitsForApproval) {
                        if (!std::exchange(started, true))
                            out.yield(Event::toolStarted(call, waitsForApproval));
                    };
                    const AIToolResult result =
                        m_tools ? m_tools->execute(call, &context, stop, start)
                                : AIToolResult{call.id, call.name, u"Error: That didn't work."_s, true};
                    start(false);
                    out.yield(Event::toolFinished(call, result));
                    toolMessage.content = result.content;
                    // The id and name reported by the result replace those copied from the call.
                    toolMessage.toolCallID = result.callID;
                    toolMessage.toolName = result.name;
                    // Records that the tool was handed a call, even if it failed. This is enough
                    // to suppress the claimed-action correction.
                    calledNames.insert(call.name);
                } else {
                    // No event goes out for a tool that was not offered; only the model is told.
                    toolMessage.content = notAvailableMessage(call.name);
                }
                working.append(toolMessage);
            }
            // With a ceiling of 3, the calls of round 3 still run and the final answer is
            // requested afterwards. The comparison is not for equality because retries and
            // corrections also count as rounds and can carry the number past the ceiling.
            if (round >= ceiling) {
                Log::aiProvider().info(u"Agent loop hit its round ceiling; requesting a final answer");
                working.append(message(AIMessage::Role::system, ceilingMessage()));
                currentTools.clear();
                ++finalAnswerRequests;
            }
            ++round;
            continue;
        }

        // A round without calls: one of the corrections, or the end of the turn.
        if (!refusedSearchCorrected && offersTool(currentTools, u"search_web") && refusedSearch(roundText)) {
            Log::aiProvider().info(u"Reply refused a search it could have made; retrying with a correction");
            out.yield(Event::retract(TextLimits::characterCount(roundText)));
            // The retracted reply stays in the history so that the correction has something to
            // refer to.
            working.append(message(AIMessage::Role::assistant, roundText));
            working.append(message(AIMessage::Role::system, refusedSearchCorrection));
            // Once per turn: a second refusal is accepted as the answer, which keeps this from
            // looping.
            refusedSearchCorrected = true;
            ++round;
            continue;
        }
        // Applies only when the calendar tool is still offered and has not been called in this
        // turn; after a call the claim may be true.
        if (!claimedActionCorrected && !calledNames.contains(u"create_calendar_event"_s)
            && offersTool(currentTools, u"create_calendar_event") && claimedAction(roundText)) {
            Log::aiProvider().info(u"Reply claimed an action no tool performed; retrying with a correction");
            out.yield(Event::retract(TextLimits::characterCount(roundText)));
            working.append(message(AIMessage::Role::assistant, roundText));
            working.append(message(AIMessage::Role::system, claimedActionCorrection));
            claimedActionCorrected = true;
            ++round;
            continue;
        }
        if (roundText.isEmpty())
            throw ProviderError::emptyResponse();
        // Reported only for the reply that ends the turn; a cut-off round that led to tool calls
        // or a correction goes unmentioned.
        if (cutOff)
            out.yield(Event::truncatedByTokenLimit());
        return;
    }
}
