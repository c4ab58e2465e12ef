#pragma once

#include "agent/ToolRegistry.h"

#include "providers/AIConfiguration.h"
#include "providers/AIMessage.h"
#include "providers/AITool.h"
#include "providers/AIToolCall.h"
#include "providers/AIToolResult.h"

#include "support/AsyncStream.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class AIProvider;

// One chat turn as a conversation between a model and the abilities: the reply streams round by
// round; when a round asks for tool calls they run one after another through the tool registry,
// their results go back to the model and it is asked again, until a round ends without calls.
// Each call that runs has one start and one finish event; the start comes once the registry has
// checked the call, and says whether the call waits for the user's approval.
// A round ceiling bounds the rounds that offer tools; after it, calls are still answered but the
// model is told to answer with what it has.
//
// run() returns at once; the rounds run on a worker, which holds the provider until the run ends.
// The calls run through the registry's runner, which the main thread may outlive the registry with:
// once the registry is gone, calls are refused.
class AgentLoop {
public:
    struct Event {
        enum class Kind { text, retractText, toolStarted, toolFinished, thinking, truncatedByTokenLimit };

        Kind kind = Kind::text;
        QString text;               // text
        qsizetype retractCount = 0; // retractText: characters (grapheme clusters) to remove
        AIToolCall call;            // toolStarted, toolFinished
        AIToolResult result;        // toolFinished
        // toolStarted: the call waits for the user's approval before it does anything, as the
        // registry's checks decided.
        bool waitsForApproval = false;

        static Event textPiece(QString piece) { return {Kind::text, std::move(piece), 0, {}, {}}; }
        static Event retract(qsizetype count) { return {Kind::retractText, {}, count, {}, {}}; }
        static Event toolStarted(AIToolCall call, bool waitsForApproval = false)
        {
            return {Kind::toolStarted, {}, 0, std::move(call), {}, waitsForApproval};
        }
        static Event toolFinished(AIToolCall call, AIToolResult result)
        {
            return {Kind::toolFinished, {}, 0, std::move(call), std::move(result)};
        }
        static Event thinking() { return {Kind::thinking, {}, 0, {}, {}}; }
        static Event truncatedByTokenLimit() { return {Kind::truncatedByTokenLimit, {}, 0, {}, {}}; }

        friend bool operator==(const Event&, const Event&) = default;
    };

    struct Arguments {
        QList<AIMessage> messages;
        AIConfiguration configuration;
        QList<AITool> tools;
        int roundCeiling = 5;
        bool unattended = false;
        std::optional<QString> userRequest;
        std::optional<QString> chatID;
        bool memoryAllowed = false;
    };

    // On the main thread: takes the registry's runner now. Without a registry every call is refused.
    AgentLoop(std::shared_ptr<AIProvider> provider, ToolRegistry* registry);
    // On any thread, with a runner taken from the registry on the main thread.
    AgentLoop(std::shared_ptr<AIProvider> provider, std::shared_ptr<ToolRegistry::Runner> tools);

    // Starts the run on a worker and returns its events. Dropping or stopping the consumer cancels
    // the run: no further request is made and no further call runs; the stream then ends with
    // ProviderError cancelled.
    AsyncStream<Event>::Consumer run(Arguments arguments);

    // Runs `body` on a worker with a stop token that fires when the consumer goes or the
    // application shuts down; the stream ends when `body` returns, with its error when it throws
    // (a stop as ProviderError cancelled).
    static AsyncStream<Event>::Consumer startOnWorker(
        std::function<void(AsyncStream<Event>::Producer&, std::stop_token)> body);

    // The rounds themselves, on the calling worker thread (run() uses this). Throws the run's
    // failure; CancelledError or ProviderError cancelled when stopped.
    void runRounds(const Arguments& arguments, AsyncStream<Event>::Producer& out, std::stop_token stop);

    // The corrections' checks: a reply that refuses a search it could make; a reply that says it
    // scheduled something (and does not merely offer to); whether a failed request with tools is
    // sent again without them (400, 404, 422, 501 or an unreadable reply, while tools are offered).
    static bool refusedSearch(const QString& reply);
    static bool claimedAction(const QString& reply);
    static bool retryWithoutTools(const std::exception_ptr& error, const QList<AITool>& currentTools);

    // The texts the loop gives the model.
    static QString ceilingMessage();
    static QString notAvailableMessage(const QString& name);

private:
    std::shared_ptr<AIProvider> m_provider;
    std::shared_ptr<ToolRegistry::Runner> m_tools;
};

QString rawValue(AgentLoop::Event::Kind kind);
