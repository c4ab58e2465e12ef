/*
 * Chats with an Ollama server over its native JSON API and asks it for capabilities, version and
 * installed models. A chat starts in send(), which learns whether the model thinks, builds the
 * body, opens the stream and hands it to a detached task; there streamLines() turns each parsed
 * line into events. The transport finds the reply's end through endsReply(), which uses the same
 * parser. Chat and connection test throw their failures, while the queries return an empty or
 * false result. The thinking cache is the state that calls share, guarded by m_mutex.
 */
#include "providers/OllamaNativeProvider.h"

#include "providers/ProviderSupport.h"

#include "network/AppNetwork.h"
#include "network/EgressSession.h"
#include "network/NetworkError.h"
#include "support/Log.h"
#include "support/Task.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

using ProviderSupport::isArrayOfObjects;
using ProviderSupport::isSuccess;
using ProviderSupport::jsonObject;
using ProviderSupport::statusError;
using ProviderSupport::timeoutOf;
using ProviderSupport::trimBlanks;

// The most bytes a query's answer may bring.
constexpr qint64 queryReplyLimit = 8LL * 1024 * 1024;

}  // namespace

// Either session may be null; the method that needs one then takes it from AppNetwork at the time
// of the call.
OllamaNativeProvider::OllamaNativeProvider(std::shared_ptr<EgressSession> injectedSession,
                                           std::shared_ptr<EgressSession> setupSession)
    : m_injectedSession(std::move(injectedSession)), m_setupSession(std::move(setupSession))
{
}

std::shared_ptr<EgressSession> OllamaNativeProvider::chatSession(const AIConfiguration& configuration) const
{
    // An injected session wins over the configuration. Without one the session is looked up on
    // each call, so a changed `carrying` takes effect with the next request.
    if (m_injectedSession)
        return m_injectedSession;
    return AppNetwork::session(EgressFeature::aiModel, configuration.carrying);
}

// Builds a native address from the user's base URL. The whole path is replaced, not extended: a
// base ending in "/v1" with path "api/chat" gives "/api/chat" on the same scheme, host and port.
// `path` must come without a leading slash, since one is added here. None when the text lacks a
// scheme or host.
std::optional<QUrl> OllamaNativeProvider::endpointURL(const QString& baseURLString, const QString& path)
{
    QUrl url(baseURLString);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(u"/"_s + path);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// One call in the native form. AIToolCall holds its arguments as JSON text, but this API takes an
// object, so the text is parsed first; text that is no JSON object is sent as empty arguments.
QJsonObject OllamaNativeProvider::toolCallsJSON(const AIToolCall& call)
{
    QJsonObject arguments;
    if (const auto parsed = jsonObject(call.argumentsJSON.toUtf8()))
        arguments = *parsed;
    return QJsonObject{{u"function"_s, QJsonObject{{u"name"_s, call.name}, {u"arguments"_s, arguments}}}};
}

QJsonArray OllamaNativeProvider::messagesJSON(const QList<AIMessage>& messages)
{
    QJsonArray array;
    for (const AIMessage& message : messages) {
        // Role and content are present in each message; images, tool calls and the tool name are
        // added only when there are some.
        QJsonObject object{{u"role"_s, rawValue(message.role)}, {u"content"_s, message.content}};
        if (!message.imageDataURLs.isEmpty()) {
            QJsonArray images;
            for (const QString& url : message.imageDataURLs) {
                const qsizetype comma = url.indexOf(u',');
                // The native API wants bare base64, so the data URL's head is cut off:
                // "data:image/png;base64,AAAA" becomes "AAAA". A string without a comma or without
                // the "data:" start is passed on unchanged.
                images.append(comma >= 0 && url.startsWith(u"data:"_s) ? url.mid(comma + 1) : url);
            }
            object.insert(u"images"_s, images);
        }
        if (!message.toolCalls.isEmpty()) {
            QJsonArray calls;
            for (const AIToolCall& call : message.toolCalls)
                calls.append(toolCallsJSON(call));
            object.insert(u"tool_calls"_s, calls);
        }
        if (message.toolName)
            object.insert(u"tool_name"_s, *message.toolName);
        array.append(object);
    }
    return array;
}

// Builds the chat request without sending it. An unusable base URL throws here, before any chat
// traffic.
HttpRequest OllamaNativeProvider::makeRequest(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                              bool streaming, const QList<AITool>& tools,
                                              const std::optional<QJsonValue>& think)
{
    const auto url = endpointURL(configuration.baseURLString, u"api/chat"_s);
    if (!url)
        throw ProviderError::invalidBaseURL(configuration.baseURLString);

    HttpRequest request;
    request.url = *url;
    request.addressAsWritten = configuration.baseURLString;
    request.method = "POST";
    request.timeout = timeoutOf(configuration.requestTimeout);
    request.headers.set("Content-Type", "application/json");

    // num_ctx is sent each time because the server otherwise applies its own default context size
    // and cuts longer prompts. num_predict caps the answer; a reply that hits it ends with the
    // reason "length", which streamLines() reports as truncated.
    QJsonObject body{
        {u"model"_s, configuration.model},
        {u"messages"_s, messagesJSON(messages)},
        {u"stream"_s, streaming},
        {u"options"_s, QJsonObject{{u"num_ctx"_s, contextLength},
                                   {u"temperature"_s, configuration.temperature},
                                   {u"num_predict"_s, configuration.maxOutputTokens}}},
    };
    if (!tools.isEmpty()) {
        QJsonArray toolArray;
        for (const AITool& tool : tools)
            toolArray.append(tool.openAIToolsJSON());
        body.insert(u"tools"_s, toolArray);
    }
    // No value leaves the field out, which differs from sending false: the server then decides by
    // itself. The value may be a boolean or a level such as "low".
    if (think)
        body.insert(u"think"_s, *think);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Answers from the cache, or asks the server once per pair of address and model. Blocks during
// that query and throws only when it was stopped.
bool OllamaNativeProvider::supportsThinking(const AIConfiguration& configuration, std::stop_token stop)
{
    const QString key = configuration.baseURLString + u'|' + configuration.model;
    {
        // The lock covers just the lookup and is released before the network query, so that a slow
        // server does not hold up other threads. Two threads may therefore ask the same question
        // at once; the later answer simply overwrites the earlier.
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_thinkingCache.find(key); it != m_thinkingCache.end())
            return it->second;
    }
    const std::shared_ptr<EgressSession> session =
        m_setupSession ? m_setupSession : AppNetwork::session(EgressFeature::aiSetup);
    // capabilities() swallows its exceptions, a cancellation included, so only the stop token can
    // tell a stopped query from a server that gave no answer.
    const auto found = capabilities(configuration.model, configuration.baseURLString, *session, stop);
    // A check cut short by Stop is no answer; it is asked again next time.
    if (stop.stop_requested())
        throw ProviderError::cancelled();
    const bool thinks = found && found->contains(u"thinking"_s);
    const std::lock_guard lock(m_mutex);
    m_thinkingCache[key] = thinks;
    return thinks;
}

// Failures up to the response status are thrown to the caller; those after it arrive through the
// returned stream. The call blocks for the capability query and until the response begins.
AIEventStream OllamaNativeProvider::send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                                         const QList<AITool>& tools, std::stop_token stop)
{
    if (trimBlanks(configuration.model).isEmpty())
        throw ProviderError::notConfigured();

    // Stays unset for a model that does not list thinking, since the server refuses the field for
    // such a model. The gpt-oss family takes an effort level instead of a boolean; lowercasing
    // makes "GPT-OSS:20b" match too.
    std::optional<QJsonValue> think;
    if (supportsThinking(configuration, stop)) {
        if (configuration.model.toLower().startsWith(u"gpt-oss"_s))
            think = QJsonValue(u"low"_s);
        else
            think = QJsonValue(true);
    }
    HttpRequest request = makeRequest(messages, configuration, true, tools, think);
    // A failing status's body is read only as far as it is kept: one byte past the limit.
    request.maxErrorBodyBytes = errorBodyLimit + 1;
    // The reply is whole at its last line, whoever closes the connection after it.
    request.endOfReply = &OllamaNativeProvider::endsReply;
    Log::aiProvider().info(u"Starting native Ollama request to model %1", Log::pub(configuration.model));

    std::optional<StreamedResponse> response;
    try {
        response.emplace(chatSession(configuration)->stream(request, stop));
    } catch (...) {
        throw mapError(std::current_exception());
    }
    // collectErrorBody() never returns normally, so everything below runs for a successful status
    // only.
    if (!isSuccess(response->statusCode))
        collectErrorBody(response->statusCode, response->lines);

    auto [producer, consumer] = AsyncStream<AIStreamEvent>::make();
    // The task outlives this call, so it shares ownership of both stream ends; references to
    // locals would dangle once send() returns.
    auto lines = std::make_shared<AsyncStream<QByteArray>::Consumer>(std::move(response->lines));
    auto events = std::make_shared<AsyncStream<AIStreamEvent>::Producer>(std::move(producer));
    Task::detach([lines, events](std::stop_token shutdown) { streamLines(*lines, *events, shutdown); });
    return std::move(consumer);
}

// Reads a failing response's body and always throws: the most fitting error for the message, or
// else one for the status.
void OllamaNativeProvider::collectErrorBody(int statusCode, AsyncStream<QByteArray>::Consumer& lines)
{
    QByteArray body;
    try {
        // Whole lines are added until the size passes the limit, so the last one may overshoot;
        // the text is cut to the limit plus one byte before parsing.
        while (body.size() <= errorBodyLimit) {
            const std::optional<QByteArray> line = lines.next();
            if (!line)
                break;
            body += *line;
            body += '\n';
        }
    } catch (...) {
        lines.cancel();
        throw mapError(std::current_exception());
    }
    lines.cancel();

    QString message;
    // A body that is not a JSON object, for example because it was cut off, leaves the message
    // empty; the status alone then picks the error.
    if (const auto object = jsonObject(body.left(errorBodyLimit + 1)))
        message = errorField(*object).value_or(QString());
    Log::aiProvider().error(u"Native Ollama HTTP %1: %2", statusCode, message);
    const QString lowered = message.toLower();
    if (lowered.contains(u"image"_s) || lowered.contains(u"vision"_s))
        throw ProviderError::modelLacksVision();
    // A refused key, a rate limit or an unknown model reads as it does on the OpenAI-style path.
    throw statusError(statusCode);
}

// Runs in the detached task. Each return follows exactly one finish() or finishWithError(), so the
// consumer is not left waiting.
void OllamaNativeProvider::streamLines(AsyncStream<QByteArray>::Consumer& lines,
                                       AsyncStream<AIStreamEvent>::Producer& events, std::stop_token shutdown)
{
    // Reading takes a single token, so the consumer's stop and the shutdown are merged into one
    // source. It must be declared before the callbacks: they refer to it and are destroyed first.
    std::stop_source stopReading;
    const std::stop_callback onConsumerGone(events.stopToken(), [&stopReading] { stopReading.request_stop(); });
    const std::stop_callback onShutdown(shutdown, [&stopReading] { stopReading.request_stop(); });
    const std::stop_token cancelled = stopReading.get_token();

    // Tool calls can be spread over several lines; they are gathered here and delivered as one
    // event after the text.
    QList<AIToolCall> calls;
    bool textSent = false;
    bool thinkingSent = false;
    bool truncated = false;
    try {
        while (!cancelled.stop_requested()) {
            const std::optional<QByteArray> line = lines.next(cancelled);
            if (!line)
                break;
            const std::optional<Chunk> chunk = parseChunk(*line);
            if (!chunk)
                continue;
            // Thinking is announced at most once, and not after text has begun. A line holding
            // both yields the thinking event first.
            if (chunk->isThinking && !thinkingSent && !textSent) {
                events.yield(AIStreamEvent::thinking());
                thinkingSent = true;
            }
            // The server can report an error in the middle of a reply with a successful status.
            // Text already sent stays sent, while gathered tool calls are dropped.
            if (chunk->errorMessage) {
                Log::aiProvider().error(u"Native Ollama stream error: %1", *chunk->errorMessage);
                lines.cancel();
                events.finishWithError(std::make_exception_ptr(ProviderError::modelError(*chunk->errorMessage)));
                return;
            }
            if (!chunk->text.isEmpty()) {
                events.yield(AIStreamEvent::text(chunk->text));
                textSent = true;
            }
            calls += chunk->toolCalls;
            if (chunk->doneReason == u"length"_s)
                truncated = true;
            if (chunk->done)
                break;
        }
    } catch (...) {
        // A stop can itself make the read throw; it is reported as cancelled rather than as a
        // network failure.
        events.finishWithError(std::make_exception_ptr(
            cancelled.stop_requested() ? ProviderError::cancelled() : mapError(std::current_exception())));
        return;
    }
    lines.cancel();

    // The loop also ends quietly on a stop. Without this check a partial reply would be passed off
    // as a complete one.
    if (cancelled.stop_requested()) {
        events.finishWithError(std::make_exception_ptr(ProviderError::cancelled()));
        return;
    }
    if (!calls.isEmpty()) {
        events.yield(AIStreamEvent::toolCalls(calls));
    } else if (!textSent) {
        // A reply that only thought, with neither text nor tool calls, counts as empty.
        events.finishWithError(std::make_exception_ptr(ProviderError::emptyResponse()));
        return;
    }
    if (truncated)
        events.yield(AIStreamEvent::truncatedByTokenLimit());
    Log::aiProvider().info(u"Native Ollama request completed");
    events.finish();
}

bool OllamaNativeProvider::endsReply(QByteArrayView line)
{
    // Every line names "done"; only a last one (or an error) holds "true" or "error" at all, so most
    // lines are passed over without parsing.
    if (!line.contains("true") && !line.contains("error"))
        return false;
    // The filter above may let ordinary text through, as the parsed field decides: a line with
    // content "true" and "done":false is parsed and still returns false.
    const std::optional<Chunk> chunk = parseChunk(line);
    return chunk && chunk->done;
}

// Reads one line of the reply. None for a blank line or one that is not a JSON object, which
// streamLines() skips without ending the reply.
std::optional<OllamaNativeProvider::Chunk> OllamaNativeProvider::parseChunk(QByteArrayView line)
{
    const QByteArrayView trimmed = trimBlanks(line);
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto parsed = jsonObject(trimmed.toByteArray());
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;

    Chunk chunk;
    // An error outranks everything else on the line and marks it as done, so that both the
    // transport and the reading loop stop there.
    if (auto error = errorField(object)) {
        chunk.errorMessage = std::move(error);
        chunk.done = true;
        return chunk;
    }
    chunk.done = object.value(u"done"_s).toBool(false);
    if (const QJsonValue reason = object.value(u"done_reason"_s); reason.isString())
        chunk.doneReason = reason.toString();
    const QJsonValue messageValue = object.value(u"message"_s);
    // A line without a message is still returned, because it may carry the end mark and its
    // reason.
    if (!messageValue.isObject())
        return chunk;
    const QJsonObject message = messageValue.toObject();
    if (const QJsonValue content = message.value(u"content"_s); content.isString())
        chunk.text = content.toString();
    // Only the fact that the model is thinking is kept; the thinking text itself is not passed on.
    if (const QJsonValue thinking = message.value(u"thinking"_s); thinking.isString())
        chunk.isThinking = !thinking.toString().isEmpty();

    const QJsonValue callsValue = message.value(u"tool_calls"_s);
    if (isArrayOfObjects(callsValue)) {
        const QJsonArray array = callsValue.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonObject element = array.at(i).toObject();
            const QJsonValue function = element.value(u"function"_s);
            // A call without a function name cannot be carried out and is skipped; the others on
            // the line are kept.
            if (!function.isObject() || !function.toObject().value(u"name"_s).isString())
                continue;
            const QJsonValue arguments = function.toObject().value(u"arguments"_s);
            const QJsonObject argumentObject = arguments.isObject() ? arguments.toObject() : QJsonObject();
            const QJsonValue id = element.value(u"id"_s);
            // A missing id is made from the element's position in this line's array, counting
            // skipped ones: if the first of two has no name, the second becomes "call_1".
            // Arguments go back to compact JSON text, the form toolCallsJSON() reads, and anything
            // but an object becomes "{}".
            chunk.toolCalls.append(AIToolCall{
                id.isString() ? id.toString() : u"call_"_s + QString::number(i),
                function.toObject().value(u"name"_s).toString(),
                QString::fromUtf8(QJsonDocument(argumentObject).toJson(QJsonDocument::Compact)),
            });
        }
    }
    return chunk;
}

std::optional<QString> OllamaNativeProvider::errorField(const QJsonObject& object)
{
    // Only a string counts as an error, even an empty one; any other type is treated as no error.
    const QJsonValue error = object.value(u"error"_s);
    if (!error.isString())
        return std::nullopt;
    return error.toString();
}

ProviderError OllamaNativeProvider::mapError(const std::exception_ptr& error)
{
    return ProviderSupport::transportError(error);
}

// None means the question got no usable answer, for whatever reason, cancellation included; an
// empty set means the server answered and listed nothing.
std::optional<QSet<QString>> OllamaNativeProvider::capabilities(const QString& model, const QString& baseURLString,
                                                                EgressSession& session, std::stop_token stop)
{
    const auto url = endpointURL(baseURLString, u"api/show"_s);
    if (!url)
        return std::nullopt;
    HttpRequest request;
    request.url = *url;
    request.addressAsWritten = baseURLString;
    request.method = "POST";
    request.timeout = std::chrono::seconds(5);
    request.maxResponseBytes = queryReplyLimit;
    request.headers.set("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{u"model"_s, model}}).toJson(QJsonDocument::Compact);
    try {
        const HttpResponse response = session.send(request, stop);
        if (response.statusCode != 200)
            return std::nullopt;
        const auto object = jsonObject(response.body);
        if (!object)
            return std::nullopt;
        const QJsonValue list = object->value(u"capabilities"_s);
        if (!list.isArray())
            return std::nullopt;
        QSet<QString> found;
        for (const QJsonValue& entry : list.toArray()) {
            // One entry of another type discredits the whole list, rather than returning a partial
            // set that looks complete.
            if (!entry.isString())
                return std::nullopt;
            found.insert(entry.toString());
        }
        return found;
    } catch (...) {
        return std::nullopt;
    }
}

bool OllamaNativeProvider::version(const QString& baseURLString, EgressSession& session, std::stop_token stop)
{
    // Unknown counts as no here; a caller that must tell the two apart uses probeVersion().
    return probeVersion(baseURLString, session, stop).value_or(false);
}

std::optional<bool> OllamaNativeProvider::probeVersion(const QString& baseURLString, EgressSession& session,
                                                       std::stop_token stop)
{
    return probeVersionWithFailure(baseURLString, session, stop).isRuntime;
}

// Tells three cases apart: true when the answer has a version string, false when the address is
// unusable or something else answered, and no verdict when the request itself failed. For a
// NetworkError the kind is passed along, so the caller can explain the failure.
OllamaNativeProvider::VersionProbe OllamaNativeProvider::probeVersionWithFailure(const QString& baseURLString,
                                                                                 EgressSession& session,
                                                                                 std::stop_token stop)
{
    const auto url = endpointURL(baseURLString, u"api/version"_s);
    if (!url)
        return {false, std::nullopt};
    HttpRequest request;
    request.url = *url;
    request.addressAsWritten = baseURLString;
    request.timeout = std::chrono::seconds(3);
    request.maxResponseBytes = 64 * 1024;
    HttpResponse response;
    try {
        response = session.send(request, stop);
    } catch (const NetworkError& error) {
        return {std::nullopt, error.kind()};
    } catch (...) {
        return {};
    }
    if (response.statusCode != 200)
        return {false, std::nullopt};
    const auto object = jsonObject(response.body);
    return {object && object->value(u"version"_s).isString(), std::nullopt};
}

// An empty list means a server without models; none means that no usable list was received.
std::optional<QList<QJsonObject>> OllamaNativeProvider::installedModels(const QString& baseURLString,
                                                                        EgressSession& session, std::stop_token stop)
{
    const auto url = endpointURL(baseURLString, u"api/tags"_s);
    if (!url)
        return std::nullopt;
    HttpRequest request;
    request.url = *url;
    request.addressAsWritten = baseURLString;
    request.timeout = std::chrono::seconds(5);
    request.maxResponseBytes = queryReplyLimit;
    try {
        const HttpResponse response = session.send(request, stop);
        if (response.statusCode != 200)
            return std::nullopt;
        const auto object = jsonObject(response.body);
        if (!object || !isArrayOfObjects(object->value(u"models"_s)))
            return std::nullopt;
        QList<QJsonObject> models;
        for (const QJsonValue& entry : object->value(u"models"_s).toArray())
            models.append(entry.toObject());
        return models;
    } catch (...) {
        return std::nullopt;
    }
}

// Returns normally only for a successful status. It uses the chat session, so the test takes the
// same route as a real chat, and it lists models instead of running one.
void OllamaNativeProvider::testConnection(const AIConfiguration& configuration, std::stop_token stop)
{
    const auto url = endpointURL(configuration.baseURLString, u"api/tags"_s);
    if (!url)
        throw ProviderError::invalidBaseURL(configuration.baseURLString);
    HttpRequest request;
    request.url = *url;
    request.addressAsWritten = configuration.baseURLString;
    request.timeout = std::chrono::seconds(20);
    // Only the status counts; the body is not read.
    StreamedResponse response = chatSession(configuration)->stream(request, stop);
    // Cancelled before the status is judged, so that the stream is ended on the throwing path as
    // well.
    response.lines.cancel();
    if (!isSuccess(response.statusCode))
        throw ProviderError::serverError(response.statusCode);
}
