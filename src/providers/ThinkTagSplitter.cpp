#include "providers/ThinkTagSplitter.h"

#include "support/TextLimits.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView openingTag = u"<think>";
constexpr QStringView closingTag = u"</think>";

// White space and line breaks, U+0085, U+2028 and U+2029 included.
bool isBlank(QChar c) { return c.isSpace(); }

}  // namespace

QString ThinkTagSplitter::splitThinkTags(const QString& fragment)
{
    switch (m_phase) {
    case Phase::passThrough:
        return fragment;
    case Phase::after:
        return splitAfter(fragment);
    case Phase::inside:
        m_held.append(fragment);
        return splitInside();
    case Phase::start:
        break;
    }

    m_held.append(fragment);
    while (m_leadingSpace < m_held.size() && isBlank(m_held.at(m_leadingSpace)))
        ++m_leadingSpace;
    const QStringView rest = QStringView(m_held).mid(m_leadingSpace);

    if (rest.startsWith(openingTag)) {
        m_phase = Phase::inside;
        m_held.remove(0, m_leadingSpace + openingTag.size());
        m_heldCharacters.clear();
        return splitInside();
    }

    if (m_reasoningSeparate) {
        // "<th" may still become the opening tag; anything else is answer.
        if (openingTag.startsWith(rest))
            return {};
        return passAllHeld();
    }

    // A closing tag split across fragments starts at most closingTag.size() - 1 characters before
    // the new text.
    const qsizetype from = qMax<qsizetype>(0, m_searchedForClose - (closingTag.size() - 1));
    const qsizetype close = m_held.indexOf(closingTag, from);
    m_searchedForClose = m_held.size();
    // Only a closing tag that ends within the first undecidedLimit characters marks unmarked
    // reasoning; one found further on (a long reply arriving in one fragment) is part of the answer.
    if (close >= 0 && TextLimits::characterCount(m_held.left(close + closingTag.size())) > undecidedLimit)
        return passAllHeld();
    if (close >= 0) {
        m_droppedBareThinking = true;
        m_phase = Phase::after;
        const QString answer = m_held.mid(close + closingTag.size());
        m_held.clear();
        return splitAfter(answer);
    }
    // Fewer code units than the limit are fewer characters too; past it, the characters are counted.
    if (m_held.size() < undecidedLimit)
        return {};
    m_heldCharacters.extend(m_held);
    if (m_heldCharacters.count() < undecidedLimit)
        return {};
    return passAllHeld();
}

QString ThinkTagSplitter::flush()
{
    if (m_phase != Phase::start)
        return {};
    return passAllHeld();
}

QString ThinkTagSplitter::splitInside()
{
    const qsizetype close = m_held.indexOf(closingTag);
    if (close >= 0) {
        m_phase = Phase::after;
        const QString answer = m_held.mid(close + closingTag.size());
        m_held.clear();
        return splitAfter(answer);
    }
    // Keep the last characters, enough to find a closing tag that the next fragment completes. A
    // run of characters too long to keep whole (hundreds of combining marks) is kept to its last
    // code units, still more than the tag's length.
    static_assert(insideKept == closingTag.size() - 1);
    m_heldCharacters.extend(m_held);
    qsizetype drop = m_heldCharacters.startOfLast(insideKept);
    const qsizetype longestKept = insideKept * GrowingTextCharacters::contextLimit;
    if (m_held.size() - drop > longestKept) {
        drop = m_held.size() - longestKept;
        if (m_held.at(drop).isLowSurrogate() && m_held.at(drop - 1).isHighSurrogate())
            --drop;
    }
    if (drop > 0) {
        m_held.remove(0, drop);
        m_heldCharacters.dropFront(m_held, drop);
    }
    return {};
}

QString ThinkTagSplitter::splitAfter(QStringView fragment)
{
    qsizetype start = 0;
    while (start < fragment.size() && isBlank(fragment.at(start)))
        ++start;
    if (start == fragment.size())
        return {};
    m_phase = Phase::passThrough;
    return fragment.mid(start).toString();
}

QString ThinkTagSplitter::passAllHeld()
{
    m_phase = Phase::passThrough;
    QString answer;
    answer.swap(m_held);
    return answer;
}
