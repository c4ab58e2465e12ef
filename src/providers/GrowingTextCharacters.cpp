#include "providers/GrowingTextCharacters.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <array>

GrowingTextCharacters::GrowingTextCharacters(qsizetype remembered) : m_remembered(std::max<qsizetype>(1, remembered)) {}

void GrowingTextCharacters::extend(QStringView text)
{
    const qsizetype previous = m_size;
    // A high surrogate at the end is half of a code point: what follows it is decided once the
    // other half arrives.
    qsizetype size = text.size();
    if (size > 0 && text.at(size - 1).isHighSurrogate())
        --size;
    if (size <= previous)
        return;
    text = text.first(size);
    m_size = size;

    const auto record = [this](qsizetype start) {
        m_starts.push_back(start);
        if (qsizetype(m_starts.size()) > m_remembered)
            m_starts.pop_front();
        ++m_count;
    };
    if (previous == 0)
        record(0);

    // Look again from where the open character begins: a boundary, so the finder's view of what
    // follows is the whole text's. Past contextLimit, from a little before the new text instead.
    qsizetype from = m_starts.back();
    const qsizetype first = std::max<qsizetype>(previous, 1);  // the first position not decided yet

    // Below U+0300 every code point but CR is a character of its own: no mark, joiner, surrogate or
    // prepended sign can join it, so a stretch of them needs no finder.
    const auto isPlain = [](QChar c) { return c.unicode() < 0x300 && c != u'\r'; };
    if (std::all_of(text.begin() + from, text.end(), isPlain)) {
        const qsizetype added = size - first;
        m_count += added;
        for (qsizetype start = std::max(first, size - m_remembered); start < size; ++start) {
            m_starts.push_back(start);
            if (qsizetype(m_starts.size()) > m_remembered)
                m_starts.pop_front();
        }
        return;
    }

    if (previous - from > contextLimit) {
        from = previous - contextLimit;
        if (text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate())
            --from;
    }
    std::array<unsigned char, 512> attributes;
    const qsizetype length = size - from;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, length,
                               length < qsizetype(attributes.size()) ? attributes.data() : nullptr,
                               length < qsizetype(attributes.size()) ? qsizetype(attributes.size()) : 0);
    // Positions before the previous end were decided then; the end itself is not decided yet.
    finder.setPosition(first - from - 1);
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1 && from + boundary < size;
         boundary = finder.toNextBoundary()) {
        if (from + boundary >= first)
            record(from + boundary);
    }
}

void GrowingTextCharacters::clear()
{
    m_size = 0;
    m_count = 0;
    m_starts.clear();
}

void GrowingTextCharacters::dropFront(QStringView rest, qsizetype position)
{
    if (position <= 0)
        return;
    const auto found = std::find(m_starts.begin(), m_starts.end(), position);
    if (found == m_starts.end()) {
        clear();
        extend(rest);
        return;
    }
    m_starts.erase(m_starts.begin(), found);
    for (qsizetype& start : m_starts)
        start -= position;
    m_size -= position;
    m_count = qsizetype(m_starts.size());
}

qsizetype GrowingTextCharacters::startOfLast(qsizetype n) const
{
    if (n <= 0)
        return m_size;
    if (m_count <= n)
        return 0;
    // The deque holds the starts of the last min(count, remembered) characters.
    return m_starts[m_starts.size() - std::size_t(std::min<qsizetype>(n, qsizetype(m_starts.size())))];
}
