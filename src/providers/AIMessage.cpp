/*
 * Writes chat messages as the JSON objects of a chat-completions request and maps roles to their
 * text and back, with openAIJSON building on rawValue and toolCallsJSON, and aiMessageRoleFromRaw
 * finding a role by trying rawValue on each one, so a new role has to be added in both.
 */
#include "providers/AIMessage.h"

#include <QtCore/QJsonArray>

using namespace Qt::StringLiterals;

QString rawValue(AIMessage::Role role)
{
    switch (role) {
    case AIMessage::Role::system:
        return u"system"_s;
    case AIMessage::Role::user:
        return u"user"_s;
    case AIMessage::Role::assistant:
        return u"assistant"_s;
    case AIMessage::Role::tool:
        return u"tool"_s;
    }
    // Reached only by a value outside the enum, which then reads as a user message.
    return u"user"_s;
}

std::optional<AIMessage::Role> aiMessageRoleFromRaw(const QString& raw)
{
    for (const auto role : {AIMessage::Role::system, AIMessage::Role::user, AIMessage::Role::assistant,
                            AIMessage::Role::tool}) {
        // The comparison is exact: "User" or "user " names no role.
        if (rawValue(role) == raw)
            return role;
    }
    return std::nullopt;
}

QJsonObject AIMessage::toolCallsJSON(const AIToolCall& call)
{
    return QJsonObject{
        {u"id"_s, call.id},
        {u"type"_s, u"function"_s},
        {u"function"_s, QJsonObject{{u"name"_s, call.name}, {u"arguments"_s, call.argumentsJSON}}},
    };
}

QJsonObject AIMessage::openAIJSON() const
{
    QJsonObject object{{u"role"_s, rawValue(role)}};
    if (imageDataURLs.isEmpty()) {
        // Empty text is still written, as an empty string.
        object.insert(u"content"_s, content);
    } else {
        QJsonArray parts;
        if (!content.isEmpty())
            parts.append(QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, content}});
        for (const QString& url : imageDataURLs)
            parts.append(QJsonObject{{u"type"_s, u"image_url"_s}, {u"image_url"_s, QJsonObject{{u"url"_s, url}}}});
        object.insert(u"content"_s, parts);
    }
    // Without calls the key is left out, not written as an empty list.
    if (!toolCalls.isEmpty()) {
        QJsonArray calls;
        for (const AIToolCall& call : toolCalls)
            calls.append(toolCallsJSON(call));
        object.insert(u"tool_calls"_s, calls);
    }
    if (toolCallID)
        object.insert(u"tool_call_id"_s, *toolCallID);
    if (toolName)
        object.insert(u"name"_s, *toolName);
    return object;
}
