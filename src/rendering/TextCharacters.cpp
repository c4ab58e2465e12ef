/*
 * Classifies code points and finds user-perceived character boundaries in UTF-16 views. Boundary
 * questions are first answered from the code points next to the position, and a
 * QTextBoundaryFinder is built just for those where mayJoin or a high code point leaves the answer
 * open. nextCharacterEnd is the core: characterCount walks the text with it, and isLoneCharacter,
 * used by the starts and ends tests, builds on it. Indexes count UTF-16 code units, no state is
 * kept, and trimmed views point into the caller's text.
 */
#include "rendering/TextCharacters.h"

#include <QtCore/QChar>
#include <QtCore/QTextBoundaryFinder>

namespace TextCharacters {

bool isHorizontalSpace(char32_t c)
{
    // The tab is a control character, not category Zs, so it has to be named here; the category
    // lookup below would reject it.
    if (c == u' ' || c == u'\t')
        return true;
    if (c < 0x80)
        return false;
    return QChar::category(c) == QChar::Separator_Space;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrLineBreak(char32_t c)
{
    return isHorizontalSpace(c) || isLineBreak(c);
}

namespace {

// The result shares the caller's characters, so it must not outlive them. For "  a " begin stops
// at 2 and end at 3, which gives the one unit at 2.
template <typename Predicate>
QStringView trimmedBy(QStringView text, Predicate keepOut)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every character that these predicates accept is in the Basic Multilingual Plane, so code
    // units are enough here.
    while (begin < end && keepOut(text[begin].unicode()))
        ++begin;
    // Testing end against begin keeps the two from crossing: three blanks leave both at 3 and the
    // slice is empty.
    while (end > begin && keepOut(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

// Marks that extend the character before them (combining marks, joiners, variation selectors,
// emoji modifiers) or that need the segmenter to decide (prepended marks, regional indicators,
// Hangul jamo).
bool mayJoin(char32_t c)
{
    // U+0300 is the first combining mark, so ASCII and Latin-1 text leaves before the category
    // lookup.
    if (c < 0x300)
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        break;
    }
    // These ranges are listed because the category alone does not give them away: the jamo U+1100
    // and U+1161 are both plain letters, yet together they form one character.
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F1E6 && c <= 0x1F1FF)
        || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0000 && c <= 0xE0FFF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F || c == 0x08E2 || c == 0x0D4E;
}

char32_t codePointBefore(QStringView text, qsizetype index)
{
    // Nothing stands before the start, and the 0 returned for that is a value mayJoin rejects.
    if (index <= 0)
        return 0;
    const QChar low = text[index - 1];
    if (low.isLowSurrogate() && index >= 2 && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], low);
    return low.unicode();
}

}  // namespace

QStringView trimmedHorizontal(QStringView text)
{
    return trimmedBy(text, [](char16_t c) { return isHorizontalSpace(c); });
}

QStringView trimmedSpaceAndLineBreaks(QStringView text)
{
    return trimmedBy(text, [](char16_t c) { return isSpaceOrLineBreak(c); });
}

char32_t codePointAt(QStringView text, qsizetype index)
{
    // The index must lie inside the text, as it is not checked here; the bounds test below
    // protects just the unit after it.
    const QChar high = text[index];
    if (high.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(high, text[index + 1]);
    return high.unicode();
}

bool isNumeric(char32_t c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9';
    switch (QChar::category(c)) {
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    // Letter numerals such as U+2160 count as letters as well as numbers, so isLetter and
    // isNumeric can both be true.
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}

qsizetype nextCharacterEnd(QStringView text, qsizetype index)
{
    if (index >= text.size())
        return text.size();
    const char32_t first = codePointAt(text, index);
    // Code points above U+FFFF take two code units, so the next one starts two further on.
    const qsizetype firstEnd = index + (first > 0xFFFF ? 2 : 1);
    if (firstEnd >= text.size())
        return text.size();
    const char32_t next = codePointAt(text, firstEnd);
    // CR and LF form one character: at index 0 of "\r\nx" the end is 2, while a CR before anything
    // else ends at 1.
    if (first == u'\r')
        return next == u'\n' ? firstEnd + 1 : firstEnd;
    // Two ordinary neighbours have a boundary between them, so "ab" gives 1 at once. With "e"
    // followed by U+0301 the mark may join, and the segmenter gives 2.
    if (!mayJoin(first) && !mayJoin(next) && first < 0x1F000 && next != 0x200D)
        return firstEnd;
    // A real cluster question: ask the segmenter over a bounded window (no character of a
    // sensible text is longer than this).
    const qsizetype window = std::min<qsizetype>(text.size() - index, 256);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(index, window).toString());
    const qsizetype end = finder.toNextBoundary();
    // The finder counts from the start of the window, so index is added back. Falling back to
    // firstEnd when no boundary is found keeps the result ahead of index, which characterCount's
    // loop needs to finish.
    return end <= 0 ? firstEnd : index + end;
}

bool isLoneCharacter(QStringView text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return false;
    if (index > 0) {
        const char32_t before = codePointBefore(text, index);
        if (mayJoin(before) || before == 0x200D) {
            // Only the segmenter knows whether a prepended mark or joiner binds this one.
            const qsizetype from = std::max<qsizetype>(0, index - 8);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.sliced(from).toString());
            // Positions in the finder count from the start of the slice: for index 20 the slice
            // starts at 12 and the position to ask about is 8.
            finder.setPosition(index - from);
            if (!finder.isAtBoundary())
                return false;
        }
    }
    // A surrogate pair, a CR before LF or a base with a mark after it ends at index + 2 or later
    // and so fails this test.
    return nextCharacterEnd(text, index) == index + 1;
}

qsizetype characterCount(QStringView text)
{
    qsizetype count = 0;
    // Steps by character, not by code unit: "e", U+0301, "x" is three units but counts as 2.
    for (qsizetype i = 0; i < text.size(); i = nextCharacterEnd(text, i))
        ++count;
    return count;
}

bool startsWithCharacter(QStringView text, QChar c)
{
    // Comparing the first unit is not enough: a "#" followed by U+FE0F and U+20E3 is a keycap
    // character, and this must not match it as "#".
    return !text.isEmpty() && text[0] == c && isLoneCharacter(text, 0);
}

bool endsWithCharacter(QStringView text, QChar c)
{
    return !text.isEmpty() && text.back() == c && isLoneCharacter(text, text.size() - 1);
}

}  // namespace TextCharacters
