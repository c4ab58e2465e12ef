#pragma once

#include "app/PersistenceError.h"
#include "app/UserPresentableError.h"

#include <QtCore/QString>

// A deletion that could not be written: what was to go is still on disk, so it stays shown, and
// the user is told it was not deleted and why (the system's words: "No space left on device").
// Deleting it again once there is room writes it then (the user does, so it is not offered as a
// plain retry).
class DeletionError final : public UserPresentableError {
public:
    enum class Item {
        conversation,   // one conversation
        conversations,  // `count` conversations (those past the keep-for time)
        history,        // the whole conversation history
        documents,      // the records of imported documents
        note,           // one or more memory notes
        undoneNote,     // the memory note a chat's Undo takes back
        notes,          // every memory note
    };

    DeletionError(Item item, QString reason, qsizetype count = 1)
        : m_item(item), m_reason(std::move(reason)), m_count(count)
    {
    }
    // The deletion of store records that a failed write of the conversation store left undone;
    // its reason is the system's words for the store's failure.
    static DeletionError ofStore(Item item, const PersistenceError& failure, qsizetype count = 1);

    Item item() const { return m_item; }
    // Why it was not written, as the system says it.
    const QString& reason() const { return m_reason; }
    qsizetype count() const { return m_count; }

    // "The conversation was not deleted: No space left on device."
    QString message() const override;
    // That it is still on this computer, and what to do before deleting it again.
    std::optional<QString> suggestion() const override;

    bool operator==(const DeletionError& other) const
    {
        return m_item == other.m_item && m_reason == other.m_reason && m_count == other.m_count;
    }

    // The system's words for a failed write of the conversation store.
    static QString reasonOf(const PersistenceError& failure);

private:
    Item m_item;
    QString m_reason;
    qsizetype m_count;
};
