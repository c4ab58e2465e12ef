#pragma once

#include "chat/ImportedAttachment.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

class ChatMessage;
class Conversation;
class ConversationRepository;
class TextSealer;

// The records a sent message leaves in its conversation's store.
namespace MessageStoring {

// Appends the user's message of `content` to `conversation`, and with an attachment also the
// document record the message points at, in the same store, saved. Throws the store's failure.
ChatMessage* appendUserMessage(ConversationRepository& repository, Conversation* conversation, const QString& content,
                               const std::optional<ImportedAttachment>& attachment, const QDateTime& now);

// A new empty pending assistant reply, dated `now` or, when the clock is not past the last of
// `shown`, just after it, so that ordering by time keeps the reply below. Not yet appended.
ChatMessage* pendingReply(const TextSealer& sealer, const QList<ChatMessage*>& shown, const QDateTime& now);

}  // namespace MessageStoring
