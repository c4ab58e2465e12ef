#pragma once

#include "agent/DesktopActionService.h"

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>

struct AIToolCall;

// The detail line of an approval request, in the user's words: what the call will act on. The query
// or the script's name in quotation marks ("a shortcut" without a name), the address of a page or
// link exactly as the model wrote it, the screen's text, the notes a forget removes, and a calendar
// event's title, date, time and length. `event` is the event a calendar call will add, planned
// before the request was made; without one the detail is the title alone. Dates and times are in
// `timeZone` with the locale's medium date and short time (without seconds). Never fails.
QString approvalTexts(const AIToolCall& call, const std::optional<DesktopActionService::PlannedEvent>& event = {},
                      const QLocale& locale = QLocale(), const QTimeZone& timeZone = QTimeZone::systemTimeZone());

// The text a call hands over, shown under the detail: a script's input, with control characters
// other than line breaks and tabs made spaces and at most inputCharacterLimit characters (the card
// cuts it further to its lines). Nothing when the call hands over no text.
std::optional<QString> approvalInput(const AIToolCall& call);
inline constexpr qsizetype inputCharacterLimit = 2000;

// How long an event lasts, in words: "45 minutes", "1 hour", "1 hour 30 minutes".
QString eventLengthText(qint64 minutes);

// The line under an approval request that says where the words or the page go: for a web search,
// the search service that receives the query (the user's own key or the built-in service); for a
// page read, that the page is downloaded here and joins the chat. Nothing for any other ability.
std::optional<QString> approvalFootnote(const QString& toolName, bool usesOwnSearchKey);
