#pragma once

#include "app/PersistenceError.h"

#include <QtCore/QString>

// What a store holds in memory and has not written yet, counted as the user knows it: replies,
// the user's own messages, conversations renamed or deleted, replies removed from their conversation
// (a failed reply a retry replaced), and every other change (a document, a deleted message). A conversation counts only for a change of its own: not for the messages it
// holds, and not at all while it is new and empty (an empty "New Conversation" is nothing the user
// would lose). Records that never reached the disk and are gone again count nowhere.
struct UnsavedChanges {
    qsizetype replies = 0;
    qsizetype messages = 0;
    qsizetype conversations = 0;
    qsizetype others = 0;
    // Quitting before they are written brings these replies back at the next start.
    qsizetype removedReplies = 0;

    qsizetype total() const { return replies + messages + conversations + others + removedReplies; }
    bool isEmpty() const { return total() == 0; }
    bool operator==(const UnsavedChanges&) const = default;

    // "1 reply and 2 messages", "3 replies, 1 message, changes to 1 conversation and 1 other
    // change", "1 reply and the removal of 1 reply", "2 changes"; empty when there is nothing.
    QString summary() const;
    // The quit question's sentence: what would be lost, why (the save's cause, as the save banner
    // names it) and what each answer does; with `replyArriving`, that quitting cuts off the reply
    // still arriving.
    QString lossAtQuit(const PersistenceError& failure, bool replyArriving) const;
    // The quit question's last sentence while a reply is still arriving.
    static QString replyCutOffAtQuit();
    // For the log: counts only, never the user's text.
    QString logSummary() const;
};
