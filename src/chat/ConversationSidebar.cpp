/*
 * Builds the sidebar's rows by copying the id, title and date out of each stored conversation that
 * passes the filters, in the order the repository returns them.
 */
#include "chat/ConversationSidebar.h"

#include "app/Conversation.h"
#include "chat/LegacyModuleConversations.h"
#include "store/ConversationRepository.h"

#include <QtCore/QSet>

namespace ConversationSidebar {

QList<Row> rows(ConversationRepository& repository, const SettingsRepository& settings)
{
    const QSet<QUuid> legacy = LegacyModuleConversations::legacyModuleConversationIDs(settings);
    QList<Row> rows;
    for (Conversation* conversation : repository.allConversations()) {
        if (conversation->personaPreset() || legacy.contains(conversation->id()))
            continue;
        const QString title = conversation->title();
        // Both conditions must hold: a conversation with messages keeps its row under the default
        // title, as does an empty one with another title.
        if (title == Conversation::newConversationTitle() && conversation->messages().isEmpty())
            continue;
        rows.append(Row{conversation->id(), title, conversation->updatedAt()});
    }
    return rows;
}

}  // namespace ConversationSidebar
