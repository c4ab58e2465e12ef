#pragma once

#include <QtCore/QString>

// Cutting texts for logs and summaries by what the user sees as characters (grapheme clusters),
// never inside one.
namespace TextLimits {

qsizetype characterCount(const QString& text);
// The first `limit` characters of the text (all of it when it is shorter; empty for a limit of 0
// or less), never cut inside one.
QString firstCharacters(const QString& text, qsizetype limit);
// The text unchanged when it has at most `limit` characters; else its first `limit` and "…".
QString truncatedToCharacters(const QString& text, qsizetype limit);

}  // namespace TextLimits
