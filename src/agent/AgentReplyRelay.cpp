#include "agent/AgentReplyRelay.h"

#include "app/ProviderError.h"
#include "providers/AIRequestRouter.h"

#include "support/Cancellation.h"
#include "support/Task.h"

#include <memory>

using namespace Qt::StringLiterals;

AsyncStream<AgentLoop::Event>::Consumer streamAgentReply(AIRequestRouter& router, AIProvider& provider,
                                                         ToolRegistry* registry, AgentLoop::Arguments arguments,
                                                         const QUuid& turn)
{
    auto [producer, consumer] = AsyncStream<AgentLoop::Event>::make();
    auto out = std::make_shared<AsyncStream<AgentLoop::Event>::Producer>(std::move(producer));
    Task::detach([router = &router, provider = &provider, registry, arguments = std::move(arguments), turn,
                  out](std::stop_token shutdown) {
        std::stop_source stop;
        const std::stop_callback onConsumerGone(out->stopToken(), [&stop] { stop.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&stop] { stop.request_stop(); });
        try {
            try {
                AgentLoop(*provider, registry).runRounds(arguments, *out, stop.get_token());
            } catch (const ProviderError& error) {
                if (error.kind() != ProviderError::Kind::enclaveUnverified
                    && error.kind() != ProviderError::Kind::privateCloudBusy)
                    throw;
                AgentLoop::Arguments local = arguments;
                local.configuration = router->localFallback(error, arguments.configuration);
                out->yield(AgentLoop::Event::textPiece(error.message() + u"\n\n"_s));
                AIProvider& localProvider = router->resolveProvider(local.configuration, turn);
                AgentLoop(localProvider, registry).runRounds(local, *out, stop.get_token());
            }
            out->finish();
        } catch (const CancelledError&) {
            out->finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
        } catch (...) {
            out->finishWithError(std::current_exception());
        }
    });
    return std::move(consumer);
}
