#pragma once

#include "network/NetworkError.h"

#include "providers/AIProvider.h"

#include "app/ProviderError.h"
#include "network/HttpRequest.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QSet>

#include <exception>
#include <map>
#include <memory>
#include <mutex>

class EgressSession;

// Chat over the local model runtime's own protocol: newline-delimited JSON from its chat endpoint,
// with thinking, images and tool calls, plus the queries the router asks a server (a model's
// capabilities, whether the server is the runtime, the installed models). Every request goes to the
// server root of the configured base URL (its path and query dropped); the API key is never sent.
// Calls block the worker thread that makes them.
class OllamaNativeProvider final : public AIProvider, public AIConnectionTesting {
public:
    static constexpr int contextLength = 16384;
    // A failed chat's error body is read to a little over this many bytes.
    static constexpr qint64 errorBodyLimit = 4096;

    // One parsed line of the chat stream.
    struct Chunk {
        QString text;
        QList<AIToolCall> toolCalls;
        bool done = false;
        std::optional<QString> doneReason;
        std::optional<QString> errorMessage;
        bool isThinking = false;

        friend bool operator==(const Chunk&, const Chunk&) = default;
    };

    // `injectedSession` replaces the per-feature chat session (chat and connection test);
    // `setupSession` replaces the setup session of the thinking check. Both are empty in the app.
    explicit OllamaNativeProvider(std::shared_ptr<EgressSession> injectedSession = {},
                                  std::shared_ptr<EgressSession> setupSession = {});

    AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                       const QList<AITool>& tools, std::stop_token stop = {}) override;
    void testConnection(const AIConfiguration& configuration, std::stop_token stop = {}) override;

    // The model's capabilities ("completion", "vision", "tools", "thinking", ...); nothing on any failure.
    static std::optional<QSet<QString>> capabilities(const QString& model, const QString& baseURLString,
                                                     EgressSession& session, std::stop_token stop = {});
    // Whether the server at the base URL is the runtime: its version query answers with a version text.
    static bool version(const QString& baseURLString, EgressSession& session, std::stop_token stop = {});
    // The same question, telling a server that answered as something else (false) from one that
    // gave no answer at all (nothing: down, unreachable, or the question was stopped), which may
    // well be the runtime once it is back.
    static std::optional<bool> probeVersion(const QString& baseURLString, EgressSession& session,
                                            std::stop_token stop = {});
    // The same probe, with why no answer came when the transport failed (the computer cannot be
    // found, did not respond, refused, ...).
    struct VersionProbe {
        std::optional<bool> isRuntime;
        std::optional<NetworkError::Kind> failure;
    };
    static VersionProbe probeVersionWithFailure(const QString& baseURLString, EgressSession& session,
                                                std::stop_token stop = {});
    // The installed models exactly as the server describes them; nothing on any failure.
    static std::optional<QList<QJsonObject>> installedModels(const QString& baseURLString, EgressSession& session,
                                                             std::stop_token stop = {});

    // The endpoint `path` ("api/chat", ...) under the server root; nothing when the base does not parse.
    static std::optional<QUrl> endpointURL(const QString& baseURLString, const QString& path);
    // The chat request. `think` is "low", true, or absent. Throws invalidBaseURL.
    static HttpRequest makeRequest(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                   bool streaming, const QList<AITool>& tools, const std::optional<QJsonValue>& think);
    static QJsonArray messagesJSON(const QList<AIMessage>& messages);
    static QJsonObject toolCallsJSON(const AIToolCall& call);
    static std::optional<Chunk> parseChunk(QByteArrayView line);
    // Whether a line of the chat stream is its last: "done" true, or an error (after which the
    // server sends nothing more).
    static bool endsReply(QByteArrayView line);
    static ProviderError mapError(const std::exception_ptr& error);
    static std::optional<QString> errorField(const QJsonObject& object);
    // Reads the chat stream's lines into reply events until the body ends, a line says done or
    // fails, or `shutdown` fires; finishes `events` in every case.
    static void streamLines(AsyncStream<QByteArray>::Consumer& lines, AsyncStream<AIStreamEvent>::Producer& events,
                            std::stop_token shutdown);

    // Whether the configured model thinks; asked once per base URL and model for the life of the
    // provider (an answer that could not be had counts as false and is kept too).
    bool supportsThinking(const AIConfiguration& configuration, std::stop_token stop = {});

private:
    std::shared_ptr<EgressSession> chatSession(const AIConfiguration& configuration) const;
    [[noreturn]] static void collectErrorBody(int statusCode, AsyncStream<QByteArray>::Consumer& lines);

    std::shared_ptr<EgressSession> m_injectedSession;
    std::shared_ptr<EgressSession> m_setupSession;
    std::mutex m_mutex;  // sends run on several workers
    std::map<QString, bool> m_thinkingCache;
};
