#pragma once

#include <QtCore/QString>

#include <optional>

struct AIToolResult;

// The line shown under a reply for one ability call: what it is doing while it runs (no result),
// what it did (a result that is not an error), or that it failed. Reads only its inputs.
QString toolActivityLine(const QString& toolName, const QString& argumentsJSON,
                         const std::optional<AIToolResult>& result);

// The line of a call that waits on the approval card for the user's answer; once allowed, the
// call's line says what it is doing.
QString toolAwaitingApprovalLine();

// The line of a call that was waiting for the user's answer when the application ended: it never
// ran, and which call it was is no longer known.
QString toolUnansweredApprovalLine();

// Whether `line` says that a call failed or did not run ("Couldn't read example.com"); the line of a
// call left unanswered when the application ended is not one.
bool isFailedToolActivityLine(const QString& line);
