/*
 * Keeps one chat's stored values and its links to messages, and announces each change after it has
 * been made. Text goes through the sealer in both directions: setters seal before they touch the
 * field, getters open on every call. Message links have two sides, the list here and the message's
 * own pointer, and addMessage and removeMessage update both before they signal. Both also run any
 * pending loader first, so they work on the full list.
 */
#include "app/Conversation.h"

#include "app/ChatMessage.h"
#include "app/TextSealer.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString Conversation::newConversationTitle() { return u"New Conversation"_s; }

Conversation::Conversation(const TextSealer& sealer, QUuid id, const QString& title, QDateTime createdAt,
                           QObject* parent)
    : QObject(parent), m_sealer(&sealer)
{
    m_stored.id = id;
    m_stored.sealedTitle = sealer.seal(title).value_or(QString());
    m_stored.createdAt = createdAt;
    // The move comes last because createdAt is still needed for the line above.
    m_stored.updatedAt = std::move(createdAt);
}

Conversation::Conversation(const TextSealer& sealer, Stored stored, QObject* parent)
    : QObject(parent), m_sealer(&sealer), m_stored(std::move(stored))
{
}

// An equal value returns early, so listeners are not woken when nothing changed. The other two
// plain setters do the same.
void Conversation::setUpdatedAt(const QDateTime& time)
{
    if (m_stored.updatedAt == time)
        return;
    m_stored.updatedAt = time;
    Q_EMIT changed(Field::updatedAt);
}

void Conversation::setPersonaPreset(std::optional<QString> preset)
{
    if (m_stored.personaPreset == preset)
        return;
    m_stored.personaPreset = std::move(preset);
    Q_EMIT changed(Field::personaPreset);
}

void Conversation::setSpaceRaw(std::optional<QString> space)
{
    if (m_stored.spaceRaw == space)
        return;
    m_stored.spaceRaw = std::move(space);
    Q_EMIT changed(Field::spaceRaw);
}

QString Conversation::title() const { return m_sealer->open(m_stored.sealedTitle); }

// Uses the checked open because a plain open gives the empty text on failure, which would make a
// damaged or locked title look untitled.
bool Conversation::isUntitled() const
{
    const TextSealer::Opened opened = m_sealer->openChecked(m_stored.sealedTitle);
    return !opened.failure && (opened.text.isEmpty() || opened.text == newConversationTitle());
}

void Conversation::setTitle(const QString& title)
{
    // Sealing comes first, so a failure leaves the old title in place and sends no signal.
    const std::optional<QString> sealed = m_sealer->seal(title);
    if (!sealed)
        return;
    m_stored.sealedTitle = *sealed;
    Q_EMIT changed(Field::sealedTitle);
}

std::optional<QString> Conversation::rollingSummary() const
{
    if (!m_stored.sealedRollingSummary)
        return std::nullopt;
    return m_sealer->open(*m_stored.sealedRollingSummary);
}

void Conversation::setRollingSummary(const std::optional<QString>& summary)
{
    // Clearing needs no sealing, so it works even while text cannot be sealed. It signals only if
    // there was a summary to clear.
    if (!summary) {
        if (!m_stored.sealedRollingSummary)
            return;
        m_stored.sealedRollingSummary.reset();
        Q_EMIT changed(Field::sealedRollingSummary);
        return;
    }
    const std::optional<QString> sealed = m_sealer->seal(*summary);
    if (!sealed)
        return;
    m_stored.sealedRollingSummary = *sealed;
    Q_EMIT changed(Field::sealedRollingSummary);
}

QList<ChatMessage*> Conversation::orderedMessages() const
{
    // This copy shares its data with m_messages until the sort detaches it, so sorting never
    // reorders the conversation's own list.
    QList<ChatMessage*> ordered = messages();
    const auto earlier = [](const ChatMessage* a, const ChatMessage* b) { return a->createdAt() < b->createdAt(); };
    // Messages come back from the store in the order they were written, which is nearly always
    // time order: a list in order is handed out as it is, shared and not sorted again.
    if (!std::is_sorted(ordered.cbegin(), ordered.cend(), earlier))
        std::stable_sort(ordered.begin(), ordered.end(), earlier);
    return ordered;
}

void Conversation::addMessage(ChatMessage* message)
{
    if (!message || message->conversation() == this)
        return;
    // Loading first puts the stored messages in the list before the new one is appended.
    ensureMessagesLoaded();
    if (Conversation* previous = message->conversation())
        previous->removeMessage(message);
    m_messages.append(message);
    // The back pointer is set before the signal, so a listener sees both sides of the link agree.
    message->setConversation(this);
    Q_EMIT changed(Field::messages);
}

void Conversation::removeMessage(ChatMessage* message)
{
    if (!message || message->conversation() != this)
        return;
    ensureMessagesLoaded();
    m_messages.removeOne(message);
    message->setConversation(nullptr);
    Q_EMIT changed(Field::messages);
}
