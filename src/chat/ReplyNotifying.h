#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

// Posts the chat's user notifications: a reply that arrived while the window was in the back, and
// a turn that failed. The application's notification service stands behind it.
class ReplyNotifying {
public:
    virtual ~ReplyNotifying() = default;

    // The reply notification "reply-" + the conversation's identifier.
    virtual void notifyReply(const QUuid& conversationID) = 0;
    // The reply notification of the Ghost chat, "reply-ghost".
    virtual void notifyGhostReply() = 0;
    // "Connection problem" with `message`, identifier "provider-failure".
    virtual void notifyProviderFailure(const QString& message) = 0;

protected:
    ReplyNotifying() = default;
    ReplyNotifying(const ReplyNotifying&) = default;
    ReplyNotifying& operator=(const ReplyNotifying&) = default;
};
