#include "app/ModelContext.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"

ModelContext::ModelContext(QObject* parent) : QObject(parent) {}

ModelContext::~ModelContext() = default;  // children go with the QObject tree

void ModelContext::insert(Conversation* conversation)
{
    if (!conversation || m_conversations.contains(conversation))
        return;
    conversation->setParent(this);
    m_conversations.append(conversation);
    for (ChatMessage* message : conversation->messages())
        insert(message);
}

void ModelContext::insert(ChatMessage* message)
{
    if (!message || m_messages.contains(message))
        return;
    message->setParent(this);
    m_messages.append(message);
}

void ModelContext::insert(ImportedDocument* document)
{
    if (!document || m_documents.contains(document))
        return;
    document->setParent(this);
    m_documents.append(document);
}

void ModelContext::remove(Conversation* conversation)
{
    if (!conversation || !m_conversations.removeOne(conversation))
        return;
    // Cascade: the conversation's messages go with it.
    const QList<ChatMessage*> messages = conversation->messages();
    for (ChatMessage* message : messages)
        remove(message);
    delete conversation;
}

void ModelContext::remove(ChatMessage* message)
{
    if (!message || !m_messages.removeOne(message))
        return;
    if (Conversation* owner = message->conversation())
        owner->removeMessage(message);
    delete message;
}

void ModelContext::remove(ImportedDocument* document)
{
    if (!document || !m_documents.removeOne(document))
        return;
    delete document;
}

Conversation* ModelContext::conversation(const QUuid& id) const
{
    for (Conversation* c : m_conversations) {
        if (c->id() == id)
            return c;
    }
    return nullptr;
}

ImportedDocument* ModelContext::document(const QUuid& id) const
{
    for (ImportedDocument* d : m_documents) {
        if (d->id() == id)
            return d;
    }
    return nullptr;
}
