#pragma once

#include "providers/AIToolCall.h"

#include <QtCore/QList>
#include <QtCore/QString>

// One event of a provider's reply stream. Equal when kind and payload are equal.
class AIStreamEvent {
public:
    enum class Kind {
        text,                   // the next piece of reply text
        toolCalls,              // the tool calls of the reply
        truncatedByTokenLimit,  // the reply stopped at the output-token limit
        thinking,               // the model reasons and has produced no text yet
    };

    static AIStreamEvent text(QString piece) { return AIStreamEvent(Kind::text, std::move(piece), {}); }
    static AIStreamEvent toolCalls(QList<AIToolCall> calls) { return AIStreamEvent(Kind::toolCalls, {}, std::move(calls)); }
    static AIStreamEvent truncatedByTokenLimit() { return AIStreamEvent(Kind::truncatedByTokenLimit, {}, {}); }
    static AIStreamEvent thinking() { return AIStreamEvent(Kind::thinking, {}, {}); }

    Kind kind() const { return m_kind; }
    // The text of a text event; empty for the others.
    const QString& textPiece() const { return m_text; }
    // The calls of a toolCalls event; empty for the others.
    const QList<AIToolCall>& calls() const { return m_calls; }

    friend bool operator==(const AIStreamEvent&, const AIStreamEvent&) = default;

private:
    AIStreamEvent(Kind kind, QString text, QList<AIToolCall> calls)
        : m_kind(kind), m_text(std::move(text)), m_calls(std::move(calls))
    {
    }

    Kind m_kind;
    QString m_text;
    QList<AIToolCall> m_calls;
};

QString rawValue(AIStreamEvent::Kind kind);
