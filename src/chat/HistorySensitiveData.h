#pragma once

#include "network/SensitiveData.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QUuid>

class ChatMessage;

// Which of the user's screen text and images the earlier messages of a chat carry into its next
// request. Material that entered the chat once keeps counting for the later turns of that chat.
namespace HistorySensitiveData {

// The tool-summary line of a finished screen read, and the name of the attachment that carries
// the text of a screen glance.
inline constexpr char16_t lookedAtScreenLine[] = u"Looked at your screen";
inline constexpr char16_t screenAttachmentName[] = u"What's on your screen";

// `messages` oldest first; `imageDocumentIDs` the ids of the imported documents that are images.
// A tool summary with the line "Looked at your screen" counts at once, on any message. A user
// message's screen-glance attachment or image attachment counts when an assistant reply with text
// answers it (system messages in between do not matter), or when it is the last user message; it
// does not count when its reply failed or came back empty, or when another user message followed
// it first. Sealed texts that cannot be opened read as empty. Never reports memory; main thread.
SensitiveDataSet sensitiveDataInMessages(const QList<ChatMessage*>& messages, const QSet<QUuid>& imageDocumentIDs);

}  // namespace HistorySensitiveData
