/*
 * Sets up and tears down a conversation that lives in a store of its own, and takes a failed copy
 * of it back out of the main store. start builds in order of need: the store, the repository on
 * its context, then the conversation, which is inserted before the first save.
 */
#include "chat/GhostChat.h"

#include "app/Conversation.h"
#include "app/ImportedDocument.h"
#include "app/ModelContext.h"
#include "store/ConversationRepository.h"
#include "store/PersistenceController.h"
#include "support/Clock.h"

#include <QtCore/QSet>

// The repository goes before the store it works on.
GhostChat::~GhostChat()
{
    repository.reset();
    store.reset();
}

std::unique_ptr<GhostChat> GhostChat::start(const TextSealer& sealer, Clock& clock)
{
    auto ghost = std::make_unique<GhostChat>();
    ghost->store = std::make_unique<PersistenceController>(true, sealer);
    Clock* time = &clock;
    ghost->repository =
        std::make_unique<ConversationRepository>(ghost->store->mainContext(), [time] { return time->now(); });
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), Conversation::newConversationTitle(), clock.now());
    ghost->store->mainContext().insert(conversation);
    ghost->conversation = conversation;
    // If this throws, the unique_ptr releases the half-built chat and the caller gets only the
    // exception.
    ghost->repository->save();
    return ghost;
}

void GhostChat::withdrawUnsavedCopy(ConversationRepository& main, const QUuid& conversationID,
                                    const QList<ImportedDocument*>& documents)
{
    ModelContext& context = main.context();
    if (Conversation* copy = context.conversation(conversationID))
        context.remove(copy);
    // Matched by id, not by pointer, because the listed documents belong to the Ghost chat's own
    // context.
    QSet<QUuid> ghostDocuments;
    for (const ImportedDocument* document : documents)
        ghostDocuments.insert(document->id());
    // Held as a separate list, since the loop removes documents from the context while it runs.
    const QList<ImportedDocument*> stored = context.documents();
    for (ImportedDocument* document : stored) {
        if (ghostDocuments.contains(document->id()))
            context.remove(document);
    }
}
