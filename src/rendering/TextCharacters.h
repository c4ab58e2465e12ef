#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// Character-level helpers for the reply parsers. A "character" is a user-perceived character (an
// extended grapheme cluster); most lines are plain ASCII, so every helper answers those without
// running the grapheme segmenter.
namespace TextCharacters {

// The tab and the Unicode space separators (category Zs).
bool isHorizontalSpace(char32_t c);
// Horizontal space plus the line breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isSpaceOrLineBreak(char32_t c);
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t c);

// Strips horizontal space from both ends; line breaks stay.
QStringView trimmedHorizontal(QStringView text);
// Strips horizontal space and line breaks from both ends.
QStringView trimmedSpaceAndLineBreaks(QStringView text);

// The first code point at `index` (a surrogate pair read as one; a lone surrogate as itself).
char32_t codePointAt(QStringView text, qsizetype index);

// A numeric character: its first scalar has a numeric category (digits of any script, letter
// numerals, fractions and other numbers).
bool isNumeric(char32_t c);
// A letter: its first scalar is alphabetic.
bool isLetter(char32_t c);

// The end of the character that starts at `index` (the next grapheme boundary).
qsizetype nextCharacterEnd(QStringView text, qsizetype index);
// True when the code unit at `index` is a whole character on its own: no combining mark or
// joiner follows it and nothing before it pulls it into a cluster.
bool isLoneCharacter(QStringView text, qsizetype index);
// The number of user-perceived characters.
qsizetype characterCount(QStringView text);

// True when `text` is non-empty and starts with the character `c` standing alone.
bool startsWithCharacter(QStringView text, QChar c);
// True when `text` is non-empty and ends with the character `c` standing alone.
bool endsWithCharacter(QStringView text, QChar c);

}  // namespace TextCharacters
