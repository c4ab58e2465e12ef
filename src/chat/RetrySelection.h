#pragma once

#include "providers/ContextBuilder.h"

#include <QtCore/QList>

#include <optional>

class ChatMessage;

// What the error banner's Retry runs again: the failed reply it replaces and the history its new
// turn sends. Pure: reads the messages and changes nothing.
struct RetrySelection {
    ChatMessage* failed = nullptr;
    QList<ContextBuilder::HistoryItem> history;

    // For `messages` (oldest first): the last message when it is a failed assistant reply with a user
    // message somewhere before it; the history leaves out that reply and every other failed message.
    // Nothing otherwise.
    static std::optional<RetrySelection> of(const QList<ChatMessage*>& messages);
};
