/*
 * Runs one chat turn through an agent loop and, when the private cloud refuses its proof or is
 * busy, answers with a second loop over the model on this computer. The first overload takes the
 * runner and the routing settings on the caller's thread and passes them to the second, which
 * starts the worker. Both attempts write to the same producer, so the consumer reads a single
 * stream.
 */
#include "agent/AgentReplyRelay.h"

#include "app/ProviderError.h"
#include "providers/AIRequestRouter.h"

using namespace Qt::StringLiterals;

AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, std::shared_ptr<AIProvider> provider,
                                                         ToolRegistry* registry, AgentLoop::Arguments arguments,
                                                         const QUuid& turn)
{
    // A null registry becomes a null runner. The settings are read here, before the worker starts,
    // so a later change does not reach this turn.
    return streamAgentReply(router, std::move(provider), registry ? registry->runner() : nullptr, std::move(arguments), turn,
                            router.routingSettings());
}

AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, std::shared_ptr<AIProvider> provider,
                                                         std::shared_ptr<ToolRegistry::Runner> tools,
                                                         AgentLoop::Arguments arguments, const QUuid& turn,
                                                         const AIRequestRouter::RoutingSettings& settings)
{
    // On the fallback path the worker uses the router's shared route, never the router, which may be
    // gone by the time the private cloud refuses.
    return AgentLoop::startOnWorker([route = router.localFallbackRoute(), provider = std::move(provider),
                                     tools = std::move(tools), arguments = std::move(arguments), turn,
                                     settings](AsyncStream<AgentLoop::Event>::Producer& out, std::stop_token stop) {
        try {
            AgentLoop(provider, tools).runRounds(arguments, out, stop);
        } catch (const ProviderError& error) {
            // Other errors, a cancellation among them, are rethrown and end the stream.
            if (error.kind() != ProviderError::Kind::enclaveUnverified
                && error.kind() != ProviderError::Kind::privateCloudBusy)
                throw;
            // The captured arguments are const inside this lambda, so the fallback configuration
            // goes into a copy.
            AgentLoop::Arguments local = arguments;
            local.configuration = route->localFallback(error, arguments.configuration, settings.temperature,
                                                       settings.maxOutputTokens);
            out.yield(AgentLoop::Event::textPiece(error.message() + u"\n\n"_s));
            // A failure of this second loop is not caught here, so there is at most one fallback.
            AgentLoop(route->resolveProvider(local.configuration, turn), tools).runRounds(local, out, stop);
        }
    });
}
