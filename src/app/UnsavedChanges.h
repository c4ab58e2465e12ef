#pragma once

#include "app/PersistenceError.h"

#include <QtCore/QString>

// What a store holds in memory and has not written yet, counted as the user knows it: replies,
// the user's own messages, and every other change (a title, a document, a deletion). A
// conversation that changed only because one of its pending messages did is not counted apart.
struct UnsavedChanges {
    qsizetype replies = 0;
    qsizetype messages = 0;
    qsizetype others = 0;

    qsizetype total() const { return replies + messages + others; }
    bool isEmpty() const { return total() == 0; }
    bool operator==(const UnsavedChanges&) const = default;

    // "1 reply and 2 messages", "3 replies, 1 message and 1 other change", "2 changes"; empty
    // when there is nothing.
    QString summary() const;
    // The quit question's sentence: what would be lost, why (the save's cause, as the save banner
    // names it) and what each answer does.
    QString lossAtQuit(const PersistenceError& failure) const;
    // For the log: counts only, never the user's text.
    QString logSummary() const;
};
