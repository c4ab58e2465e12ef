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
                failed();
                return;
            }
            written();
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
        failed();
        return;
    }
    written();
}

void ConversationDeletion::failed()
{
    m_session.applyError(std::current_exception());
    m_failureShown = m_session.bannerMessage().value_or(QString());
}

void ConversationDeletion::written()
{
    // What the failure said is no longer so: the banner goes, unless it says something else now.
    if (!m_failureShown.isEmpty() && m_session.bannerMessage() == m_failureShown)
        m_session.clearBanner();
    m_failureShown.clear();
}
