/*
 * Counts and cuts text by stepping a QTextBoundaryFinder from one grapheme boundary to the next;
 * each step passes one character, however many code units it takes.
 */
#include "support/TextLimits.h"

#include <QtCore/QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace TextLimits {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString& text, qsizetype limit)
{
    if (limit <= 0)
        return QString();
    if (text.size() <= limit)
        return text;  // no more code units than the limit: no more characters either
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype boundary = 0;
    while ((boundary = finder.toNextBoundary()) != -1) {
        if (++count == limit)
            return text.left(boundary);
    }
    return text;
}

QString truncatedToCharacters(const QString& text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype cut = 0;
    qsizetype boundary = 0;
    // The cut is noted at the limit but made only once a further character turns up: with a limit
    // of 3, "abc" comes back whole and "abcd" becomes "abc…". With a limit of 0 the cut stays at
    // 0, so "abc" becomes "…".
    while ((boundary = finder.toNextBoundary()) != -1) {
        ++count;
        if (count == limit)
            cut = boundary;
        if (count > limit)
            return text.left(cut) + u"\u2026"_s;
    }
    return text;
}

}  // namespace TextLimits
