/*
 * Splits a history into an omitted head and a tail sent in full. build() places the system prompt
 * first, then, if anything was omitted, a second system message with the caller's rolling summary
 * or the one from summary(), then the tail in its original order. No state is kept between calls.
 */
#include "providers/ContextBuilder.h"

#include "support/TextLimits.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString cleaned(const QString& content)
{
    QString text = content;
    // Newlines become spaces before trimming and cutting, so a quote stays inside its sentence and
    // blank edges use up none of the limit.
    text.replace(u'\n', u' ');
    return TextLimits::truncatedToCharacters(text.trimmed(), ContextBuilder::quoteLimit);
}

AIMessage systemMessage(const QString& content)
{
    AIMessage message;
    message.role = AIMessage::Role::system;
    message.content = content;
    return message;
}

}  // namespace

QList<AIMessage> ContextBuilder::build(const QList<HistoryItem>& history, qsizetype maxContextMessages,
                                       const QString& systemPrompt, const std::optional<QString>& rollingSummary)
{
    QList<AIMessage> result{systemMessage(systemPrompt)};
    // A limit below minimumWindow is raised to it: with a limit of 2 and 10 messages, the window
    // is 4, so 6 are omitted and indexes 6 to 9 are sent whole.
    const qsizetype window = std::max(maxContextMessages, minimumWindow);
    const qsizetype omitted = history.size() > window ? history.size() - window : 0;

    if (omitted >= 1) {
        const QString summaryText = rollingSummary ? *rollingSummary : summary(history.first(omitted));
        result.append(systemMessage(u"Context from earlier in this conversation ("_s + QString::number(omitted) +
                                    u" older messages not shown): "_s + summaryText));
    }
    for (qsizetype i = omitted; i < history.size(); ++i) {
        const HistoryItem& item = history.at(i);
        AIMessage message;
        message.role = item.role == MessageRole::assistant ? AIMessage::Role::assistant : AIMessage::Role::user;
        message.content = item.content;
        message.imageDataURLs = item.images;
        result.append(message);
    }
    return result;
}

QString ContextBuilder::summary(const QList<HistoryItem>& omitted)
{
    if (omitted.isEmpty())
        return u"No earlier context."_s;

    QStringList parts;
    const auto firstUser = std::find_if(omitted.begin(), omitted.end(),
                                        [](const HistoryItem& item) { return item.role == MessageRole::user; });
    if (firstUser != omitted.end())
        parts.append(u"The conversation began with the user asking: \u201C"_s + cleaned(firstUser->content) +
                     u"\u201D"_s);
    // A single omitted user message is already quoted as the opening, so a second sentence would
    // only repeat it.
    if (omitted.size() >= 2) {
        const HistoryItem& last = omitted.last();
        parts.append(u"The most recent omitted turn was the "_s +
                     (last.role == MessageRole::assistant ? u"assistant"_s : u"user"_s) + u" saying: \u201C"_s +
                     cleaned(last.content) + u"\u201D"_s);
    }
    return parts.join(u' ');
}
