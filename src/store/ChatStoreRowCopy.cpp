/*
 * Copies the records of one model context into another, and takes such a copy back out by
 * identifier. Copying walks the conversations with their messages, then the messages without a
 * conversation, then the documents, and builds each record anew under the destination's sealer.
 * Taking back goes by a fingerprint in the same order, because which messages and documents may go
 * depends on what the step before left. Copying leaves the save to the caller, while taking back
 * ends with its own.
 */
#include "store/ChatStoreRowCopy.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "app/TextSealer.h"
#include "store/ChatStoreFingerprint.h"

#include <QtCore/QSet>

namespace ChatStoreLocation {

namespace {

// Whether the user has changed a copied conversation since the copy was made.
bool changedSinceCopy(const Conversation& conversation, const Fingerprint& copied, const ModelContext* source)
{
    // One message whose identifier the fingerprint lacks is enough to keep the conversation.
    // Messages missing from it are not noticed, since only those still present are checked.
    for (const ChatMessage* message : conversation.messages()) {
        if (!copied.messages.contains(message->id()))
            return true;
    }
    if (source) {
        // An original that the source no longer has counts as changed, so with nothing to compare
        // against the conversation is kept rather than deleted.
        const Conversation* original = source->conversation(conversation.id());
        if (!original || original->title() != conversation.title())
            return true;
    }
    return false;
}

}  // namespace

ChatMessage* copyMessage(const ChatMessage& source, const TextSealer& sealer)
{
    const TextSealer::Opened content = source.openedContent();
    auto* copy = new ChatMessage(sealer, source.id(), source.role(), content.text, source.createdAt(),
                                 source.status(), source.attachmentID(), source.attachmentName());
    // A present text is sealed again and stored only when sealing yields a value.
    if (const std::optional<QString> error = source.errorMessage())
        copy->setErrorMessage(error);
    if (const std::optional<QString> tools = source.toolSummary())
        copy->setToolSummary(tools);
    copy->setSourceDomains(source.sourceDomains());
    copy->setHitTokenLimit(source.hitTokenLimit());
    copy->setPlaceRaw(source.placeRaw());
    if (content.failure == TextSealer::OpenFailure::damaged) {
        // Damaged content is copied as the stored bytes it is: sealing its empty reading would
        // lose all that is left of it.
        ChatMessage::Stored stored = copy->stored();
        stored.sealedContent = source.sealedContent();
        // `stored` is a value of its own, so it outlives the message it was read from.
        delete copy;
        copy = new ChatMessage(sealer, std::move(stored));
    }
    return copy;
}

void copyRows(ModelContext& source, ModelContext& destination)
{
    source.loadAllMessages();  // a failed read stops the copy
    const TextSealer& sealer = destination.sealer();

    for (const Conversation* original : source.conversations()) {
        auto* conversation = new Conversation(sealer, original->id(), original->title(), original->createdAt());
        conversation->setUpdatedAt(original->updatedAt());
        if (const std::optional<QString> summary = original->rollingSummary())
            conversation->setRollingSummary(summary);
        conversation->setPersonaPreset(original->personaPreset());
        destination.insert(conversation);
        for (const ChatMessage* message : original->orderedMessages()) {
            ChatMessage* copy = copyMessage(*message, sealer);
            conversation->addMessage(copy);
            destination.insert(copy);
        }
    }

    // Messages with a conversation were copied in the loop above; taking them here too would
    // insert a second record with the same identifier.
    for (const ChatMessage* message : source.allMessages()) {
        if (!message->conversation())
            destination.insert(copyMessage(*message, sealer));
    }

    for (const ImportedDocument* original : source.documents()) {
        destination.insert(new ImportedDocument(sealer, original->id(), original->filename(), original->fileExtension(),
                                                original->fileSizeBytes(), original->extractedCharacterCount(),
                                                original->wasTruncated(), original->importedAt()));
    }
}

void deleteCopiedRows(const Fingerprint& copied, ModelContext& context, const ModelContext* source)
{
    // A read that fails throws here, before the first record is removed.
    context.loadAllMessages();

    // Held as a separate list, so the removals in the loop cannot disturb the iteration.
    const QList<Conversation*> conversations = context.conversations();
    for (Conversation* conversation : conversations) {
        if (copied.conversations.contains(conversation->id()) && !changedSinceCopy(*conversation, copied, source))
            context.remove(conversation);  // its messages go with it
    }

    // Copied messages of a conversation that stays, stay with it.
    for (ChatMessage* message : context.allMessages()) {
        if (copied.messages.contains(message->id()) && !message->conversation())
            context.remove(message);
    }

    // Gathered after the removals above, so that only messages that stay can hold a document back.
    // If two conversations refer to one document and just one of them goes, the document stays.
    QSet<QUuid> referenced;
    for (const ChatMessage* message : context.allMessages()) {
        if (message->attachmentID())
            referenced.insert(*message->attachmentID());
    }
    const QList<ImportedDocument*> documents = context.documents();
    for (ImportedDocument* document : documents) {
        if (copied.documents.contains(document->id()) && !referenced.contains(document->id()))
            context.remove(document);
    }

    context.save();
}

}  // namespace ChatStoreLocation
