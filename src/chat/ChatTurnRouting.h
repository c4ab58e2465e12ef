#pragma once

#include "agent/AgentLoop.h"
#include "agent/ToolRegistry.h"
#include "providers/AIRequestRouter.h"
#include "providers/PreparedRequest.h"
#include "providers/TurnRequest.h"
#include "support/AsyncStream.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// The worker side of a chat turn: waits for the model on this computer when the turn carries the
// user's private data, moves an image or tools turn to a model that can take it, routes and
// prepares the request, picks the provider and streams the reply, handing each event back through
// a sink. Runs on the turn's worker and touches no state of the chat session.
namespace ChatTurnRouting {

struct Request {
    TurnRequest turn;
    // The settings routing reads, taken on the main thread when the turn started: the worker never
    // reads the settings store.
    AIRequestRouter::RoutingSettings settings;
    std::optional<QString> userText;  // the words the user sent, for the agent loop
    std::optional<QString> chatID;    // "chat:" and the conversation's identifier
    QUuid token;                      // the turn's token, stamped on the proof-ledger entries
};

// Where the events go, called on the worker: `streamingBegins` once the reply's stream is open,
// then `event` for each event in order.
struct Sink {
    std::function<void()> streamingBegins;
    std::function<void(AgentLoop::Event)> event;
};

// Test seam: the events of every turn come from here, given the prepared request.
using EventSource = std::function<AsyncStream<AgentLoop::Event>::Consumer(const PreparedRequest&)>;

// Routes and streams one turn. Without a source, a turn that offers tools (the registry's runner,
// taken on the main thread, and tools in the prepared request) runs through the agent loop, any
// other streams a plain reply. Throws the routing or stream failure, or a cancellation once `stop`
// fires.
void run(AIRequestRouter& router, std::shared_ptr<ToolRegistry::Runner> tools, Request request,
         const EventSource& source, const Sink& sink, std::stop_token stop);

}  // namespace ChatTurnRouting
