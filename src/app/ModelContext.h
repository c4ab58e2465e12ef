#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

class ChatMessage;
class Conversation;
class ImportedDocument;

// Holds the chat records of one store in memory and owns them. Deleting a conversation deletes its
// messages; deleting a message only unlinks it from its conversation; documents are deleted only
// on their own.
class ModelContext final : public QObject {
    Q_OBJECT

public:
    explicit ModelContext(QObject* parent = nullptr);
    ~ModelContext() override;

    // Takes ownership. A message inserted through its conversation's list is inserted too.
    void insert(Conversation* conversation);
    void insert(ChatMessage* message);
    void insert(ImportedDocument* document);

    void remove(Conversation* conversation);
    void remove(ChatMessage* message);
    void remove(ImportedDocument* document);

    const QList<Conversation*>& conversations() const { return m_conversations; }
    const QList<ChatMessage*>& messages() const { return m_messages; }
    const QList<ImportedDocument*>& documents() const { return m_documents; }

    Conversation* conversation(const QUuid& id) const;
    ImportedDocument* document(const QUuid& id) const;

private:
    QList<Conversation*> m_conversations;
    QList<ChatMessage*> m_messages;
    QList<ImportedDocument*> m_documents;
};
