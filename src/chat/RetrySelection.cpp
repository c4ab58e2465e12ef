/*
 * Decides whether the last message can be retried and, if so, pairs it with the history to send
 * again.
 */
#include "chat/RetrySelection.h"

#include "app/ChatMessage.h"
#include "chat/ChatHistory.h"

#include <algorithm>

std::optional<RetrySelection> RetrySelection::of(const QList<ChatMessage*>& messages)
{
    ChatMessage* failed = messages.isEmpty() ? nullptr : messages.last();
    if (!failed || failed->role() != MessageRole::assistant || failed->status() != MessageStatus::failed)
        return std::nullopt;
    // The list is not empty here, so cend() - 1 is valid. A lone failed reply gives nothing, as
    // there is no question to answer again.
    const bool hasUserMessage = std::any_of(messages.cbegin(), messages.cend() - 1,
                                            [](const ChatMessage* m) { return m->role() == MessageRole::user; });
    if (!hasUserMessage)
        return std::nullopt;
    return RetrySelection{failed, ChatHistory::historyOf(messages, failed)};
}
