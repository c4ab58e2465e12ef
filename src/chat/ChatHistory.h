#pragma once

#include "providers/ContextBuilder.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

class ChatMessage;
struct ImportedAttachment;

// The history a chat turn sends, built from the open conversation's messages (oldest first).
// Pure: reads the messages and changes nothing.
namespace ChatHistory {

// The user item that asks the model to carry on a reply cut off by the token limit.
QString continuePrompt();

// One item per message with text, in order: failed messages and `skipped` are left out, and the
// walk ends after `lastIncluded` when it is given.
QList<ContextBuilder::HistoryItem> historyOf(const QList<ChatMessage*>& messages, const ChatMessage* skipped,
                                             const ChatMessage* lastIncluded = nullptr);

// The history of a message just sent: everything before `placeholder` (its empty reply). When
// `sent` is the last message before the placeholder, only its item carries the attachment: the
// attachment's prompt text before "User request: " and `request`, and its image as a JPEG data URL.
QList<ContextBuilder::HistoryItem> forSending(const QList<ChatMessage*>& messages, const ChatMessage* sent,
                                              const ChatMessage* placeholder,
                                              const std::optional<ImportedAttachment>& attachment,
                                              const QString& request);

// The history of a reply continued after the token limit: everything up to `reply`, then the
// continue prompt as a user item.
QList<ContextBuilder::HistoryItem> forContinuing(const QList<ChatMessage*>& messages, const ChatMessage* reply);

}  // namespace ChatHistory
