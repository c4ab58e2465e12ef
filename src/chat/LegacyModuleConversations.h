#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

class ConversationRepository;
class SettingsRepository;

// The conversations that earlier versions made for built-in pages inside the chat list. A one-time
// cleanup records their ids in the settings; the sidebar hides them. Nothing is deleted.
//
// The ids are stored under the key as bytes: a UTF-8 JSON array of strings, each a UUID in its
// standard textual form (upper case, no braces).
namespace LegacyModuleConversations {

inline constexpr char16_t settingsKey[] = u"chat.legacyModuleConversations.v1";

// The ids stored under the key. Empty when the key is missing or its value is not an array of
// strings; strings that are not a UUID in the standard 8-4-4-4-12 form (either case, no braces,
// no blanks) are skipped.
QSet<QUuid> legacyModuleConversationIDs(const SettingsRepository& settings);

// Stores `ids` under the key in the form above, in the given order; an empty list is stored too,
// so that the key exists once the cleanup has run.
void storeLegacyModuleConversationIDs(const QList<QUuid>& ids, SettingsRepository& settings);

// The one-time cleanup: records the ids of the conversations of `repository` whose title is one of
// the legacy pages' titles. Nothing once the key exists, and nothing while the local data is
// locked (sealed titles do not open then; the cleanup runs again after unlocking).
void cleanUpLegacyModuleConversations(ConversationRepository& repository, SettingsRepository& settings);

}  // namespace LegacyModuleConversations
