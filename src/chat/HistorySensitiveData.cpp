/*
 * Walks the chat once, holding what the latest user message brought in as two flags until a reply
 * settles them. A reply with text moves the flags into the result, any reply then clears them, and
 * a new user message overwrites them. Flags still set after the walk are added as well.
 */
#include "chat/HistorySensitiveData.h"

#include "app/ChatMessage.h"

namespace HistorySensitiveData {

SensitiveDataSet sensitiveDataInMessages(const QList<ChatMessage*>& messages, const QSet<QUuid>& imageDocumentIDs)
{
    const QString lookedAtScreen = QString::fromUtf16(lookedAtScreenLine);
    const QString screenAttachment = QString::fromUtf16(screenAttachmentName);

    SensitiveDataSet result;
    // What the latest user message brought in, waiting for a reply with text.
    bool screenPending = false;
    bool imagePending = false;
    const auto clearPending = [&] {
        screenPending = false;
        imagePending = false;
    };
    const auto addPending = [&] {
        if (screenPending)
            result.insert(SensitiveData::screenText);
        if (imagePending)
            result.insert(SensitiveData::image);
    };

    for (const ChatMessage* message : messages) {
        if (!message)
            continue;
        // An absent summary opens to no lines; one that cannot be opened reads as empty.
        const QStringList summaryLines = message->toolSummary().value_or(QString()).split(u'\n');
        // Whole lines are compared, so a line that merely contains the phrase among other words
        // does not count.
        if (summaryLines.contains(lookedAtScreen))
            result.insert(SensitiveData::screenText);

        switch (message->role()) {
        case MessageRole::user: {
            screenPending = message->attachmentName() == screenAttachment;
            const std::optional<QUuid>& attachment = message->attachmentID();
            // Assigned rather than or-ed, so a second user message in a row replaces what the
            // first one left pending.
            imagePending = attachment.has_value() && imageDocumentIDs.contains(*attachment);
            break;
        }
        case MessageRole::assistant:
            if (message->status() != MessageStatus::failed && !message->content().isEmpty())
                addPending();
            // Runs after a failed or empty reply too: image, failed reply, plain question reports
            // no image.
            clearPending();
            break;
        case MessageRole::system:
            break;
        }
    }
    addPending();
    return result;
}

}  // namespace HistorySensitiveData
