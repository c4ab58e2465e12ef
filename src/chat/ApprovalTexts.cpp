#include "chat/ApprovalTexts.h"

#include "agent/DesktopActionService.h"

#include "providers/AIToolCall.h"
#include "providers/ToolArguments.h"
#include "support/Constants.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString quoted(const QString& text) { return u"\u201C"_s + text + u"\u201D"_s; }


QString calendarDetail(const QString& argumentsJSON, const Clock& clock, const QLocale& locale,
                       const QTimeZone& timeZone)
{
    const QString title = toolStringArgument(u"title"_s, argumentsJSON).value_or(u"an event"_s);
    const std::optional<double> minutes = toolNumberArgument(u"minutes_from_now"_s, argumentsJSON);
    if (!minutes)
        return title;
    // The start the calendar ability will use: whole milliseconds, kept inside the 64-bit range so
    // that an absurd number of minutes cannot overflow the conversion.
    const double offset = std::clamp(*minutes * 60000.0, -9.0e18, 9.0e18);
    const QDateTime now = clock.now().toTimeZone(timeZone);
    const QDateTime start = now.addMSecs(static_cast<qint64>(offset)).toTimeZone(timeZone);
    QString when = locale.toString(start.time(), QLocale::ShortFormat);
    if (start.date() != now.date())
        when = locale.toString(start.date(), DesktopActionService::mediumDateFormat(locale)) + u' ' + when;
    return quoted(title) + u" at "_s + when;
}

}  // namespace

QString approvalTexts(const AIToolCall& call, const Clock& clock, const QLocale& locale, const QTimeZone& timeZone)
{
    const QString& name = call.name;
    if (name == u"search_web")
        return quoted(toolStringArgument(u"query"_s, call.argumentsJSON).value_or(QString()));
    if (name == u"read_web_page")
        return toolStringArgument(u"url"_s, call.argumentsJSON).value_or(u"a page"_s);
    if (name == u"open_link")
        return toolStringArgument(u"url"_s, call.argumentsJSON).value_or(u"a link"_s);
    if (name == u"create_calendar_event")
        return calendarDetail(call.argumentsJSON, clock, locale, timeZone);
    if (name == u"run_shortcut")
        return quoted(toolStringArgument(u"name"_s, call.argumentsJSON).value_or(u"a shortcut"_s));
    return call.summaryLine();
}

std::optional<QString> approvalFootnote(const QString& toolName, bool usesOwnSearchKey)
{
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
