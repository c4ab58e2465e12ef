#pragma once

#include "support/Clock.h"

#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <optional>

struct AIToolCall;

// The detail line of an approval request: what the call will act on. The query or the Shortcut's
// name in quotation marks ("a shortcut" without a name), the address of a page or link exactly as the model wrote it, the title
// and start of a calendar event, and for any other ability the call's one-line summary. A calendar
// event's start is the clock's time plus its "minutes_from_now", shown with the locale's short time
// and, unless it falls on today in `timeZone`, the locale's medium date. Never fails.
QString approvalTexts(const AIToolCall& call, const Clock& clock = Clock::system(), const QLocale& locale = QLocale(),
                      const QTimeZone& timeZone = QTimeZone::systemTimeZone());

// The line under an approval request that says where the words or the page go: for a web search,
// the search service that receives the query (the user's own key or the built-in service); for a
// page read, that the page is downloaded here and joins the chat. Nothing for any other ability.
std::optional<QString> approvalFootnote(const QString& toolName, bool usesOwnSearchKey);
