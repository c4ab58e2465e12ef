/*
 * Creates the records of one sent turn and hands them to the repository in a single call. The
 * user's message is built first, because the placeholder's date depends on it. pendingReply only
 * creates its message and leaves appending to the caller.
 */
#include "chat/MessageStoring.h"

#include "app/ChatMessage.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "store/ConversationRepository.h"

namespace MessageStoring {

SentTurn appendUserTurn(ConversationRepository& repository, Conversation* conversation, const QString& content,
                        const std::optional<ImportedAttachment>& attachment, const QList<ChatMessage*>& shown,
                        const QDateTime& now)
{
    const TextSealer& sealer = repository.context().sealer();
    auto* message = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, content, now,
                                    MessageStatus::delivered,
                                    attachment ? std::optional<QUuid>(attachment->id) : std::nullopt,
                                    attachment ? std::optional<QString>(attachment->filename) : std::nullopt);
    // The new message goes at the end of a copy of the list, so it is the one the reply is dated
    // against. As it carries `now` itself, the reply lands one millisecond later.
    ChatMessage* reply = pendingReply(sealer, QList<ChatMessage*>(shown) << message, now);
    QList<ImportedDocument*> documents;
    if (attachment) {
        // The record the message's attachment id points at, in the same store.
        documents.append(new ImportedDocument(sealer, attachment->id, attachment->filename, attachment->fileExtension,
                                              attachment->fileSizeBytes, attachment->characterCount(),
                                              attachment->wasTruncated, now));
    }
    repository.appendAllOrNothing({message, reply}, conversation, documents);
    return {message, reply};
}

ChatMessage* pendingReply(const TextSealer& sealer, const QList<ChatMessage*>& shown, const QDateTime& now)
{
    QDateTime created = now;
    // Only the last entry is looked at, so the list must end with its latest message. Equal times
    // are moved as well: with the last at 5000 ms and now at 4000 or 5000, the reply gets 5001.
    if (!shown.isEmpty() && created <= shown.last()->createdAt())
        created = shown.last()->createdAt().addMSecs(1);
    return new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(), created,
                           MessageStatus::pending);
}

}  // namespace MessageStoring
