#pragma once

#include "rendering/AttributedString.h"

#include <QtCore/QSet>
#include <QtCore/QString>

// Colours the code of a reply's code blocks, whatever language the fence names: comment lines,
// string literals, numbers and a fixed set of keywords drawn from several common languages.
// Results are kept in a process-wide cache keyed by the whole code text.
namespace CodeHighlighter {

// The result for a code text; the same characters as the input, with colour runs. Thread-safe.
AttributedString highlight(const QString& code);
// One line (without line feed), uncached.
AttributedString highlightLine(QStringView line);

// The 49 keywords, matched exactly and case-sensitively.
const QSet<QString>& keywords();

// The colours of the four kinds of token.
inline constexpr AttributedString::TextColor commentColor = AttributedString::TextColor::secondaryLabel;
inline constexpr AttributedString::TextColor stringColor = AttributedString::TextColor::systemRed;
inline constexpr AttributedString::TextColor keywordColor = AttributedString::TextColor::systemPink;
inline constexpr AttributedString::TextColor numberColor = AttributedString::TextColor::systemOrange;

// The count limit of the cache, how many texts it holds now, and emptying it.
inline constexpr qsizetype cacheCountLimit = 400;
qsizetype cachedEntryCount();
void clearCache();

}  // namespace CodeHighlighter
