#pragma once

#include "providers/AIToolCall.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// One message of a request to a model.
struct AIMessage {
    enum class Role { system, user, assistant, tool };

    Role role = Role::user;
    QString content;                    // may be empty (an assistant turn that only calls tools)
    QList<AIToolCall> toolCalls;        // the calls an assistant turn asked for, in order
    std::optional<QString> toolCallID;  // for a tool message: the call it answers
    std::optional<QString> toolName;    // for a tool message: the tool that answered
    QStringList imageDataURLs;          // complete data URLs ("data:image/png;base64,...")

    // The message in the chat-completions dialect. With images, "content" is a list of parts: the
    // text first (only when there is text), then one image part per data URL.
    QJsonObject openAIJSON() const;
    // One call as {"id", "type": "function", "function": {"name", "arguments"}}; the arguments stay
    // JSON text inside a string.
    static QJsonObject toolCallsJSON(const AIToolCall& call);

    friend bool operator==(const AIMessage&, const AIMessage&) = default;
};

QString rawValue(AIMessage::Role role);
// Nothing for a text that names no role.
std::optional<AIMessage::Role> aiMessageRoleFromRaw(const QString& raw);
