#pragma once

#include "providers/ThinkTagSplitter.h"
#include "providers/ToolReplyBuffer.h"

#include "providers/AIToolCall.h"

#include <QtCore/QList>
#include <QtCore/QString>

// Reads one streamed reply of a model that speaks the text tool-call protocol: each fragment goes
// through a ThinkTagSplitter and then a ToolReplyBuffer, so the user is shown the answer without a
// leading think section, every character of it up to the start marker of a block of calls, and
// nothing of the block or of anything after it. At the end of the reply the block is parsed.
//
// One reader serves one reply, on the caller's thread. The work per fragment is bounded by the
// fragment's length plus a constant.
class TextToolReplyReader {
public:
    // What the end of the reply gives.
    struct Ending {
        QString text;             // the rest of the answer to show; empty when there is none
        QList<AIToolCall> calls;  // the calls of the block, in the model's order
        bool blockFound = false;  // a start marker was seen (calls empty: the block did not parse)
        bool droppedBareThinking = false;  // reasoning without an opening tag was dropped
    };

    // The text to show for the next fragment; empty when nothing may be shown yet.
    QString read(const QString& fragment);
    // The end of the reply: a still-undecided think section is given up as answer, the held-back
    // tail is released when no block started, and the block is parsed with call ids made from
    // `idPrefix`. Call once.
    Ending finish(const QString& idPrefix);

    // Set once the model's stream delivered reasoning in a field of its own.
    void setReasoningSeparate(bool separate) { m_splitter.setReasoningSeparate(separate); }
    const ThinkTagSplitter& splitter() const { return m_splitter; }
    const ToolReplyBuffer& buffer() const { return m_buffer; }

private:
    ThinkTagSplitter m_splitter;
    ToolReplyBuffer m_buffer;
};
