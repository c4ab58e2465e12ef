/*
 * Turns chat-completions bytes into events, tool calls, replies and error texts. Each stream line
 * goes through dataPayload, which picks the chunk's first choice, and parseLine turns that choice
 * into events; a ToolCallAccumulator joins the tool-call fragments among them into calls. A whole
 * body goes through parseResponse instead. An unusable stream line becomes an ignored event,
 * whereas an unusable whole body throws. Only the accumulator keeps state between calls, so it
 * needs one instance per reply and the fragments in arrival order.
 */
#include "providers/OpenAIStreamParser.h"

#include "providers/ProviderSupport.h"

#include "app/ProviderError.h"
#include "support/TextLimits.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>

#include <cmath>

using namespace Qt::StringLiterals;

namespace OpenAIStreamParser {

namespace {

using ProviderSupport::isArrayOfObjects;
using ProviderSupport::trimBlanks;

std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// Keeps a missing or null field (nothing) apart from an empty string, a difference parseResponse
// relies on.
std::optional<QString> stringValue(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}  // namespace

bool isEndMarker(QByteArrayView line)
{
    const QByteArrayView trimmed = trimBlanks(line);
    return trimmed.startsWith("data:") && trimBlanks(trimmed.sliced(5)) == "[DONE]";
}

DataPayload dataPayload(QByteArrayView line)
{
    // The marker is tested first because [DONE] is not valid JSON and would otherwise come out as
    // nothing.
    if (isEndMarker(line))
        return {DataPayload::Kind::endMarker, {}};
    const QByteArrayView trimmed = trimBlanks(line);
    if (!trimmed.startsWith("data:"))
        return {};
    const QByteArrayView payload = trimBlanks(trimmed.sliced(5));

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue choices = document.object().value(u"choices"_s);
    // isArrayOfObjects accepts an empty array, so the emptiness test is what makes first() valid
    // below.
    if (!isArrayOfObjects(choices) || choices.toArray().isEmpty())
        return {};
    return {DataPayload::Kind::choice, choices.toArray().first().toObject()};
}

std::optional<QString> deltaText(const QJsonObject& choice)
{
    const QJsonValue delta = choice.value(u"delta"_s);
    if (delta.isObject()) {
        // A string here wins even when empty; only a delta without string content falls through to
        // the message.
        if (auto text = stringValue(delta.toObject().value(u"content"_s)))
            return text;
    }
    const QJsonValue message = choice.value(u"message"_s);
    if (message.isObject())
        return stringValue(message.toObject().value(u"content"_s));
    return std::nullopt;
}

QList<ToolAwareEvent> parseLine(QByteArrayView line)
{
    const DataPayload payload = dataPayload(line);
    if (payload.kind == DataPayload::Kind::endMarker)
        return {ToolAwareEvent::done()};
    if (payload.kind == DataPayload::Kind::nothing)
        return {ToolAwareEvent::ignored()};

    const QJsonObject& choice = payload.choice;
    QList<ToolAwareEvent> events;
    if (auto text = deltaText(choice); text && !text->isEmpty())
        events.append(ToolAwareEvent::delta(*text));

    // Tool calls come from the delta whenever it is an object, even one without tool_calls; the
    // message is read only when there is no delta object.
    QJsonValue holder = choice.value(u"delta"_s);
    if (!holder.isObject())
        holder = choice.value(u"message"_s);
    if (holder.isObject()) {
        const QJsonValue calls = holder.toObject().value(u"tool_calls"_s);
        if (isArrayOfObjects(calls)) {
            const QJsonArray array = calls.toArray();
            for (qsizetype position = 0; position < array.size(); ++position) {
                const QJsonObject element = array.at(position).toObject();
                // A fragment without a usable index takes its place in this line's array, so a
                // lone one counts as call 0.
                const qint64 index = wholeNumber(element.value(u"index"_s)).value_or(position);
                std::optional<QString> name;
                QString arguments;
                const QJsonValue function = element.value(u"function"_s);
                if (function.isObject()) {
                    name = stringValue(function.toObject().value(u"name"_s));
                    arguments = stringValue(function.toObject().value(u"arguments"_s)).value_or(QString());
                }
                events.append(ToolAwareEvent::toolCallFragment(index, stringValue(element.value(u"id"_s)),
                                                               std::move(name), std::move(arguments)));
            }
        }
    }

    // A null finish_reason is no string and yields no event. A choice with content "Hi" and
    // finish_reason "stop" gives delta("Hi"), then finished("stop").
    if (auto reason = stringValue(choice.value(u"finish_reason"_s)))
        events.append(ToolAwareEvent::finished(*reason));

    if (events.isEmpty())
        return {ToolAwareEvent::ignored()};
    return events;
}

void ToolCallAccumulator::add(qint64 index, const std::optional<QString>& id, const std::optional<QString>& name,
                              const QString& arguments)
{
    // The map finds a call by its index while m_order remembers when each index first appeared.
    // Both grow together, so at() in toolCalls finds every index. Indexes arriving as 1, 0, 1
    // leave m_order as 1, 0.
    auto [it, inserted] = m_partials.try_emplace(index);
    if (inserted)
        m_order.append(index);
    Partial& partial = it->second;
    // A later non-empty id or name replaces the earlier one, and an empty one erases nothing.
    // Arguments are appended instead: the pieces {"a": and 1} become {"a":1}.
    if (id && !id->isEmpty())
        partial.id = id;
    if (name && !name->isEmpty())
        partial.name = name;
    partial.arguments += arguments;
}

QList<AIToolCall> ToolCallAccumulator::toolCalls() const
{
    QList<AIToolCall> calls;
    for (const qint64 index : m_order) {
        const Partial& partial = m_partials.at(index);
        if (!partial.name)
            continue;
        calls.append(makeToolCall(index, partial.id, *partial.name, partial.arguments));
    }
    return calls;
}

AIToolCall makeToolCall(qint64 index, const std::optional<QString>& id, const QString& name, const QString& arguments)
{
    QString trimmed = arguments.trimmed();
    if (trimmed.isEmpty())
        trimmed = u"{}"_s;
    return AIToolCall{id ? *id : u"call_"_s + QString::number(index), name, trimmed};
}

Response parseResponse(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ProviderError::malformedResponse();
    const QJsonValue choices = document.object().value(u"choices"_s);
    if (!isArrayOfObjects(choices) || choices.toArray().isEmpty())
        throw ProviderError::malformedResponse();
    const QJsonObject choice = choices.toArray().first().toObject();
    const QJsonValue messageValue = choice.value(u"message"_s);
    if (!messageValue.isObject())
        throw ProviderError::malformedResponse();
    const QJsonObject message = messageValue.toObject();

    Response response;
    const std::optional<QString> content = stringValue(message.value(u"content"_s));
    response.text = content.value_or(QString());

    const QJsonValue calls = message.value(u"tool_calls"_s);
    if (isArrayOfObjects(calls)) {
        const QJsonArray array = calls.toArray();
        for (qsizetype position = 0; position < array.size(); ++position) {
            const QJsonObject element = array.at(position).toObject();
            const QJsonValue function = element.value(u"function"_s);
            // An unusable call is skipped without failing the reply. The position still counts it,
            // so when entry 0 is skipped, entry 1 without an id becomes call_1.
            if (!function.isObject() || function.toObject().isEmpty())
                continue;
            const auto name = stringValue(function.toObject().value(u"name"_s));
            if (!name)
                continue;
            QString arguments = stringValue(function.toObject().value(u"arguments"_s)).value_or(QString());
            if (arguments.isEmpty())
                arguments = u"{}"_s;
            const auto id = stringValue(element.value(u"id"_s));
            response.toolCalls.append(
                AIToolCall{id ? *id : u"call_"_s + QString::number(position), *name, arguments});
        }
    }

    // Content that is present but empty passes and is left to the caller; missing or null content
    // with no usable call throws.
    if (response.text.isEmpty() && response.toolCalls.isEmpty() && !content)
        throw ProviderError::malformedResponse();
    response.finishReason = stringValue(choice.value(u"finish_reason"_s));
    return response;
}

std::optional<QString> errorMessage(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    // Two shapes are read: a message inside an "error" object, or one at the top level when
    // "error" is not an object.
    if (object.value(u"error"_s).isObject())
        object = object.value(u"error"_s).toObject();
    const auto message = stringValue(object.value(u"message"_s));
    if (!message || message->isEmpty())
        return std::nullopt;
    QString text = *message;
    text.replace(u'\n', u' ');
    return TextLimits::truncatedToCharacters(text, 160);
}

}  // namespace OpenAIStreamParser
