#pragma once

#include "providers/AIToolCall.h"

#include <QtCore/QList>
#include <QtCore/QString>

// Reads the calls out of the text of a block of tool calls (what stood between the markers). The
// block holds one JSON object, either {"calls": [{"name", "arguments"}, ...]} or a single
// {"name", "arguments"} object, possibly inside a code fence and with text around it. Each call's
// id is `idPrefix`, a hyphen and the entry's position (0-based; skipped entries still count).
// Gives an empty list when the text does not parse or names no call. Pure; never fails.
QList<AIToolCall> parseToolCallBlock(const QString& block, const QString& idPrefix);
