#include "chat/ConversationDeletion.h"

#include "app/Conversation.h"
#include "store/ConversationRepository.h"

ConversationDeletion::ConversationDeletion(Session session, ConversationRepository& repository)
    : m_session(std::move(session)), m_repository(&repository)
{
}

void ConversationDeletion::deleteConversation(const QUuid& id)
{
    Conversation* open = m_session.current();
    if (open && open->id() == id) {
        m_session.stopResponding();
        if (m_session.isGhostOpen()) {
            // The Ghost chat was never stored: dropping it is all there is to delete.
            m_session.discardGhostChat();
        } else if ((open = m_session.current())) {
            // Nothing shows it while it goes; it comes back into view when it could not be deleted.
            m_session.setCurrent(nullptr);
            try {
                m_repository->deleteConversations({open});
            } catch (...) {
                m_session.setCurrent(open);
                m_session.applyError(std::current_exception());
                return;
            }
        }
        m_session.afterOpenConversationWent();
        return;
    }
    Conversation* conversation = m_repository->conversation(id);
    if (!conversation)
        return;
    try {
        m_repository->deleteConversations({conversation});
    } catch (...) {
        m_session.applyError(std::current_exception());
    }
}
