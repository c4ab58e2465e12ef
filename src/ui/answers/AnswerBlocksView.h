#pragma once

#include "rendering/MarkdownRenderer.h"
#include "rendering/StreamedReplyBlocks.h"
#include "ui/answers/AnswerBlock.h"

#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPalette;

// A point in one reply's text: the block (by position) and the offset in that block.
struct AnswerTextPoint {
    int block = 0;
    int offset = 0;

    auto operator<=>(const AnswerTextPoint&) const = default;
};

// The layout and painting of one reply: its Markdown text turned into blocks (through the Markdown
// renderer and its cache) stacked in one column, 8 points apart, each block shown by the view for
// its kind. Not a widget: the transcript paints many of these in one scroll area, and
// AnswerBlocksWidget hosts one alone.
//
// Blocks are identified by position. A new content (a streamed update) re-parses and rebuilds only
// the blocks whose kind or source changed, normally the last; the others keep their layout objects.
// A content that extends the one before is parsed again only from its last piece (StreamedReplyBlocks).
class AnswerBlocksView {
public:
    AnswerBlocksView(QString content = {}, qreal pointSize = 14.5, qreal codePointSize = 12);
    ~AnswerBlocksView();
    AnswerBlocksView(const AnswerBlocksView&) = delete;
    AnswerBlocksView& operator=(const AnswerBlocksView&) = delete;

    // Returns true when anything shown changed.
    bool setContent(const QString& content);
    // The first block the last new content rebuilt (blockCount() when it rebuilt none): the blocks
    // above it kept their views and are painted as they were.
    int changedFrom() const { return m_changedFrom; }
    // How far down that block its painting stayed the same (a code block that grew keeps the lines
    // above the first one replaced); 0 for a block made again.
    qreal changedWithin() const { return m_changedWithin; }
    bool setPointSizes(qreal pointSize, qreal codePointSize);
    const QString& content() const { return m_content; }
    qreal pointSize() const { return m_pointSize; }
    qreal codePointSize() const { return m_codePointSize; }

    // Height of the column at `width` (laying out what is needed; cached per width).
    qreal heightForWidth(qreal width);
    // The widest line the column needs at `width` (at most `width`), for short bubbles.
    qreal contentWidth(qreal width);
    int blockCount() const;
    // A block's rectangle in column coordinates at `width`.
    QRectF blockRect(int block, qreal width);
    // The line of text at height `y` of a block (block coordinates) and the top of the line that holds
    // an offset of a block, at `width`; nothing for a block without wrapped lines (AnswerBlock).
    std::optional<std::pair<int, qreal>> lineAt(int block, qreal y, qreal width);
    std::optional<qreal> lineTop(int block, int offset, qreal width);
    // The block at a position, for tests and for the transcript's bookkeeping.
    AnswerBlock* block(int index) const;

    // Paints the column laid out at `width`, its top-left at the painter's origin; `exposed` is the
    // part to paint in column coordinates. [from, to) is the selection (from == to: none).
    void paint(QPainter& painter, qreal width, const QPalette& palette, const QRectF& exposed,
               AnswerTextPoint selectionFrom = {}, AnswerTextPoint selectionTo = {});

    // Hit tests, in column coordinates at `width`.
    AnswerTextPoint pointAt(const QPointF& position, qreal width);
    std::optional<QUrl> linkAt(const QPointF& position, qreal width);
    std::optional<QString> copyableCodeAt(const QPointF& position, qreal width);
    // Gives a sideways wheel to the block under `position`; true when it was taken.
    bool scrollSideways(const QPointF& position, qreal width, qreal deltaX);

    AnswerTextPoint startPoint() const { return {}; }
    AnswerTextPoint endPoint() const;
    // The plain text between two points (blocks joined by blank lines); the whole reply's plain
    // reading with no arguments.
    QString plainText(AnswerTextPoint from, AnswerTextPoint to) const;
    QString plainText() const { return plainText(startPoint(), endPoint()); }

    // Drops the blocks' text layouts (kept heights); for replies far from the viewport.
    void releaseLayouts();

    // The vertical gap between blocks.
    static constexpr qreal blockSpacing = 8;

    // The view made for one block of the reply, sized from the body and code point sizes.
    static std::unique_ptr<AnswerBlock> makeBlock(const MarkdownRenderer::Block& block, qreal pointSize,
                                                  qreal codePointSize);

private:
    struct Entry;
    // `kept` blocks at the start are known to be those the views were made from.
    void rebuild(const QList<MarkdownRenderer::Block>& blocks, qsizetype kept = 0);
    // Places the blocks for `width` (heights of blocks that did not change come from their caches).
    void layOutColumn(qreal width);
    // The block whose rectangle holds `y` at the width laid out last; -1 for none.
    int blockAt(qreal y) const;
    // The selected offsets of one block for a selection [from, to).
    std::pair<int, int> selectionIn(int block, AnswerTextPoint from, AnswerTextPoint to) const;

    QString m_content;
    StreamedReplyBlocks m_streamed;  // the content's blocks as it grows (empty until it changes)
    qreal m_pointSize = 14.5;
    qreal m_codePointSize = 12;
    std::vector<std::unique_ptr<Entry>> m_entries;
    qreal m_columnWidth = -1;  // the width the tops below belong to; -1 when none
    qreal m_columnHeight = 0;
    int m_changedFrom = 0;
    qreal m_changedWithin = 0;
};
