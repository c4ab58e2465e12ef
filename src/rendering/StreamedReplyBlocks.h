#pragma once

#include "rendering/MarkdownRenderer.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <vector>

// The blocks of a reply that grows at its end, as a streamed reply does, kept from one update to
// the next. A text that extends the one before is parsed again only from the last place where a
// scan starting afresh gives what the whole scan gives: the first line of a code block (inside
// the fence) or the start of a text piece cut at a block start (see splitAtBlockStarts) whose
// deciding lines are whole, so that no text added after them can change them. The blocks before
// that place are kept. Any other change parses the text whole. Either way the blocks are exactly
// MarkdownRenderer::parse's.
class StreamedReplyBlocks {
public:
    // The blocks of `text`.
    const QList<MarkdownRenderer::Block>& update(const QString& text);

    const QString& text() const { return m_text; }
    const QList<MarkdownRenderer::Block>& blocks() const { return m_blocks; }
    // How many blocks at the start the last update kept without parsing them again.
    qsizetype keptCount() const { return m_kept; }

private:
    // A place where parsing can start afresh: its offset in the text, the fence scan's state there
    // and the number of blocks before it.
    struct Restart {
        qsizetype offset = 0;
        MarkdownRenderer::FenceState state;
        qsizetype blocksBefore = 0;
    };

    // Parses the text from `start`, appending blocks and the places to start again.
    void parseFrom(const Restart& start);

    QString m_text;
    bool m_parsed = false;
    QList<MarkdownRenderer::Block> m_blocks;
    std::vector<Restart> m_restarts;  // in the order of their offsets
    qsizetype m_kept = 0;
};
