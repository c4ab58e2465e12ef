#pragma once

#include "providers/AIConfiguration.h"
#include "providers/AIMessage.h"
#include "providers/AIStreamEvent.h"
#include "providers/AITool.h"

#include "support/AsyncStream.h"

#include <QtCore/QList>

#include <functional>
#include <stop_token>

using AIEventStream = AsyncStream<AIStreamEvent>::Consumer;

// A model provider. send() blocks its worker thread until the reply's head has arrived and throws
// for failures before the reply starts (ProviderError); later failures end the returned stream with
// an error. A stream that finishes without error has delivered the whole reply. Cancelling or
// dropping the stream stops the work behind it, down to the transfer.
class AIProvider {
public:
    virtual ~AIProvider() = default;

    virtual AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                               const QList<AITool>& tools, std::stop_token stop = {}) = 0;

    // The reply as plain text: text events pass, tool calls and truncation are dropped, and thinking
    // calls `onThinking` (on the relay's thread) when one is given. Errors pass unchanged.
    AsyncStream<QString>::Consumer streamText(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                              std::function<void()> onThinking = {}, std::stop_token stop = {});
};

// The connection test of a provider: succeeds when the server answered a minimal request, throws
// otherwise. Blocks its worker thread.
class AIConnectionTesting {
public:
    virtual ~AIConnectionTesting() = default;
    virtual void testConnection(const AIConfiguration& configuration, std::stop_token stop = {}) = 0;
};
