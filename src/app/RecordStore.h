#pragma once

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"

#include <QtCore/QList>
#include <QtCore/QUuid>

#include <optional>

// The storage under a ModelContext: it loads stored rows and applies a batch of changes at once.
// The conversation store implements it over SQLite.
class RecordStore {
public:
    struct MessageRow {
        ChatMessage::Stored message;
        std::optional<QUuid> conversationId;
    };

    // One save: rows to insert or update (by id) and ids to delete. Applied in one transaction:
    // all of it or nothing.
    struct Changes {
        QList<Conversation::Stored> conversations;
        QList<MessageRow> messages;
        QList<ImportedDocument::Stored> documents;
        QList<QUuid> deletedConversations;  // their messages go with them
        QList<QUuid> deletedMessages;
        QList<QUuid> deletedDocuments;
        bool isEmpty() const
        {
            return conversations.isEmpty() && messages.isEmpty() && documents.isEmpty() &&
                   deletedConversations.isEmpty() && deletedMessages.isEmpty() && deletedDocuments.isEmpty();
        }
    };

    virtual ~RecordStore() = default;

    // In store order. Throw on a failed read.
    virtual QList<Conversation::Stored> loadConversations() = 0;
    virtual QList<ChatMessage::Stored> loadMessages(const QUuid& conversationId) = 0;
    virtual QList<ChatMessage::Stored> loadMessagesWithoutConversation() = 0;
    virtual QList<ImportedDocument::Stored> loadDocuments() = 0;

    // Throws on failure; then nothing of the batch is stored.
    virtual void apply(const Changes& changes) = 0;

    // The folder that holds the store's files, for texts that name it; empty in memory.
    virtual QString storageFolder() const { return QString(); }
};
