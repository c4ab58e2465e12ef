#pragma once

#include <QtCore/QString>

#include <optional>

struct AIToolResult;

// The line shown under a reply for one ability call: what it is doing while it runs (no result),
// what it did (a result that is not an error), or that it failed. Reads only its inputs.
QString toolActivityLine(const QString& toolName, const QString& argumentsJSON,
                         const std::optional<AIToolResult>& result);
