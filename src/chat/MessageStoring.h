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

// A sent message's records: the user's message and the reply's pending placeholder.
struct SentTurn {
    ChatMessage* message = nullptr;
    ChatMessage* reply = nullptr;
};

// Appends the user's message of `content` to `conversation`, with an attachment also the document
// record the message points at, and the reply's pending placeholder (dated after `shown` and the
// message), all in the same store and saved at once. When that save fails none of them is kept,
// so the message can never reach the store later as sent, and the store's failure is thrown.
SentTurn appendUserTurn(ConversationRepository& repository, Conversation* conversation, const QString& content,
                        const std::optional<ImportedAttachment>& attachment, const QList<ChatMessage*>& shown,
                        const QDateTime& now);

// A new empty pending assistant reply, dated `now` or, when the clock is not past the last of
// `shown`, just after it, so that ordering by time keeps the reply below. Not yet appended.
ChatMessage* pendingReply(const TextSealer& sealer, const QList<ChatMessage*>& shown, const QDateTime& now);

}  // namespace MessageStoring
