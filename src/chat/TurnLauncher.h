#pragma once

#include "agent/AgentLoop.h"
#include "agent/ToolRegistry.h"
#include "chat/ChatTurnRouting.h"
#include "chat/TurnWorkers.h"
#include "providers/ContextBuilder.h"
#include "providers/TurnRequest.h"
#include "support/Task.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AIRequestRouter;
class ChatMessage;
class Conversation;
class ImportedDocument;
class QObject;

// Starting a chat turn: its request, built on the main thread from the open conversation, and the
// worker that routes and streams it and hands its events back to the main thread.
namespace TurnLauncher {

// The chat a turn answers in, as the main thread sees it when the turn starts.
struct Chat {
    const Conversation* conversation = nullptr;  // null when no conversation is open
    QList<ChatMessage*> messages;                // its messages, oldest first
    QList<ImportedDocument*> documents;          // the documents of its store
    bool ghost = false;                          // the Ghost chat: nothing goes to memory
};

// The request of a turn that fills `reply` with `history`: the conversation's rolling summary, the
// user's data the earlier messages (without `reply`, unless the turn `continuing` it) and the
// history carry, the token budget, and whether memory may learn from it.
TurnRequest request(const Chat& chat, const ChatMessage* reply, bool continuing,
                    QList<ContextBuilder::HistoryItem> history, std::optional<qint64> maxTokens);

// "chat:" and the conversation's identifier in capitals without braces; nothing without one.
std::optional<QString> chatID(const Conversation* conversation);

// Where the worker reports, each called on the main thread: `streamingBegins` once the reply's
// stream is open, `event` for every event in order (in batches), `ended` once with the worker's
// failure (null when it returned normally).
struct Hooks {
    std::function<void()> streamingBegins;
    std::function<void(const AgentLoop::Event&)> event;
    std::function<void(const std::exception_ptr&)> ended;
};

// Starts the worker that routes and streams `routing` through `router` (and `tools`, the
// registry's runner taken on the main thread, or `source` when set). The worker holds `pass` until
// it returns; `ended` is dropped once `receiver` is gone.
Task launch(QObject* receiver, AIRequestRouter& router, std::shared_ptr<ToolRegistry::Runner> tools,
            ChatTurnRouting::EventSource source, ChatTurnRouting::Request routing, TurnWorkers::Pass pass,
            Hooks hooks);

}  // namespace TurnLauncher
