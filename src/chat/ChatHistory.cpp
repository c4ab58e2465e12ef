/*
 * Turns a conversation's messages into the item list for a model request. Both entry points filter
 * through historyOf and then adjust the end of the result: sending may rewrite the last item to
 * carry an attachment, continuing adds a prompt. The changes are made to the returned items, so
 * the stored messages keep their own text.
 */
#include "chat/ChatHistory.h"

#include "app/ChatMessage.h"
#include "chat/ImportedAttachment.h"
#include "support/Encoding.h"

using namespace Qt::StringLiterals;

namespace ChatHistory {

QString continuePrompt()
{
    return u"Continue your previous answer exactly where it stopped. Do not repeat anything you already wrote, "
           u"do not summarize it, just carry on."_s;
}

QList<ContextBuilder::HistoryItem> historyOf(const QList<ChatMessage*>& messages, const ChatMessage* skipped,
                                             const ChatMessage* lastIncluded)
{
    QList<ContextBuilder::HistoryItem> history;
    for (ChatMessage* message : messages) {
        if (message == skipped)
            continue;
        if (message->statusRaw() == toRaw(MessageStatus::failed))
            continue;
        const QString content = message->content();
        // Messages without text add no item, but the end check below still runs for them, so an
        // empty `lastIncluded` also stops the walk.
        if (!content.isEmpty())
            history.append(ContextBuilder::HistoryItem{message->role(), content, {}});
        if (message == lastIncluded)
            break;
    }
    return history;
}

QList<ContextBuilder::HistoryItem> forSending(const QList<ChatMessage*>& messages, const ChatMessage* sent,
                                              const ChatMessage* placeholder,
                                              const std::optional<ImportedAttachment>& attachment,
                                              const QString& request)
{
    QList<ContextBuilder::HistoryItem> history = historyOf(messages, placeholder);
    // Only the message being sent carries the attachment's text and image; it is the last item.
    const qsizetype at = messages.indexOf(const_cast<ChatMessage*>(placeholder));
    // `at` is -1 when the placeholder is not in the list and 0 when nothing precedes it; requiring
    // at least 1 keeps the index `at - 1` valid.
    if (attachment && !history.isEmpty() && at >= 1 && messages.at(at - 1) == sent) {
        ContextBuilder::HistoryItem& item = history.last();
        // Replaces the item's text instead of adding to it, so the user's words come from
        // `request` here.
        item.content = attachment->promptText() + u"\n\nUser request: "_s + request;
        if (attachment->imageData)
            item.images = {u"data:image/jpeg;base64,"_s + Base64::encodeToString(*attachment->imageData)};
    }
    return history;
}

QList<ContextBuilder::HistoryItem> forContinuing(const QList<ChatMessage*>& messages, const ChatMessage* reply)
{
    // Nothing is skipped, so the partial reply stays in and the model can see where it stopped.
    QList<ContextBuilder::HistoryItem> history = historyOf(messages, nullptr, reply);
    history.append(ContextBuilder::HistoryItem{MessageRole::user, continuePrompt(), {}});
    return history;
}

}  // namespace ChatHistory
