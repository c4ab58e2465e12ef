/*
 * Picks the conversation the chat shows next, reusing a stored one where it fits and otherwise
 * falling back to insertNew. emptyOrNew and mostRecentOrNew both ask the repository for its most
 * recent conversation and pass the caller's failure callback on, so a failed save still gives them
 * a conversation to return.
 */
#include "chat/ConversationOpening.h"

#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "store/ConversationRepository.h"

namespace ConversationOpening {

Conversation* insertNew(ConversationRepository& repository, const QDateTime& now, const SaveFailed& saveFailed)
{
    auto* conversation =
        new Conversation(repository.context().sealer(), QUuid::createUuid(), Conversation::newConversationTitle(), now);
    repository.context().insert(conversation);
    try {
        repository.save();
    } catch (...) {
        // Must be called inside the handler, where current_exception still holds the store's
        // failure.
        saveFailed(std::current_exception());
    }
    return conversation;
}

Conversation* emptyOrNew(ConversationRepository& repository, const QDateTime& now, const SaveFailed& saveFailed)
{
    Conversation* recent = repository.mostRecentConversation();
    // Only the most recent conversation is looked at; an older empty one is not reused.
    return recent && recent->messages().isEmpty() ? recent : insertNew(repository, now, saveFailed);
}

Conversation* mostRecentOrNew(ConversationRepository& repository, const QDateTime& now,
                              const SaveFailed& saveFailed)
{
    Conversation* recent = repository.mostRecentConversation();
    return recent ? recent : insertNew(repository, now, saveFailed);
}

Conversation* remembered(const ConversationRepository& repository, Conversation* ghost,
                         const std::optional<QUuid>& id)
{
    if (!id)
        return nullptr;
    if (ghost && ghost->id() == *id)
        return ghost;
    return repository.conversation(*id);
}

}  // namespace ConversationOpening
