#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

class ConversationRepository;
class SettingsRepository;

// The rows of the conversation sidebar.
namespace ConversationSidebar {

// One row of the conversation sidebar.
struct Row {
    QUuid id;
    QString title;
    QDateTime updatedAt;
    friend bool operator==(const Row&, const Row&) = default;
};

// The rows of the stored conversations, newest first: no persona chats, no legacy chats (the ids
// the settings record), no empty "New Conversation".
QList<Row> rows(ConversationRepository& repository, const SettingsRepository& settings);

}  // namespace ConversationSidebar
