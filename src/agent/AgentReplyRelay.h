#pragma once

#include "agent/AgentLoop.h"
#include "providers/AIRequestRouter.h"

#include "support/AsyncStream.h"

#include <QtCore/QUuid>

class AIProvider;
class ToolRegistry;

// Relays an agent-loop turn to the chat session: every event of the loop passes unchanged. When
// the private cloud refuses its proof or is busy, the error's sentence and a blank line start the
// reply, and a second loop over the model on this computer answers with the same messages, tools
// and turn arguments (the router records where that attempt went under `turn`). The fallback is
// made from `settings`, taken on the main thread before the turn's worker started; without them,
// from the settings as they are when this is called (on the main thread).
AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, AIProvider& provider,
                                                         ToolRegistry* registry, AgentLoop::Arguments arguments,
                                                         const QUuid& turn);
AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, AIProvider& provider,
                                                         ToolRegistry* registry, AgentLoop::Arguments arguments,
                                                         const QUuid& turn,
                                                         const AIRequestRouter::RoutingSettings& settings);
