#include "chat/ApprovalTexts.h"

#include "agent/DesktopActionService.h"

#include "providers/AIToolCall.h"
#include "providers/ToolArguments.h"
#include "support/Constants.h"
#include "support/TextLimits.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString quoted(const QString& text) { return u"\u201C"_s + text + u"\u201D"_s; }


// The start is converted to `timeZone` before date and time are split, so both belong to the same
// zone: 23:30 UTC shown at UTC+2 reads as 01:30 on the following day.
QString calendarDetail(const QString& argumentsJSON, const std::optional<DesktopActionService::PlannedEvent>& event,
                       const QLocale& locale, const QTimeZone& timeZone)
{
    // Used only when no event was planned; otherwise the title comes from the event, so the line
    // describes what will be added.
    const std::optional<QString> title = toolStringArgument(u"title"_s, argumentsJSON);
    if (!event)
        return title.value_or(u"an event"_s);
    const QDateTime start = event->start.toTimeZone(timeZone);
    return quoted(event->title.isEmpty() ? u"an event"_s : event->title) + u" on "_s
           + locale.toString(start.date(), DesktopActionService::mediumDateFormat(locale)) + u" at "_s
           + locale.toString(start.time(), DesktopActionService::shortTimeFormat(locale)) + u", for "_s
           + eventLengthText(event->durationMinutes);
}

}  // namespace

QString approvalTexts(const AIToolCall& call, const std::optional<DesktopActionService::PlannedEvent>& event,
                      const QLocale& locale, const QTimeZone& timeZone)
{
    const QString& name = call.name;
    // A missing query still yields a line, an empty pair of quotation marks.
    if (name == u"search_web")
        return quoted(toolStringArgument(u"query"_s, call.argumentsJSON).value_or(QString()));
    if (name == u"read_web_page")
        return toolStringArgument(u"url"_s, call.argumentsJSON).value_or(u"a page"_s);
    if (name == u"open_link")
        return toolStringArgument(u"url"_s, call.argumentsJSON).value_or(u"a link"_s);
    if (name == u"create_calendar_event")
        return calendarDetail(call.argumentsJSON, event, locale, timeZone);
    if (name == u"run_shortcut")
        return quoted(toolStringArgument(u"name"_s, call.argumentsJSON).value_or(u"a shortcut"_s));
    if (name == u"look_at_screen")
        return u"The text on your screen now, read on this computer. "_s + QString::fromUtf16(Constants::displayName)
               + u"'s own windows are left out."_s;
    if (name == u"forget")
        return u"Every note about "_s + quoted(toolStringArgument(u"about"_s, call.argumentsJSON).value_or(QString()));
    if (name == u"remember")
        return quoted(toolStringArgument(u"fact"_s, call.argumentsJSON).value_or(QString()));
    // Tools without wording of their own end up here, so a newly added tool shows its generic
    // summary until it gets a branch above.
    return call.summaryLine();
}

std::optional<QString> approvalInput(const AIToolCall& call)
{
    if (call.name != u"run_shortcut")
        return std::nullopt;
    const std::optional<QString> input = toolStringArgument(u"input"_s, call.argumentsJSON);
    if (!input || input->isEmpty())
        return std::nullopt;
    // Cutting comes first; the loop then swaps one code unit for one, so it cannot lengthen the
    // text again. Surrogate halves have a different category from control characters, so pairs
    // outside the basic plane stay intact.
    QString shown = TextLimits::truncatedToCharacters(*input, inputCharacterLimit);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r' && c != u'\t')
            c = u' ';
    }
    return shown;
}

// Splits the minutes into whole hours and a remainder: 90 gives 1 and 30, "1 hour 30 minutes".
// There is no unit above hours, so 1440 reads "24 hours".
QString eventLengthText(qint64 minutes)
{
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    const auto count = [](qint64 n, const char16_t* one, const char16_t* many) {
        return QString::number(n) + u' ' + QString::fromUtf16(n == 1 ? one : many);
    };
    // Tested before the remainder so that 0 reads "0 minutes" and not "0 hours".
    if (hours == 0)
        return count(rest, u"minute", u"minutes");
    if (rest == 0)
        return count(hours, u"hour", u"hours");
    return count(hours, u"hour", u"hours") + u' ' + count(rest, u"minute", u"minutes");
}

std::optional<QString> approvalFootnote(const QString& toolName, bool usesOwnSearchKey)
{
    // `usesOwnSearchKey` matters only in this branch.
    if (toolName == u"search_web") {
        if (usesOwnSearchKey)
            return u"These words go to Brave Search with your own key."_s;
        return u"These words go to Brave Search through "_s + QString::fromUtf16(Constants::productWord) +
               u"'s search service."_s;
    }
    if (toolName == u"read_web_page")
        return QString::fromUtf16(Constants::displayName) +
               u" downloads this page from your computer, and its text joins this chat."_s;
    return std::nullopt;
}
