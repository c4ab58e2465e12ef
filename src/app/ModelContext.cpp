/*
 * Keeps chat records in memory over an optional store and collects what has to be written. Records
 * enter through adopt(), which takes ownership and listens to their change signals; from then on
 * edits land in m_changed and deletions in the id lists, until save() hands both to the store as
 * one batch. m_unwritten tells which records the store has never held, so that deleting them is
 * not counted as an unsaved change. Three flags alter the shared paths: while rows load, while a
 * conversation takes its messages along, and while a deletion already written is repeated in
 * memory.
 */
#include "app/ModelContext.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/RecordStore.h"

#include <QtCore/QScopedValueRollback>
#include <QtCore/QSet>

#include <algorithm>

ModelContext::ModelContext(const TextSealer& sealer, QObject* parent) : QObject(parent), m_sealer(&sealer) {}

ModelContext::ModelContext(const TextSealer& sealer, std::unique_ptr<RecordStore> store, QObject* parent)
    : QObject(parent), m_sealer(&sealer), m_store(std::move(store))
{
    // While this is set, markChanged() ignores signals, so filling the context does not make
    // stored records pending.
    const QScopedValueRollback loading(m_loading, true);
    for (Conversation::Stored& row : m_store->loadConversations())
        adopt(new Conversation(sealer, std::move(row)), false);
    // Only messages without a conversation are read here, since no conversation would ever ask for
    // them; the others wait for their conversation's loader.
    for (ChatMessage::Stored& row : m_store->loadMessagesWithoutConversation())
        adopt(new ChatMessage(sealer, std::move(row)), false);
    for (ImportedDocument::Stored& row : m_store->loadDocuments())
        adopt(new ImportedDocument(sealer, std::move(row)), false);
}

// The QObject base class deletes the children after this class's members are destroyed, so
// markChanged() must not be called by then.
ModelContext::~ModelContext()
{
    // Records go with the QObject tree; stop tracking their last signals first.
    for (QObject* child : children())
        child->disconnect(this);
}

void ModelContext::adopt(Conversation* conversation, bool isNew)
{
    conversation->setParent(this);
    m_conversations.append(conversation);
    // A change of the message list alone does not make the conversation pending: each message is
    // tracked and written as a record of its own.
    connect(conversation, &Conversation::changed, this, [this, conversation](Conversation::Field field) {
        if (field != Conversation::Field::messages)
            markChanged(conversation);
    });
    // A new conversation is pending at once and needs no loader, as the store has no messages for
    // it. A stored one has its title noted instead, so that unsavedChanges() can tell a rename
    // from other edits.
    if (isNew) {
        m_changed.insert(conversation, m_nextSequence++);
        m_unwritten.insert(conversation);
    } else {
        m_writtenTitles.insert(conversation, conversation->sealedTitle());
        if (m_store)
            conversation->setMessagesLoader([this, conversation] { loadMessages(conversation, false); });
    }
}

void ModelContext::adopt(ChatMessage* message, bool isNew)
{
    message->setParent(this);
    m_messages.insert(message, m_nextSequence++);
    connect(message, &ChatMessage::changed, this, [this, message] { markChanged(message); });
    if (isNew) {
        // The message is pending under the same number it is listed by, so new messages are
        // written in the order allMessages() returns them.
        m_changed.insert(message, m_messages.value(message));
        m_unwritten.insert(message);
    }
}

void ModelContext::adopt(ImportedDocument* document, bool isNew)
{
    document->setParent(this);
    m_documents.append(document);
    connect(document, &ImportedDocument::changed, this, [this, document] { markChanged(document); });
    if (isNew) {
        m_changed.insert(document, m_nextSequence++);
        m_unwritten.insert(document);
    }
}

void ModelContext::loadMessages(Conversation* conversation, bool throwOnFailure)
{
    QList<ChatMessage::Stored> rows;
    try {
        // Read before the loader is cleared and before anything is linked, so a read that throws
        // has changed nothing here.
        rows = m_store->loadMessages(conversation->id());
    } catch (...) {
        if (throwOnFailure)
            throw;
        // A failed read leaves the conversation without messages, as a failed fetch finds nothing.
        return;
    }
    // Linking a message asks for the conversation's messages; they count as loaded from here on.
    conversation->setMessagesLoader({});
    // Linking only restores a relationship the store already has, so the signals it may raise must
    // not mark the conversation or its messages as pending.
    const QScopedValueRollback loading(m_loading, true);
    for (ChatMessage::Stored& row : rows) {
        auto* message = new ChatMessage(*m_sealer, std::move(row));
        adopt(message, false);
        conversation->addMessage(message);
    }
}

void ModelContext::loadAllMessages()
{
    if (!m_store)
        return;
    // Stops at the first read that fails. Conversations loaded before it stay loaded, so a later
    // call goes on with the rest.
    for (Conversation* conversation : std::as_const(m_conversations)) {
        if (!conversation->messagesLoaded())
            loadMessages(conversation, true);
    }
}

void ModelContext::markChanged(QObject* record)
{
    // The first change since the last save fixes a record's place: one marked with number 5 keeps
    // 5 however often it changes again, and a new record keeps the number from its insertion.
    if (!m_loading && !m_changed.contains(record))
        m_changed.insert(record, m_nextSequence++);
}

void ModelContext::insert(Conversation* conversation)
{
    // Null, or a record already held, is ignored; adopting it twice would list it and connect its
    // signal a second time.
    if (!conversation || m_conversations.contains(conversation))
        return;
    adopt(conversation, true);
    for (ChatMessage* message : conversation->messages())
        insert(message);
}

void ModelContext::insert(ChatMessage* message)
{
    if (!message || m_messages.contains(message))
        return;
    adopt(message, true);
}

void ModelContext::insert(ImportedDocument* document)
{
    if (!document || m_documents.contains(document))
        return;
    adopt(document, true);
}

void ModelContext::remove(Conversation* conversation)
{
    // removeOne() both tests that the record is held and takes it out of the list, so null or an
    // unknown pointer changes nothing.
    if (!conversation || !m_conversations.removeOne(conversation))
        return;
    // Cascade: the conversation's messages go with it (unloaded ones go with it in the store).
    const bool loaded = conversation->messagesLoaded();
    // A separate list is needed because each removal below takes a message out of the
    // conversation. Unloaded messages are not fetched just to be deleted.
    const QList<ChatMessage*> messages = loaded ? conversation->messages() : QList<ChatMessage*>();
    // A deleted conversation is one change, whatever number of messages went with it; one the
    // store holds empty, or does not hold at all, is none.
    const bool holdsMessages = !loaded || std::any_of(messages.cbegin(), messages.cend(), [this](ChatMessage* m) {
        // Unloaded messages cannot be examined, so they count as held by the store. A loaded
        // conversation whose two messages were both inserted since the last save holds none, and
        // its deletion is not counted.
        return !m_unwritten.contains(m);
    });
    {
        // Keeps the messages from being counted one by one. Their ids are still queued for
        // deletion, unless the store has already written it.
        const QScopedValueRollback cascade(m_removingConversation, true);
        for (ChatMessage* message : messages)
            remove(message);
    }
    // m_unwritten.remove() stands first so that it runs in each case and leaves no pointer to the
    // deleted record behind. It returns true for a conversation the store never held, which ends
    // the test without counting.
    if (!m_unwritten.remove(conversation) && holdsMessages && !m_removingWritten)
        ++m_unwrittenDeletions.conversations;
    m_writtenTitles.remove(conversation);
    m_changed.remove(conversation);
    if (!m_removingWritten)
        m_deletedConversations.append(conversation->id());
    // Cut before the delete, so that no late signal can put the dying pointer back into m_changed.
    conversation->disconnect(this);
    delete conversation;
}

void ModelContext::remove(ChatMessage* message)
{
    if (!message || !m_messages.remove(message))
        return;
    // Disconnected before it is unlinked, because a signal raised by the unlinking would mark a
    // record that is about to be deleted.
    message->disconnect(this);
    if (Conversation* owner = message->conversation())
        owner->removeMessage(message);
    m_changed.remove(message);
    if (!m_removingWritten)
        m_deletedMessages.append(message->id());
    // A message that goes with its conversation is part of that one change. One deleted on its own
    // is counted by role, since lost replies are reported apart from other messages.
    if (!m_unwritten.remove(message) && !m_removingConversation && !m_removingWritten)
        ++(message->role() == MessageRole::assistant ? m_unwrittenDeletions.replies : m_unwrittenDeletions.messages);
    delete message;
}

void ModelContext::remove(ImportedDocument* document)
{
    if (!document || !m_documents.removeOne(document))
        return;
    document->disconnect(this);
    m_changed.remove(document);
    if (!m_removingWritten)
        m_deletedDocuments.append(document->id());
    if (!m_unwritten.remove(document) && !m_removingWritten)
        ++m_unwrittenDeletions.documents;
    delete document;
}

void ModelContext::removeWritten(const QList<Conversation*>& conversations, const QList<ChatMessage*>& messages,
                                 const QList<ImportedDocument*>& documents)
{
    // The whole deletion is gathered and written before any record is touched. Entries that are
    // null, not held here or never written are left out of it, as the store has no row to delete
    // for them.
    if (m_store) {
        RecordStore::Changes deletion;
        for (const Conversation* c : conversations) {
            if (c && m_conversations.contains(c) && !m_unwritten.contains(c))
                deletion.deletedConversations.append(c->id());
        }
        for (ChatMessage* m : messages) {
            if (m && m_messages.contains(m) && !m_unwritten.contains(m))
                deletion.deletedMessages.append(m->id());
        }
        for (ImportedDocument* d : documents) {
            if (d && m_documents.contains(d) && !m_unwritten.contains(d))
                deletion.deletedDocuments.append(d->id());
        }
        if (!deletion.isEmpty())
            m_store->apply(deletion);  // throws; nothing is removed
    }
    // The store is done with these records, so remove() now neither queues their ids nor counts
    // them; it only drops them and their pending edits.
    const QScopedValueRollback written(m_removingWritten, true);
    // Messages first: those of a conversation below would be gone with it.
    for (ChatMessage* m : messages)
        remove(m);
    for (Conversation* c : conversations)
        remove(c);
    for (ImportedDocument* d : documents)
        remove(d);
}

QList<ChatMessage*> ModelContext::allMessages()
{
    for (Conversation* conversation : std::as_const(m_conversations))
        conversation->messages();  // loads them
    // Taken after the loop above, since loading adds to m_messages. A conversation whose read
    // fails is passed over silently here, unlike in loadAllMessages().
    QList<ChatMessage*> messages = m_messages.keys();
    // A hash has no useful order, so the adoption number decides: a message numbered 3 comes
    // before one numbered 7, whatever their conversations or times.
    std::sort(messages.begin(), messages.end(),
              [this](ChatMessage* a, ChatMessage* b) { return m_messages.value(a) < m_messages.value(b); });
    return messages;
}

QList<ChatMessage*> ModelContext::messagesWithoutConversation() const
{
    QList<ChatMessage*> messages;
    // Looks only at messages already held and loads nothing: a message still waiting in the store
    // belongs to a conversation anyway.
    for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it) {
        if (!it.key()->conversation())
            messages.append(it.key());
    }
    std::sort(messages.begin(), messages.end(),
              [this](ChatMessage* a, ChatMessage* b) { return m_messages.value(a) < m_messages.value(b); });
    return messages;
}

Conversation* ModelContext::conversation(const QUuid& id) const
{
    // A linear search over the records in memory; an unknown or removed id gives null.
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

bool ModelContext::hasChanges() const
{
    // This can be true while unsavedChanges() counts nothing, for example when only a
    // conversation's summary has changed.
    return !m_changed.isEmpty() || !m_deletedConversations.isEmpty() || !m_deletedMessages.isEmpty() ||
           !m_deletedDocuments.isEmpty();
}

UnsavedChanges ModelContext::unsavedChanges() const
{
    UnsavedChanges unsaved;
    QSet<const Conversation*> withPendingMessages;
    QSet<QUuid> pendingAttachments;
    // Messages go first, in a pass of their own: the second pass must know which conversations and
    // attachments a pending message already covers, and the hash yields records in no fixed order.
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        if (const auto* m = qobject_cast<const ChatMessage*>(it.key())) {
            ++(m->role() == MessageRole::assistant ? unsaved.replies : unsaved.messages);
            // A message without a conversation adds null here, which matches no conversation
            // below.
            withPendingMessages.insert(m->conversation());
            if (m->attachmentID())
                pendingAttachments.insert(*m->attachmentID());
        }
    }
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        if (const auto* c = qobject_cast<const Conversation*>(it.key())) {
            // A conversation changes its time (and first title) with each appended message; a new
            // one counts with its messages, and an empty new one not at all.
            const auto written = m_writtenTitles.constFind(c);
            // A new conversation with one question and one reply therefore counts as one message
            // and one reply, and not as a conversation too.
            if (withPendingMessages.contains(c) || written == m_writtenTitles.cend())
                continue;
            // Renamed: its title reads otherwise than the stored one (a title set back, sealed
            // anew, reads the same). A change of its time or summary alone is nothing to the user.
            if (*written != c->sealedTitle() && m_sealer->open(*written) != c->title())
                ++unsaved.conversations;
        } else if (const auto* d = qobject_cast<const ImportedDocument*>(it.key())) {
            // A message's attachment goes with the message.
            if (!pendingAttachments.contains(d->id()))
                ++unsaved.others;
        }
    }
    unsaved.conversations += m_unwrittenDeletions.conversations;
    unsaved.removedReplies += m_unwrittenDeletions.replies;
    // Deleted messages that are not replies share a count with deleted documents: two such
    // messages and one document add 3.
    unsaved.others += m_unwrittenDeletions.messages + m_unwrittenDeletions.documents;
    return unsaved;
}

QString ModelContext::storageFolder() const { return m_store ? m_store->storageFolder() : QString(); }

void ModelContext::save()
{
    if (m_store) {
        // Rows are written in the order their records came into the context, so new rows keep
        // that order in the store (messages with equal times read back in it).
        QList<QObject*> changed = m_changed.keys();
        std::sort(changed.begin(), changed.end(),
                  [this](QObject* a, QObject* b) { return m_changed.value(a) < m_changed.value(b); });
        RecordStore::Changes changes;
        for (QObject* record : std::as_const(changed)) {
            if (auto* c = qobject_cast<Conversation*>(record)) {
                changes.conversations.append(c->stored());
            } else if (auto* m = qobject_cast<ChatMessage*>(record)) {
                // The row carries the id of the message's conversation, or nothing when it has
                // none, because the link is not part of the stored message itself.
                changes.messages.append(
                    {m->stored(), m->conversation() ? std::optional<QUuid>(m->conversation()->id()) : std::nullopt});
            } else if (auto* d = qobject_cast<ImportedDocument*>(record)) {
                changes.documents.append(d->stored());
            }
        }
        changes.deletedConversations = m_deletedConversations;
        changes.deletedMessages = m_deletedMessages;
        changes.deletedDocuments = m_deletedDocuments;
        if (!changes.isEmpty())
            m_store->apply(changes);  // throws; everything stays pending
    }
    // Reached only once the store has taken the batch, or when there is no store. The titles are
    // noted before m_changed is cleared, as it alone tells which conversations were pending.
    for (auto it = m_changed.cbegin(); it != m_changed.cend(); ++it) {
        if (const auto* c = qobject_cast<const Conversation*>(it.key()))
            m_writtenTitles.insert(c, c->sealedTitle());
    }
    m_changed.clear();
    // Records inserted until now count as written from here on, so deleting one later is an
    // unsaved change again.
    m_unwritten.clear();
    m_deletedConversations.clear();
    m_deletedMessages.clear();
    m_deletedDocuments.clear();
    m_unwrittenDeletions = {};
}
