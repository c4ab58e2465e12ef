#pragma once

#include "app/ChatMessage.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

class TextSealer;

// One stored chat. Its title and rolling summary are sealed strings. It owns the one-to-many link
// to its messages: a message is in messages() exactly when its conversation() is this one.
class Conversation final : public QObject {
    Q_OBJECT

public:
    enum class Field { id, sealedTitle, createdAt, updatedAt, sealedRollingSummary, personaPreset, spaceRaw, messages };
    Q_ENUM(Field)

    struct Stored {
        QUuid id;
        QString sealedTitle;
        QDateTime createdAt;
        QDateTime updatedAt;
        std::optional<QString> sealedRollingSummary;
        std::optional<QString> personaPreset;
        std::optional<QString> spaceRaw;
        bool operator==(const Stored&) const = default;
    };

    // A new chat's title.
    static QString newConversationTitle();

    // A new conversation; updatedAt equals createdAt. When sealing yields nothing the title is the
    // empty text.
    Conversation(const TextSealer& sealer, QUuid id, const QString& title, QDateTime createdAt,
                 QObject* parent = nullptr);
    // A conversation read back from a store, field for field (messages are linked afterwards).
    Conversation(const TextSealer& sealer, Stored stored, QObject* parent = nullptr);

    const Stored& stored() const { return m_stored; }
    QUuid id() const { return m_stored.id; }
    const QString& sealedTitle() const { return m_stored.sealedTitle; }
    const QDateTime& createdAt() const { return m_stored.createdAt; }
    const QDateTime& updatedAt() const { return m_stored.updatedAt; }
    const std::optional<QString>& sealedRollingSummary() const { return m_stored.sealedRollingSummary; }
    const std::optional<QString>& personaPreset() const { return m_stored.personaPreset; }
    const std::optional<QString>& spaceRaw() const { return m_stored.spaceRaw; }

    void setUpdatedAt(const QDateTime& time);
    void setPersonaPreset(std::optional<QString> preset);
    void setSpaceRaw(std::optional<QString> space);

    QString title() const;
    void setTitle(const QString& title);
    // Whether the conversation has no title of its own yet: "New Conversation", or the empty title
    // of one made while its title could not be sealed (the local data was locked). A stored title
    // that does not open now is not counted: it is the user's, and its bytes stay.
    bool isUntitled() const;
    std::optional<QString> rollingSummary() const;
    void setRollingSummary(const std::optional<QString>& summary);

    // The messages in relationship order (no guaranteed time order).
    const QList<ChatMessage*>& messages() const
    {
        ensureMessagesLoaded();
        return m_messages;
    }
    // The messages oldest first; equal times keep relationship order. Sorted anew on every call,
    // unless they are in that order already (as a store gives them back).
    QList<ChatMessage*> orderedMessages() const;

    // Links a message to this conversation, moving it out of any other one.
    void addMessage(ChatMessage* message);
    // Unlinks a message; it is not deleted.
    void removeMessage(ChatMessage* message);

    // Set by the context that holds a stored conversation: loads its messages the first time
    // they are needed.
    void setMessagesLoader(std::function<void()> loader) { m_messagesLoader = std::move(loader); }
    bool messagesLoaded() const { return !m_messagesLoader; }

Q_SIGNALS:
    void changed(Conversation::Field field);
    // One of its messages changed (after that message's own changed()): a view of the whole
    // conversation listens here once instead of once per message.
    void messageChanged(ChatMessage* message);

private:
    void ensureMessagesLoaded() const
    {
        if (m_messagesLoader) {
            const auto loader = std::move(m_messagesLoader);
            m_messagesLoader = nullptr;
            loader();
        }
    }

    const TextSealer* m_sealer;
    Stored m_stored;
    QList<ChatMessage*> m_messages;
    mutable std::function<void()> m_messagesLoader;
};
