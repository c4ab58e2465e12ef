#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QUuid>

#include <exception>
#include <functional>
#include <optional>

class Conversation;
class ConversationRepository;

// Which conversation the chat opens when it starts, starts a new chat, loses the open one or comes
// back from the app lock, and the new "New Conversation" it opens when none fits.
namespace ConversationOpening {

// Called with the store's failure when a new conversation could not be saved.
using SaveFailed = std::function<void(const std::exception_ptr&)>;

// A fresh "New Conversation" dated `now`, inserted into `repository` and saved. A failed save goes
// to `saveFailed`; the conversation stays inserted, unsaved, so that the next successful save
// writes it.
Conversation* insertNew(ConversationRepository& repository, const QDateTime& now, const SaveFailed& saveFailed);

// The most recent conversation when it is empty, else a new one.
Conversation* emptyOrNew(ConversationRepository& repository, const QDateTime& now, const SaveFailed& saveFailed);

// The most recent conversation, else a new one.
Conversation* mostRecentOrNew(ConversationRepository& repository, const QDateTime& now,
                              const SaveFailed& saveFailed);

// The conversation with `id` (nothing: none) while it still exists: the Ghost chat's `ghost` (null
// when there is none) or one stored in `repository`; else null.
Conversation* remembered(const ConversationRepository& repository, Conversation* ghost,
                         const std::optional<QUuid>& id);

}  // namespace ConversationOpening
