/*
 * Passes a reply through the splitter and then the buffer, and drains them in that order at the
 * end.
 */
#include "providers/TextToolReplyReader.h"

#include "providers/ToolCallBlockParser.h"

QString TextToolReplyReader::read(const QString& fragment)
{
    const QString answer = m_splitter.splitThinkTags(fragment);
    if (answer.isEmpty())
        return {};
    return m_buffer.append(answer);
}

TextToolReplyReader::Ending TextToolReplyReader::finish(const QString& idPrefix)
{
    Ending ending;
    // The flushed text can itself hold a start marker, so it passes through the buffer before
    // blockStarted() is asked.
    ending.text = m_buffer.append(m_splitter.flush());
    ending.text += m_buffer.takeUnsentText();
    ending.droppedBareThinking = m_splitter.droppedBareThinking();
    ending.blockFound = m_buffer.blockStarted();
    if (ending.blockFound)
        ending.calls = parseToolCallBlock(m_buffer.blockText(), idPrefix);
    return ending;
}
