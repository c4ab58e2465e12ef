#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>

class Clock;
class Conversation;
class ConversationRepository;
class ImportedDocument;
class PersistenceController;
class TextSealer;

// A Ghost chat: one conversation in a private store in memory, never written to disk unless the
// user keeps it.
struct GhostChat {
    std::unique_ptr<PersistenceController> store;
    std::unique_ptr<ConversationRepository> repository;
    Conversation* conversation = nullptr;

    // The words typed in the Ghost chat's composer and not sent, held while another chat is open;
    // in memory only, and gone with the Ghost chat.
    QString heldDraft;

    ~GhostChat();

    // A new Ghost chat holding one empty "New Conversation", sealed with `sealer` and dated by
    // `clock` (which must outlive it). Throws when its store cannot be made or saved.
    static std::unique_ptr<GhostChat> start(const TextSealer& sealer, Clock& clock);

    // Takes a Ghost chat's copy whose save failed, with the Ghost chat's documents, back out of the
    // context of `main` (the conversation store).
    static void withdrawUnsavedCopy(ConversationRepository& main, const QUuid& conversationID,
                                    const QList<ImportedDocument*>& documents);
};
