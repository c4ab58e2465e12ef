#pragma once

#include "providers/AIMessage.h"

#include "app/MessageRole.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// Turns a conversation's history into the messages of one request: the system prompt first, the
// most recent messages in full, and everything older replaced by one system message that says how
// many were left out and what they were about. No model is asked for that summary.
class ContextBuilder {
public:
    struct HistoryItem {
        MessageRole role = MessageRole::user;
        QString content;
        QStringList images;  // data URLs

        friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
    };

    // At least this many of the latest messages are always sent in full.
    static constexpr qsizetype minimumWindow = 4;
    // Quotes in the built summary are cut to this many characters.
    static constexpr qsizetype quoteLimit = 140;

    ContextBuilder() = delete;

    // `history` oldest first; `rollingSummary`, when given (even empty), replaces the built summary.
    static QList<AIMessage> build(const QList<HistoryItem>& history, qsizetype maxContextMessages,
                                  const QString& systemPrompt, const std::optional<QString>& rollingSummary = {});
    // Two sentences quoting the omitted messages: how the conversation began and its latest omitted turn.
    static QString summary(const QList<HistoryItem>& omitted);
};
