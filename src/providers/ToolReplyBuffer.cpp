/*
 * Collects the answer and releases only text that cannot be part of a start marker. m_emitted only
 * moves forward, so no text is handed out twice.
 */
#include "providers/ToolReplyBuffer.h"

#include "providers/TextToolPrompt.h"

// Ties the bare number in the header to the marker's real length; a changed marker stops the build
// here.
static_assert(ToolReplyBuffer::holdBack == toolCallsStartMarker.size() - 1);

QString ToolReplyBuffer::append(const QString& answerPart)
{
    m_text.append(answerPart);
    if (m_blockStarted)
        return {};

    // A marker that the new text completes starts at most holdBack characters before it.
    const qsizetype from = qMax<qsizetype>(0, m_searched - holdBack);
    const qsizetype marker = m_text.indexOf(toolCallsStartMarker, from);
    m_searched = m_text.size();
    if (marker >= 0) {
        // The held-back tail guarantees that no part of the marker was released earlier, so
        // m_emitted is at most `marker` here.
        m_blockStarted = true;
        m_markerPosition = marker;
        return takeUnsentTextUpTo(marker);
    }

    m_characters.extend(m_text);
    return takeUnsentTextUpTo(m_characters.startOfLast(holdBack));
}

QString ToolReplyBuffer::takeUnsentText()
{
    if (m_blockStarted || m_emitted >= m_text.size())
        return {};
    const QString unsent = m_text.mid(m_emitted);
    m_emitted = m_text.size();
    return unsent;
}

QString ToolReplyBuffer::takeUnsentTextUpTo(qsizetype position)
{
    if (m_emitted >= position)
        return {};
    const QString unsent = m_text.mid(m_emitted, position - m_emitted);
    m_emitted = position;
    return unsent;
}

QString ToolReplyBuffer::blockText() const
{
    if (m_markerPosition < 0)
        return {};
    const qsizetype start = m_markerPosition + toolCallsStartMarker.size();
    // A reply cut off before its end marker still yields everything after the start marker.
    const qsizetype end = m_text.indexOf(toolCallsEndMarker, start);
    return end < 0 ? m_text.mid(start) : m_text.mid(start, end - start);
}
