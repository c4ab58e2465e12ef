#pragma once

#include "providers/AIProvider.h"
#include "providers/OpenAIStreamParser.h"

#include "app/ProviderError.h"
#include "network/HttpRequest.h"
#include "network/StreamedResponse.h"

#include <exception>
#include <memory>

class EgressSession;

// Chat completions over the OpenAI-style protocol, streamed as server-sent events when the
// configuration prefers it, with one non-streamed retry when a stream brought nothing usable. Also
// the router's connection tester. Calls are independent and may overlap; each blocks the worker
// thread that makes it until the reply's head has arrived.
class OpenAICompatibleProvider final : public AIProvider, public AIConnectionTesting {
public:
    // The most bytes of a failed streamed response read for its error message.
    static constexpr qint64 errorBodyLimit = 65'536;
    // The most bytes kept of unusable lines, to read a reply that ignored "stream" as a whole.
    static constexpr qint64 rawBodyLimit = 524'288;
    // The most bytes a whole reply may bring; a larger one ends the transfer as it arrives.
    static constexpr qint64 wholeReplyLimit = 16LL * 1024 * 1024;

    // Without a session, every request uses the per-feature session for the chat feature and the
    // configuration's carried data, so that the egress gate judges and records it.
    OpenAICompatibleProvider();
    explicit OpenAICompatibleProvider(std::shared_ptr<EgressSession> injectedSession);

    AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                       const QList<AITool>& tools, std::stop_token stop = {}) override;
    void testConnection(const AIConfiguration& configuration, std::stop_token stop = {}) override;

    // The chat-completions request; throws the base URL's ProviderError.
    static HttpRequest makeRequest(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                   bool streaming, const QList<AITool>& tools);
    // One request without streaming; throws ProviderError (emptyResponse for a reply without text and
    // without tool calls).
    OpenAIStreamParser::Response sendNonStreaming(const QList<AIMessage>& messages,
                                                  const AIConfiguration& configuration, const QList<AITool>& tools,
                                                  std::shared_ptr<EgressSession> session = {},
                                                  std::stop_token stop = {});

    static ProviderError errorForStatus(int statusCode);
    // A transfer's failure (NetworkError, CancelledError or anything else) as a ProviderError.
    static ProviderError errorForURLError(const std::exception_ptr& error);
    // Throws the mapped ProviderError for a status outside 200 to 299 and logs the server's message;
    // any occurrence of the configured key in that message is blanked before it is logged.
    static void httpError(int statusCode, const std::optional<QByteArray>& body, const QString& apiKey = {});

private:
    std::shared_ptr<EgressSession> sessionFor(const AIConfiguration& configuration) const;
    static QByteArray collectErrorBody(AsyncStream<QByteArray>::Consumer& lines);
    static AIEventStream resultStream(const OpenAIStreamParser::Response& result);
    static OpenAIStreamParser::Response requestWhole(const QList<AIMessage>& messages,
                                                     const AIConfiguration& configuration,
                                                     const QList<AITool>& tools, EgressSession& session,
                                                     std::stop_token stop);
    static void streamLines(AsyncStream<QByteArray>::Consumer& lines, AsyncStream<AIStreamEvent>::Producer& events,
                     const QList<AIMessage>& messages, const AIConfiguration& configuration,
                     const QList<AITool>& tools, const std::shared_ptr<EgressSession>& session,
                     std::stop_token shutdown);

    std::shared_ptr<EgressSession> m_injectedSession;
};
