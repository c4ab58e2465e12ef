#pragma once

#include "app/DeletionError.h"
#include "app/PersistenceError.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

class ChatMessage;
class Conversation;
class ImportedDocument;
class ModelContext;
class UnsavedAccount;

// The one place where conversations and messages are fetched, appended, titled, copied, pruned,
// deleted and saved, over one model context. Reads never throw; operations that save throw
// PersistenceError::saveFailed, with its cause and the store's folder, when the save fails (the
// changes stay pending). Main thread only.
class ConversationRepository {
public:
    // `now` gives the current time for appended messages; the system clock by default. With
    // `unsaved` (which must outlive the repository), what a failed save left unwritten is reported
    // there, as the quit question says it, and cleared once a save writes it.
    explicit ConversationRepository(ModelContext& context, std::function<QDateTime()> now = {},
                                    UnsavedAccount* unsaved = nullptr);
    ~ConversationRepository();
    ConversationRepository(const ConversationRepository&) = delete;
    ConversationRepository& operator=(const ConversationRepository&) = delete;

    // The name the store's item has in the account of what is not saved.
    static QString unsavedPiece();

    ModelContext& context() const { return *m_context; }

    Conversation* mostRecentConversation() const;
    // Latest updatedAt first; equal times keep the store's order.
    QList<Conversation*> allConversations() const;
    Conversation* conversation(const QUuid& id) const;

    // Links and inserts the message, moves the conversation's updatedAt to now, titles an untitled
    // conversation (Conversation::isUntitled) from its first user message, and saves.
    void appendMessage(ChatMessage* message, Conversation* conversation);
    // Appends the messages in order as appendMessage does and inserts the documents, with one save.
    // When that save fails none of it is kept: the records are removed from the context (and
    // deleted), the conversation gets back its title and time, and saveFailed is thrown; so what
    // was not stored can never be saved later by another save. Changes pending from before stay.
    void appendAllOrNothing(const QList<ChatMessage*>& messages, Conversation* conversation,
                            const QList<ImportedDocument*>& documents = {});
    // Titles the untitled conversations as their messages would have when appended: those made
    // while their title could not be sealed (a blank title), and a "New Conversation" whose user
    // message came while the title could not be sealed. The title is the first user message's that
    // gives one, else "New Conversation". Saves only when it titled some; nothing while locked.
    void nameUntitledConversations();
    // Renames to the cleaned text; saves unless the text cleans to nothing or to the current title.
    void rename(Conversation* conversation, const QString& text);
    // Copies a conversation of another store, with the documents its messages refer to, sealing
    // every sealed field afresh. Keeps every identifier. Saves; returns the copy.
    Conversation* copyIntoStore(const Conversation& source, const QList<ImportedDocument*>& sourceDocuments);
    // Every deletion below is written first, in a write of its own: what is deleted leaves the
    // context only once the store no longer holds it, and a deletion that cannot be written throws
    // DeletionError (the system's reason) and leaves everything as it was, to be deleted again.
    // Other pending changes stay pending.

    // Deletes the conversations, their messages with them; `item` names them for the error.
    void deleteConversations(const QList<Conversation*>& conversations,
                             DeletionError::Item item = DeletionError::Item::conversation);
    // Deletes the records of imported documents.
    void deleteDocuments(const QList<ImportedDocument*>& documents);
    // Deletes every conversation without messages except `keep`.
    void removeEmptyConversations(const std::optional<QUuid>& keep);
    // Deletes conversations last updated strictly before now - retention; nothing for no retention.
    void prune(std::optional<qint64> retentionSeconds, const QDateTime& now);
    // Deletes every conversation and every message (documents stay).
    void deleteAll();
    // At start, before anything shows the store: every message left pending or streaming by a
    // process that ended (nothing runs its turn any more) is marked cancelled with the content it
    // holds and ChatMessage::closedBeforeSavedNote as its error text (so it never reads as stopped
    // by the user), and saved when there was one. Returns how many. Only for the store of the process
    // that owns the data folder, before that process starts a turn. `alsoSettle`, when given, is
    // run on each such reply before the save, for what the chat layer settles in it.
    qsizetype settleUnfinishedReplies(const std::function<void(ChatMessage&)>& alsoSettle = {});
    void save();

    // Told the outcome of every save through this repository: nothing after a success, the
    // failure after a failed save. One observer per owner; removed with the owner's key.
    using SaveObserver = std::function<void(const std::optional<PersistenceError>& failure)>;
    void addSaveObserver(const void* owner, SaveObserver observer);
    void removeSaveObserver(const void* owner);

    // The title a first user message gives: its first non-empty line, at most 42 characters as
    // the user sees them, followed by "…" when cut; "New Conversation" when there is no text.
    static QString titleFromFirstMessage(const QString& content);
    // A renamed title: lines joined with one space, trimmed, at most 80 characters; may be empty.
    static QString cleanedTitle(const QString& text);

private:
    // Links, inserts, dates and titles as appendMessage does, without saving.
    void link(ChatMessage* message, Conversation* conversation);
    void notifySaveObservers(const std::optional<PersistenceError>& failure);
    // Tells the account what the context holds unwritten after the last save failed with
    // `m_lastFailure`, or that nothing is.
    void reportUnsaved();
    // ModelContext::removeWritten, its failure thrown as a DeletionError of `item` and `count`.
    void removeWritten(const QList<Conversation*>& conversations, const QList<ChatMessage*>& messages,
                       const QList<ImportedDocument*>& documents, DeletionError::Item item, qsizetype count);

    ModelContext* m_context;
    std::function<QDateTime()> m_now;
    QList<std::pair<const void*, SaveObserver>> m_saveObservers;
    UnsavedAccount* m_unsaved;
    // The failure of the last save; nothing after a save that wrote everything.
    std::optional<PersistenceError> m_lastFailure;
};
