/*
 * Takes one turn from its request to its last event, on the worker. The model choices are written
 * into the turn before route reads it, the prepared request then decides between the agent loop
 * and a plain stream, and each path reports to the same sink. A stop is checked between the steps,
 * and failures leave as exceptions.
 */
#include "chat/ChatTurnRouting.h"

#include "agent/AgentReplyRelay.h"
#include "support/Cancellation.h"

namespace ChatTurnRouting {

void run(AIRequestRouter& router, std::shared_ptr<ToolRegistry::Runner> tools, Request request,
         const EventSource& source, const Sink& sink, std::stop_token stop)
{
    TurnRequest& turn = request.turn;
    const AIRequestRouter::RoutingSettings& settings = request.settings;
    if (!turn.carrying.empty())
        router.waitForLocalModel(stop);
    throwIfStopRequested(stop);
    // One question to the server before the others: a computer that is asleep or gone ends the
    // turn at once, and the answer serves the turn's later questions.
    router.askServerFirst(settings, stop);
    turn.visionModel = router.visionModelForTurn(turn.history, settings, stop);
    // A vision model settles the choice, so a tools model is looked for only without one. Tools
    // count as offered only when there is a runner and the router selects at least one tool.
    if (!turn.visionModel) {
        const bool toolsOffered = tools && !router.selectTools(true, turn.memoryEligible).isEmpty();
        turn.toolsModel = router.toolsModelForTurn(turn.history, toolsOffered, settings, stop);
    }
    throwIfStopRequested(stop);
    PreparedRequest prepared = router.route(turn, settings, stop);
    // Set before the provider is resolved and the stream opened, since both take this
    // configuration; ChatTurn::recordedChatEntry later finds the turn's entry by this token.
    prepared.configuration.ledgerTurn = request.token;
    throwIfStopRequested(stop);
    std::shared_ptr<AIProvider> provider = router.resolveProvider(prepared.configuration, request.token, stop);

    if (source) {
        auto events = source(prepared);
        sink.streamingBegins();
        while (std::optional<AgentLoop::Event> event = events.next(stop))
            sink.event(std::move(*event));
    } else if (tools && !prepared.tools.isEmpty()) {
        // A runner alone is not enough: when the prepared request has no tools, the turn streams a
        // plain reply.
        AgentLoop::Arguments arguments{prepared.messages, prepared.configuration, prepared.tools, 5, false,
                                       request.userText, request.chatID, prepared.memoryAllowed};
        auto events =
            streamAgentReply(router, std::move(provider), std::move(tools), std::move(arguments), request.token, settings);
        sink.streamingBegins();
        while (std::optional<AgentLoop::Event> event = events.next(stop))
            sink.event(std::move(*event));
    } else {
        auto events =
            router.streamReply(std::move(provider), prepared.messages, prepared.configuration, request.token, settings);
        sink.streamingBegins();
        // A plain stream's events become agent events here, so the sink handles one type: thinking
        // stays thinking, and any other kind is passed on as text.
        while (std::optional<ReplyEvent> event = events.next(stop)) {
            sink.event(event->kind == ReplyEvent::Kind::thinking ? AgentLoop::Event::thinking()
                                                                 : AgentLoop::Event::textPiece(event->text));
        }
    }
}

}  // namespace ChatTurnRouting
