#include "rendering/StreamedReplyBlocks.h"

using namespace MarkdownRenderer;

namespace {

// Whether the line at `at` and the line after it both end with a line feed in `text`: what decides
// a cut at a block start (the line itself, and the row under a table's header) is then complete.
bool twoWholeLinesAt(QStringView text, qsizetype at)
{
    const qsizetype first = text.indexOf(u'\n', at);
    return first >= 0 && text.indexOf(u'\n', first + 1) >= 0;
}

}  // namespace

const QList<Block>& StreamedReplyBlocks::update(const QString& text)
{
    if (m_parsed && text == m_text) {
        m_kept = m_blocks.size();
        return m_blocks;
    }
    const bool grows = m_parsed && text.size() > m_text.size() && QStringView(text).startsWith(m_text);
    Restart start;
    if (grows && !m_restarts.empty()) {
        // The text before the last place to start again is the same, and so are its blocks.
        start = m_restarts.back();
        m_restarts.pop_back();
        m_blocks.remove(start.blocksBefore, m_blocks.size() - start.blocksBefore);
    } else {
        m_restarts.clear();
        m_blocks.clear();
    }
    m_text = text;
    m_parsed = true;
    m_kept = start.blocksBefore;
    parseFrom(start);
    return m_blocks;
}

void StreamedReplyBlocks::parseFrom(const Restart& start)
{
    const QStringView text(m_text);
    for (const ScannedSegment& scanned : scanFences(text, start.offset, start.state)) {
        if (scanned.segment.kind == Segment::Kind::code) {
            m_restarts.push_back({scanned.origin, FenceState{true, scanned.segment.language}, m_blocks.size()});
            m_blocks.append(parseSegment(scanned.segment));
            continue;
        }
        // Text is parsed piece by piece, as MarkdownRenderer::blocks does; a piece that starts a
        // line of the scanned text is a place to start again.
        const QString& segmentText = scanned.segment.text;
        for (const QStringView piece : splitAtBlockStarts(segmentText)) {
            const qsizetype at = piece.data() - segmentText.data();
            std::optional<qsizetype> restart;
            if (at == 0 && scanned.leading == 0)
                restart = scanned.origin;
            else if (at > 0 && at >= scanned.leading && at < scanned.trailing &&
                     twoWholeLinesAt(text, scanned.origin + at - scanned.leading))
                restart = scanned.origin + at - scanned.leading;
            if (restart)
                m_restarts.push_back({*restart, FenceState{}, m_blocks.size()});
            m_blocks.append(parseTextBlocks(piece));
        }
    }
}
