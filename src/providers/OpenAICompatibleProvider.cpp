/*
 * Sends a chat to a server that speaks the OpenAI chat completions format and turns the reply into
 * AIStreamEvents. A call builds the JSON request, picks a session, then either waits for the whole
 * reply or hands the open line stream to a detached task that parses it as it arrives. If that
 * stream brings no content, the task reads the lines it kept as one document and, failing that,
 * asks again without streaming on the same session. Failures met before the stream is handed over
 * are thrown to the caller; later ones arrive through the event stream.
 */
#include "providers/OpenAICompatibleProvider.h"

#include "providers/ProviderSupport.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Log.h"
#include "support/Task.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using ProviderSupport::isSuccess;
using ProviderSupport::timeoutOf;

// Yields what a whole reply holds, in the order a stream would have.
void yieldResult(AsyncStream<AIStreamEvent>::Producer& events, const OpenAIStreamParser::Response& result)
{
    // Empty parts yield no event. A reply of "Hi" cut off with finish reason "length" gives a text
    // event and then the truncation event, with no tool-call event between them.
    if (!result.text.isEmpty())
        events.yield(AIStreamEvent::text(result.text));
    if (!result.toolCalls.isEmpty())
        events.yield(AIStreamEvent::toolCalls(result.toolCalls));
    if (result.finishReason == u"length"_s)
        events.yield(AIStreamEvent::truncatedByTokenLimit());
}

}  // namespace

// Leaves the injected session empty, so sessionFor() asks AppNetwork for one on each request.
OpenAICompatibleProvider::OpenAICompatibleProvider() = default;

OpenAICompatibleProvider::OpenAICompatibleProvider(std::shared_ptr<EgressSession> injectedSession)
    : m_injectedSession(std::move(injectedSession))
{
}

std::shared_ptr<EgressSession> OpenAICompatibleProvider::sessionFor(const AIConfiguration& configuration) const
{
    // An injected session wins for every configuration, whatever its `carrying` value.
    if (m_injectedSession)
        return m_injectedSession;
    return AppNetwork::session(EgressFeature::aiModel, configuration.carrying);
}

HttpRequest OpenAICompatibleProvider::makeRequest(const QList<AIMessage>& messages,
                                                  const AIConfiguration& configuration, bool streaming,
                                                  const QList<AITool>& tools)
{
    HttpRequest request;
    request.url = configuration.chatCompletionsURL();
    request.addressAsWritten = configuration.baseURLString;
    request.refuseAddress = configuration.plainHttpAddressRefusal();
    request.method = "POST";
    request.timeout = timeoutOf(configuration.requestTimeout);
    request.headers.set("Content-Type", "application/json");
    // An empty key counts as no key: the header is left out, not sent as a bare "Bearer ".
    if (configuration.apiKey && !configuration.apiKey->isEmpty())
        request.headers.set("Authorization", "Bearer " + configuration.apiKey->toUtf8());

    QJsonArray messageArray;
    for (const AIMessage& message : messages)
        messageArray.append(message.openAIJSON());
    QJsonObject body{
        {u"model"_s, configuration.model},
        {u"messages"_s, messageArray},
        {u"temperature"_s, configuration.temperature},
        {u"max_tokens"_s, configuration.maxOutputTokens},
    };
    // "tool_choice" goes in only together with a non-empty "tools" array, so a plain chat carries
    // neither field.
    if (!tools.isEmpty()) {
        QJsonArray toolArray;
        for (const AITool& tool : tools)
            toolArray.append(tool.openAIToolsJSON());
        body.insert(u"tools"_s, toolArray);
        body.insert(u"tool_choice"_s, u"auto"_s);
    }
    // The field is absent, not false, in a whole-reply request. Otherwise the streamed request and
    // its fallback have the same body.
    if (streaming)
        body.insert(u"stream"_s, true);
    if (configuration.purpose && !configuration.purpose->isEmpty())
        body.insert(u"purpose"_s, *configuration.purpose);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

AIEventStream OpenAICompatibleProvider::send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                             const QList<AITool>& tools, std::stop_token stop)
{
    // A model name of nothing but blanks is refused before a request is built or a session chosen.
    if (ProviderSupport::trimBlanks(configuration.model).isEmpty())
        throw ProviderError::notConfigured();

    // This path blocks until the whole reply is in, so its errors are thrown from here and the
    // returned stream already holds its final events.
    if (!configuration.preferStreaming)
        return resultStream(sendNonStreaming(messages, configuration, tools, {}, stop));

    HttpRequest request = makeRequest(messages, configuration, true, tools);
    // A failing status's body is read only as far as it is kept, however long the server makes it.
    request.maxErrorBodyBytes = errorBodyLimit;
    // The reply is whole at its end marker, whoever closes the connection after it.
    request.endOfReply = &OpenAIStreamParser::isEndMarker;
    Log::aiProvider().info(u"Starting streamed request to model %1", Log::pub(configuration.model));

    const std::shared_ptr<EgressSession> session = sessionFor(configuration);
    // Optional so that it can be declared outside the try block and filled inside it, which keeps
    // the error mapping around the opening of the stream alone.
    std::optional<StreamedResponse> response;
    try {
        response.emplace(session->stream(request, stop));
    } catch (...) {
        throw errorForURLError(std::current_exception());
    }

    if (!isSuccess(response->statusCode)) {
        const QByteArray body = collectErrorBody(response->lines);
        // The status is already known to be a failing one, so this call always throws and the code
        // below runs only for a successful reply.
        httpError(response->statusCode, body, configuration.apiKey.value_or(QString()));
    }

    auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
    // Shared pointers keep both stream ends alive after send() returns, and let the task's
    // non-mutable lambda still change what they point to.
    auto lines = std::make_shared<AsyncStream<QByteArray>::Consumer>(std::move(response->lines));
    auto events = std::make_shared<AsyncStream<AIStreamEvent>::Producer>(std::move(producer));
    // The messages, configuration and tools are captured by value because the caller's references
    // may be gone while the task runs. They and the session are needed again if the fallback
    // request is made.
    Task::detach([lines, events, messages, configuration, tools, session](std::stop_token shutdown) {
        streamLines(*lines, *events, messages, configuration, tools, session, shutdown);
    });
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(consumer);
}

void OpenAICompatibleProvider::streamLines(AsyncStream<QByteArray>::Consumer& lines,
                                           AsyncStream<AIStreamEvent>::Producer& events,
                                           const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                           const QList<AITool>& tools,
                                           const std::shared_ptr<EgressSession>& session, std::stop_token shutdown)
{
    // The consumer going away and shutdown both stop the reading, and with it the transfer.
    std::stop_source stopReading;
    // A stop callback runs at once if its token has already been stopped, so a consumer that left
    // early is noticed too. Both callbacks refer to stopReading and must stay declared after it,
    // so that they are destroyed first.
    const std::stop_callback onConsumerGone(events.stopToken(), [&stopReading] { stopReading.request_stop(); });
    const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
    const std::stop_token cancelled = stopReading.get_token();

    QByteArray rawBody;
    OpenAIStreamParser::ToolCallAccumulator accumulator;
    bool receivedContent = false;
    bool sawLength = false;

    // A ProviderError passes through unchanged, such as the emptyResponse thrown by
    // requestWhole(). Anything else goes through errorForURLError(), which has no handler for
    // ProviderError and would flatten it to networkUnavailable.
    const auto failWith = [&events](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const ProviderError& providerError) {
            events.finishWithError(std::make_exception_ptr(providerError));
        } catch (...) {
            events.finishWithError(std::make_exception_ptr(errorForURLError(error)));
        }
    };

    try {
        bool done = false;
        while (!done && !cancelled.stop_requested()) {
            const std::optional<QByteArray> line = lines.next(cancelled);
            if (!line)
                break;
            // One line can give several events. `done` is tested only by the outer loop, so events
            // after the end marker in the same line are still handled.
            for (const auto& event : OpenAIStreamParser::parseLine(*line)) {
                using Kind = OpenAIStreamParser::ToolAwareEvent::Kind;
                switch (event.kind) {
                case Kind::delta:
                    events.yield(AIStreamEvent::text(event.text));
                    receivedContent = true;
                    break;
                case Kind::toolCallFragment:
                    // A tool call may arrive in pieces, so fragments are only gathered here and
                    // the finished calls are yielded after the loop.
                    accumulator.add(event.index, event.id, event.name, event.arguments);
                    receivedContent = true;
                    break;
                case Kind::finished:
                    // For this kind of event the text holds the finish reason, not reply text.
                    if (event.text == u"length"_s)
                        sawLength = true;
                    break;
                case Kind::done:
                    done = true;
                    break;
                case Kind::ignored:
                    // Unrecognised lines are kept only until the first content, in case they are
                    // pieces of a single JSON document. The size is tested before appending, so
                    // the last line kept may run past the limit.
                    if (!receivedContent && rawBody.size() < rawBodyLimit) {
                        rawBody += *line;
                        rawBody += '\n';
                    }
                    break;
                }
            }
        }
    } catch (...) {
        // Once a stop was requested, whatever the read threw is reported as a cancellation and not
        // as a network failure.
        if (cancelled.stop_requested())
            events.finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
        else
            failWith(std::current_exception());
        return;
    }
    lines.cancel();  // the end marker may come before the body ends

    // A stop can also end the loop without an exception, so it is checked again before anything
    // more is yielded or the fallback is tried.
    if (cancelled.stop_requested()) {
        events.finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
        return;
    }

    const QList<AIToolCall> calls = accumulator.toolCalls();
    if (!calls.isEmpty())
        events.yield(AIStreamEvent::toolCalls(calls));
    if (sawLength)
        events.yield(AIStreamEvent::truncatedByTokenLimit());

    // Any delta or tool-call fragment, even an empty one, rules out the fallback. Asking again
    // after part of a reply was delivered would give the consumer a second answer on top of the
    // first.
    if (!receivedContent) {
        // A server that ignored "stream" answered with one document; read it whole.
        std::optional<OpenAIStreamParser::Response> whole;
        try {
            // A ProviderError here only means the kept lines are not a usable reply; `whole` stays
            // empty and the request is repeated below.
            whole = OpenAIStreamParser::parseResponse(rawBody);
        } catch (const ProviderError&) {
        }
        if (whole && (!whole->text.isEmpty() || !whole->toolCalls.isEmpty())) {
            yieldResult(events, *whole);
        } else {
            Log::aiProvider().info(u"Stream yielded no tokens; retrying non-streaming");
            try {
                // Uses the merged token, so shutdown or the consumer leaving stops this second
                // request as well.
                yieldResult(events, requestWhole(messages, configuration, tools, *session, cancelled));
            } catch (...) {
                if (cancelled.stop_requested())
                    events.finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
                else
                    failWith(std::current_exception());
                // The stream has already been finished with an error, so the normal finish below
                // must be skipped.
                return;
            }
        }
    }

    Log::aiProvider().info(u"Streamed request completed");
    events.finish();
}

OpenAIStreamParser::Response OpenAICompatibleProvider::sendNonStreaming(const QList<AIMessage>& messages,
                                                                        const AIConfiguration& configuration,
                                                                        const QList<AITool>& tools,
                                                                        std::shared_ptr<EgressSession> session,
                                                                        std::stop_token stop)
{
    // An empty session means the caller has no preference. The local pointer then keeps the chosen
    // one alive while requestWhole() uses it by reference.
    if (!session)
        session = sessionFor(configuration);
    return requestWhole(messages, configuration, tools, *session, stop);
}

OpenAIStreamParser::Response OpenAICompatibleProvider::requestWhole(const QList<AIMessage>& messages,
                                                                    const AIConfiguration& configuration,
                                                                    const QList<AITool>& tools,
                                                                    EgressSession& session, std::stop_token stop)
{
    HttpRequest request = makeRequest(messages, configuration, false, tools);
    request.maxResponseBytes = wholeReplyLimit;
    Log::aiProvider().info(u"Starting non-streaming request to model %1", Log::pub(configuration.model));

    HttpResponse response;
    try {
        response = session.send(request, stop);
    } catch (...) {
        throw errorForURLError(std::current_exception());
    }
    // Must come before parsing: it returns on success and throws otherwise, so an error body is
    // never read as a reply.
    httpError(response.statusCode, response.body, configuration.apiKey.value_or(QString()));

    OpenAIStreamParser::Response result = OpenAIStreamParser::parseResponse(response.body);
    // Either part is enough: a reply with tool calls and no text is valid here.
    if (result.text.isEmpty() && result.toolCalls.isEmpty())
        throw ProviderError::emptyResponse();
    Log::aiProvider().info(u"Non-streaming request completed");
    return result;
}

AIEventStream OpenAICompatibleProvider::resultStream(const OpenAIStreamParser::Response& result)
{
    // The events are all in place and the stream finished before the caller gets it, so no task is
    // needed.
    auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
    yieldResult(producer, result);
    producer.finish();
    return std::move(consumer);
}

void OpenAICompatibleProvider::testConnection(const AIConfiguration& configuration, std::stop_token stop)
{
    // Works on a copy, so the short reply limit and the timeout of the test leave the caller's
    // configuration as it was. The test asks for a whole reply even when the configuration prefers
    // streaming.
    AIConfiguration probe = configuration;
    probe.maxOutputTokens = 8;
    probe.requestTimeout = 20;
    AIMessage message;
    message.role = AIMessage::Role::user;
    message.content = u"Reply with the single word: ok"_s;
    const OpenAIStreamParser::Response reply = sendNonStreaming({message}, probe, {}, {}, stop);
    // Stricter than requestWhole(), which accepts tool calls alone: the test passes only if text
    // came back.
    if (reply.text.isEmpty())
        throw ProviderError::emptyResponse();
}

QByteArray OpenAICompatibleProvider::collectErrorBody(AsyncStream<QByteArray>::Consumer& lines)
{
    QByteArray body;
    try {
        // The size is tested before each read, so the last line may overshoot and the return trims
        // it. With a limit of 100, lines of 60 and 70 bytes grow the body to 61 and then 132, and
        // 100 are returned.
        while (body.size() < errorBodyLimit) {
            const std::optional<QByteArray> line = lines.next();
            if (!line)
                break;
            body += *line;
            body += '\n';
        }
    } catch (...) {
        // A failed read keeps what was read.
    }
    // Reading may have stopped at the limit with more to come, so the rest of the transfer is
    // given up.
    lines.cancel();
    return body.left(errorBodyLimit);
}

void OpenAICompatibleProvider::httpError(int statusCode, const std::optional<QByteArray>& body, const QString& apiKey)
{
    // Returning on success lets requestWhole() call this for every response without testing the
    // status first.
    if (isSuccess(statusCode))
        return;
    std::optional<QString> message = body ? OpenAIStreamParser::errorMessage(*body) : std::nullopt;
    if (message) {
        // Some servers quote the key they refused; it never reaches the log.
        if (!apiKey.trimmed().isEmpty())
            message->replace(apiKey, u"<redacted>"_s);
        Log::aiProvider().error(u"Provider HTTP error %1: %2", statusCode, Log::pub(*message));
    } else {
        Log::aiProvider().error(u"Provider HTTP error %1", statusCode);
    }
    // The server's message goes to the log only; the error thrown depends on the status code
    // alone.
    throw errorForStatus(statusCode);
}

ProviderError OpenAICompatibleProvider::errorForStatus(int statusCode)
{
    return ProviderSupport::statusError(statusCode);
}

ProviderError OpenAICompatibleProvider::errorForURLError(const std::exception_ptr& error)
{
    // Rethrowing is how the type behind an exception_ptr is found. The handlers sort it into a
    // cancellation, a network failure with a kind, or anything else, and the result is returned
    // for the caller to throw or put into a stream.
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return ProviderError::cancelled();
    } catch (const NetworkError& networkError) {
        switch (networkError.kind()) {
        case NetworkError::Kind::timedOut:
            return ProviderError::networkTimeout();
        // A name that resolves to nothing is a computer that cannot be reached: the same words for a
        // service, and for a computer of the network the words of one that did not respond.
        case NetworkError::Kind::cannotFindHost:
        case NetworkError::Kind::hostUnreachable:
            return ProviderError::hostUnreachable();
        case NetworkError::Kind::cannotLookUpLocalNames:
            return ProviderError::cannotLookUpLocalNames();
        case NetworkError::Kind::badURL:
        case NetworkError::Kind::unsupportedURL:
            // The error carries this fixed phrase in place of the address itself.
            return ProviderError::invalidBaseURL(u"the configured URL"_s);
        // Kinds without a case of their own end as the general networkUnavailable, so a newly
        // added kind lands here until it is given one.
        default:
            return ProviderError::networkUnavailable();
        }
    } catch (...) {
        return ProviderError::networkUnavailable();
    }
}
