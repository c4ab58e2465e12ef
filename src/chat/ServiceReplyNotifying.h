#pragma once

#include "chat/ReplyNotifying.h"
#include "system/NotificationService.h"

// Reply notifications through the application's notification service. The outcome of a reply's
// post is not read: a notification that could not be shown changes nothing in the chat.
class ServiceReplyNotifying final : public ReplyNotifying {
public:
    explicit ServiceReplyNotifying(NotificationService& notifications) : m_notifications(&notifications) {}

    void notifyReply(const QUuid& conversationID) override { m_notifications->notifyReply(conversationID); }
    void notifyGhostReply() override { m_notifications->notifyGhostReply(); }
    void notifyProviderFailure(const QString& message) override { m_notifications->notifyProviderFailure(message); }

private:
    NotificationService* m_notifications;
};
