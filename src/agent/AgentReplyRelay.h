#pragma once

#include "agent/AgentLoop.h"
#include "agent/ToolRegistry.h"
#include "providers/AIRequestRouter.h"

#include "support/AsyncStream.h"

#include <QtCore/QUuid>

#include <memory>

class AIProvider;

// Relays an agent-loop turn to the chat session: every event of the loop passes unchanged. When
// the private cloud refuses its proof or is busy, the error's sentence and a blank line start the
// reply, and a second loop over the model on this computer answers with the same messages, tools
// and turn arguments (the router records where that attempt went under `turn`). The fallback is
// made from `settings`, taken on the main thread before the turn's worker started; without them,
// from the settings as they are when this is called (on the main thread). The calls run through
// `tools`, the registry's runner taken on the main thread; the form with the registry itself is
// called on the main thread. The loop's worker holds `provider` until the reply ends.
AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, std::shared_ptr<AIProvider> provider,
                                                         ToolRegistry* registry, AgentLoop::Arguments arguments,
                                                         const QUuid& turn);
AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, std::shared_ptr<AIProvider> provider,
                                                         std::shared_ptr<ToolRegistry::Runner> tools,
                                                         AgentLoop::Arguments arguments, const QUuid& turn,
                                                         const AIRequestRouter::RoutingSettings& settings);
