/*
 * Narrows a provider's event stream to plain text: streamText calls send on the caller's thread,
 * so failures before the reply reach the caller as exceptions, and a detached task then relays the
 * events until the stream ends, fails or is stopped.
 */
#include "providers/AIProvider.h"

#include "support/Task.h"

AsyncStream<QString>::Consumer AIProvider::streamText(const QList<AIMessage>& messages,
                                                      const AIConfiguration& configuration,
                                                      std::function<void()> onThinking, std::stop_token stop)
{
    auto events = std::make_shared<AIEventStream>(send(messages, configuration, {}, stop));
    auto [producer, consumer] = AsyncStream<QString>::make();
    auto out = std::make_shared<AsyncStream<QString>::Producer>(std::move(producer));
    Task::detach([events, out, onThinking = std::move(onThinking)](std::stop_token shutdown) {
        // Either the text stream's consumer going away or shutdown stops the reading.
        std::stop_source stopReading;
        // Both callbacks refer to stopReading, so it is declared before them: they are destroyed,
        // and thereby unregistered, first.
        const std::stop_callback onConsumerGone(out->stopToken(), [&stopReading] { stopReading.request_stop(); });
        const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
        try {
            while (auto event = events->next(stopReading.get_token())) {
                switch (event->kind()) {
                case AIStreamEvent::Kind::text:
                    out->yield(event->textPiece());
                    break;
                case AIStreamEvent::Kind::thinking:
                    if (onThinking)
                        onThinking();
                    break;
                case AIStreamEvent::Kind::toolCalls:
                case AIStreamEvent::Kind::truncatedByTokenLimit:
                    break;
                }
            }
            out->finish();
        } catch (...) {
            out->finishWithError(std::current_exception());
        }
    });
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(consumer);
}
