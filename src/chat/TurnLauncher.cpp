/*
 * Prepares a chat turn and runs it on a worker. request gathers on the main thread what the turn
 * carries; launch moves the routing, the hooks and the pass into a closure that Task runs with a
 * stop token. Inside it the events go through a batcher, while the start of streaming is reported
 * by a direct main-thread call.
 */
#include "chat/TurnLauncher.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "chat/HistorySensitiveData.h"
#include "chat/TurnEventBatcher.h"
#include "providers/AIRequestRouter.h"
#include "support/MainThread.h"

#include <QtCore/QSet>
#include <QtCore/QUuid>

using namespace Qt::StringLiterals;

namespace TurnLauncher {

TurnRequest request(const Chat& chat, const ChatMessage* reply, bool continuing,
                    QList<ContextBuilder::HistoryItem> history, std::optional<qint64> maxTokens)
{
    // A copy of the list, so the chat's own messages stay as they are. A new reply is taken out
    // because it is still to be filled; a continued one already has text that counts.
    QList<ChatMessage*> prior = chat.messages;
    if (!continuing)
        prior.removeAll(reply);
    QSet<QUuid> imageDocuments;
    for (const ImportedDocument* document : chat.documents) {
        if (document->fileExtension() == ImportedDocument::imageExtension())
            imageDocuments.insert(document->id());
    }
    TurnRequest request;
    request.rollingSummary = chat.conversation ? chat.conversation->rollingSummary() : std::nullopt;
    // Both sources are merged into one set, and the history must be read before it is moved into
    // the request below.
    request.carrying = HistorySensitiveData::sensitiveDataInMessages(prior, imageDocuments);
    for (const SensitiveData kind : AIRequestRouter::sensitiveDataInHistory(history))
        request.carrying.insert(kind);
    request.history = std::move(history);
    request.maxTokens = maxTokens;
    request.memoryEligible = !chat.ghost;
    return request;
}

std::optional<QString> chatID(const Conversation* conversation)
{
    if (!conversation)
        return std::nullopt;
    // Only the identifier is put in capitals; the prefix stays small.
    return u"chat:"_s + conversation->id().toString(QUuid::WithoutBraces).toUpper();
}

Task launch(QObject* receiver, AIRequestRouter& router, std::shared_ptr<ToolRegistry::Runner> tools,
            ChatTurnRouting::EventSource source, ChatTurnRouting::Request routing, TurnWorkers::Pass pass, Hooks hooks)
{
    // The router is held by plain pointer, so it has to outlive the worker. The closure is mutable
    // because the pass, the hook and the routing are moved out of it, which makes it good for one
    // run.
    auto work = [router = &router, tools = std::move(tools), source = std::move(source), routing = std::move(routing),
                 begins = std::move(hooks.streamingBegins), apply = std::move(hooks.event),
                 pass = std::move(pass)](std::stop_token stop) mutable {
        // Counted as running until it returns, by whatever way.
        const TurnWorkers::Pass running = std::move(pass);
        // Events reach the main thread in batches, in order, ahead of the turn's end.
        const auto batcher = TurnEventBatcher::create(std::move(apply));
        // Both lambdas refer to locals of this worker, so the sink is valid only until run
        // returns.
        const ChatTurnRouting::Sink sink{[&] { MainThread::call(begins, stop); },
                                         [&](AgentLoop::Event event) { batcher->push(std::move(event)); }};
        ChatTurnRouting::run(*router, tools, std::move(routing), source, sink, stop);
    };
    return Task::start(receiver, std::move(work),
                       [ended = std::move(hooks.ended)](TaskOutcome<void> outcome) { ended(outcome.error()); });
}

}  // namespace TurnLauncher
