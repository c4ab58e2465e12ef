#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <exception>
#include <functional>
#include <optional>

class Conversation;
class ConversationRepository;

// Deleting a conversation from the chat. The deletion is written to the store first; the
// conversation leaves the sidebar and the screen only once the store no longer holds it. A deletion
// that cannot be written (a full disk, a folder that cannot be written) keeps the conversation
// where it was, open when it was open, and the banner says it was not deleted and why; the user
// deletes it again once there is room. The banner goes once a later deletion is written, unless
// something else replaced it meanwhile. Main thread only.
class ConversationDeletion final {
public:
    // What the deletion reads and changes in the chat session. Every callback is set.
    struct Session {
        std::function<Conversation*()> current;
        std::function<bool()> isGhostOpen;
        std::function<void(Conversation*)> setCurrent;
        std::function<void()> stopResponding;
        // Drops the open Ghost chat, which was never stored.
        std::function<void()> discardGhostChat;
        // After the open conversation went: opens the most recent one (or a new one), drops the
        // pending attachment and shows the messages.
        std::function<void()> afterOpenConversationWent;
        // Shows the banner for a failure.
        std::function<void(const std::exception_ptr&)> applyError;
        // The message of the banner shown now; none without one.
        std::function<std::optional<QString>()> bannerMessage;
        std::function<void()> clearBanner;
    };

    ConversationDeletion(Session session, ConversationRepository& repository);

    // Deletes the conversation with `id`, or the open Ghost chat; nothing for an unknown id.
    void deleteConversation(const QUuid& id);

private:
    void failed();
    void written();

    Session m_session;
    // The banner message a failed deletion showed, until a deletion is written.
    QString m_failureShown;
    ConversationRepository* m_repository;
};
