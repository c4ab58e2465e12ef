#pragma once

#include "app/UnsavedChanges.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <memory>

class ChatMessage;
class Conversation;
class ImportedDocument;
class RecordStore;
class TextSealer;

// Holds and owns the chat records of one store. With a RecordStore underneath, it loads the
// conversations and documents when it is made and a conversation's messages when they are first
// needed, tracks what changed, and writes all pending changes in one batch on save(). Without one
// it keeps everything in memory only.
//
// Deleting a conversation deletes its messages; deleting a message only unlinks it from its
// conversation; documents are deleted only on their own. Main thread only.
class ModelContext final : public QObject {
    Q_OBJECT

public:
    // A context that keeps records in memory only; save() has nothing to write to.
    explicit ModelContext(const TextSealer& sealer, QObject* parent = nullptr);
    // A context over `store`; loads what it holds (throws when the store cannot be read).
    ModelContext(const TextSealer& sealer, std::unique_ptr<RecordStore> store, QObject* parent = nullptr);
    ~ModelContext() override;

    const TextSealer& sealer() const { return *m_sealer; }

    // Takes ownership. A conversation's linked messages are inserted with it.
    void insert(Conversation* conversation);
    void insert(ChatMessage* message);
    void insert(ImportedDocument* document);

    void remove(Conversation* conversation);
    void remove(ChatMessage* message);
    void remove(ImportedDocument* document);
    // Deletes the records in the store first, in a write of their own (other pending changes stay
    // pending), and only then removes them here, as remove() does, with nothing left to write. When
    // the store cannot write the deletion, its error is thrown and every record stays as it was.
    // Records the store never held simply go.
    void removeWritten(const QList<Conversation*>& conversations, const QList<ChatMessage*>& messages = {},
                       const QList<ImportedDocument*>& documents = {});

    // In store order, then insertion order.
    const QList<Conversation*>& conversations() const { return m_conversations; }
    // Every message in the context, loading all conversations' messages first.
    QList<ChatMessage*> allMessages();
    // The messages that belong to no conversation (they are loaded with the context).
    QList<ChatMessage*> messagesWithoutConversation() const;
    // Loads the messages of every conversation that has not loaded them yet. Unlike the lazy load,
    // a failed read is thrown (that conversation stays unloaded), for callers that must see every
    // stored message or fail.
    void loadAllMessages();
    const QList<ImportedDocument*>& documents() const { return m_documents; }

    Conversation* conversation(const QUuid& id) const;
    ImportedDocument* document(const QUuid& id) const;

    bool hasChanges() const;
    // What save() would write, counted for the user.
    UnsavedChanges unsavedChanges() const;
    // The folder that holds the store's files; empty without a store or in memory.
    QString storageFolder() const;
    // Writes every pending change; throws the store's error and keeps the changes pending when
    // it fails. Without a store it only forgets what was pending.
    void save();

private:
    void adopt(Conversation* conversation, bool isNew);
    void adopt(ChatMessage* message, bool isNew);
    void adopt(ImportedDocument* document, bool isNew);
    // Reads and links a conversation's stored messages. A failed read is thrown when
    // `throwOnFailure`, and otherwise leaves the conversation without messages.
    void loadMessages(Conversation* conversation, bool throwOnFailure);
    void markChanged(QObject* record);

    // The records whose deletion the store has not written yet and that the store holds, as the
    // user counts them: conversations that held something, replies and other messages deleted on
    // their own, documents.
    struct UnwrittenDeletions {
        qsizetype conversations = 0;
        qsizetype replies = 0;
        qsizetype messages = 0;
        qsizetype documents = 0;
    };

    const TextSealer* m_sealer;
    std::unique_ptr<RecordStore> m_store;
    QList<Conversation*> m_conversations;
    QHash<ChatMessage*, qint64> m_messages;  // every message held, with its adoption order
    QList<ImportedDocument*> m_documents;
    QHash<QObject*, qint64> m_changed;  // inserted or changed since the last save, by adoption order
    qint64 m_nextSequence = 0;
    QList<QUuid> m_deletedConversations;
    QList<QUuid> m_deletedMessages;
    QList<QUuid> m_deletedDocuments;
    // Records inserted since the last save: the store has never held them.
    QSet<const QObject*> m_unwritten;
    // The sealed title of each conversation the store holds, as last read or written.
    QHash<const Conversation*, QString> m_writtenTitles;
    UnwrittenDeletions m_unwrittenDeletions;
    // Set while a conversation's messages are deleted with it.
    bool m_removingConversation = false;
    // Set while records whose deletion the store has written are removed.
    bool m_removingWritten = false;
    bool m_loading = false;
};
