/*
 * Turns a reply's Markdown blocks into a column of block views, then measures, paints, hit-tests
 * and reads text from that column. Both setContent and setPointSizes end in rebuild, which reuses
 * views where it can, marks changed entries as not placed and records from where the painting may
 * differ. Calls that take a width, apart from contentWidth, go through layOutColumn, which
 * measures what is not placed and sets the running tops. The private blockAt and selectionIn read
 * the entries as they stand, so the column must be laid out before blockAt is used. Text positions
 * are pairs of block index and offset, so they hold only until the content changes.
 */
#include "ui/answers/AnswerBlocksView.h"

#include "ui/answers/AnswerCardBlocks.h"
#include "ui/answers/AnswerDividerBlock.h"
#include "ui/answers/AnswerListBlock.h"
#include "ui/answers/AnswerPlaceholderBlock.h"
#include "ui/answers/AnswerQuoteBlock.h"
#include "ui/answers/AnswerTextBlock.h"
#include "ui/answers/CodeBlockView.h"
#include "ui/answers/MarkdownTableView.h"
#include "ui/answers/SelectableMessageText.h"

#include <QtGui/QPainter>

#include <algorithm>

using Block = MarkdownRenderer::Block;

namespace {

// Whether `now` is the paragraph `was` with text added at its end and every character of `was`
// formatted as it was.
bool growsAtItsEnd(const Block& was, const Block& now)
{
    const auto* before = was.as<MarkdownRenderer::Paragraph>();
    const auto* after = now.as<MarkdownRenderer::Paragraph>();
    if (!before || !after)
        return false;
    const QString& shown = before->text.text();
    if (after->text.text().size() <= shown.size() || !after->text.text().startsWith(shown))
        return false;
    // The formatted runs over the text shown before, cut at its end, are the runs it had.
    QList<AttributedString::Run> runs;
    // With 9 characters shown before, a run over [0, 11) is cut to length 9 and equals an old run
    // over [0, 9). A run starting at 9 or later covers only added text and is skipped. If added
    // text changes how the old text reads, such as a closing mark turning it bold, the lists
    // differ and the answer is false.
    for (const AttributedString::Run& run : after->text.runs()) {
        if (run.start >= shown.size())
            continue;
        AttributedString::Run cut = run;
        cut.length = std::min(run.start + run.length, shown.size()) - run.start;
        runs.append(cut);
    }
    return runs == before->text.runs();
}

}  // namespace

// One block of the column: the parsed source its view was made from, kept to compare with the next
// parse, and the view with its place. Entries are held by pointer, so the type can stay incomplete
// in the header.
struct AnswerBlocksView::Entry {
    Block source;
    std::unique_ptr<AnswerBlock> block;
    qreal top = 0;
    qreal height = 0;
    // Cleared when the source changes. The old height stays readable until layOutColumn measures
    // again.
    bool placed = false;  // top and height belong to the column's width
};

AnswerBlocksView::AnswerBlocksView(QString content, qreal pointSize, qreal codePointSize)
    : m_content(std::move(content)), m_pointSize(pointSize), m_codePointSize(codePointSize)
{
    rebuild(MarkdownRenderer::blocks(m_content));
}

// Defined here because destroying the entries needs the complete Entry type.
AnswerBlocksView::~AnswerBlocksView() = default;

// Kinds with a view of their own return from the switch. The card kinds break out of it and are
// offered to AnswerCardBlocks, and a null answer there ends in a placeholder, so the column keeps
// one entry per parsed block and the indexes stay aligned.
std::unique_ptr<AnswerBlock> AnswerBlocksView::makeBlock(const Block& block, qreal pointSize, qreal codePointSize)
{
    using namespace MarkdownRenderer;
    switch (block.kind()) {
    case Block::Kind::paragraph:
        return std::make_unique<AnswerTextBlock>(block.as<Paragraph>()->text, pointSize);
    case Block::Kind::heading: {
        const Heading& heading = *block.as<Heading>();
        return AnswerTextBlock::heading(heading.level, heading.text, pointSize);
    }
    case Block::Kind::bulletList:
        return std::make_unique<AnswerListBlock>(AnswerListBlock::Kind::bulleted, block.as<BulletList>()->items, pointSize);
    case Block::Kind::numberedList:
        return std::make_unique<AnswerListBlock>(AnswerListBlock::Kind::numbered, block.as<NumberedList>()->items,
                                                 pointSize);
    case Block::Kind::quote:
        return std::make_unique<AnswerQuoteBlock>(block.as<Quote>()->text, pointSize);
    case Block::Kind::code: {
        const Code& code = *block.as<Code>();
        return std::make_unique<CodeBlockView>(code.code, code.language, codePointSize);
    }
    case Block::Kind::table: {
        const Table& table = *block.as<Table>();
        // Tables are set one point smaller than the body: 14.5 gives 13.5.
        return std::make_unique<MarkdownTableView>(table.headers, table.rows, pointSize - 1);
    }
    case Block::Kind::divider:
        return std::make_unique<AnswerDividerBlock>();
    case Block::Kind::stats:
    case Block::Kind::facts:
    case Block::Kind::comparison:
    case Block::Kind::timeline:
    case Block::Kind::chart:
    case Block::Kind::market:
    case Block::Kind::weather:
        break;
    }
    if (std::unique_ptr<AnswerBlock> card = AnswerCardBlocks::make(block, pointSize))
        return card;
    return std::make_unique<AnswerPlaceholderBlock>();
}

bool AnswerBlocksView::setContent(const QString& content)
{
    // On this early return changedFrom and changedWithin still describe the previous rebuild, so
    // callers should read them only after true.
    if (content == m_content)
        return false;
    // The blocks kept from the text before are those the views were made from when that text was
    // this view's content.
    const bool continues = m_streamed.text() == m_content;
    m_content = content;
    const QList<Block>& blocks = m_streamed.update(m_content);
    // Zero makes rebuild compare every block with its entry. That is the case on the first change
    // after construction with text, because the constructor parses without feeding m_streamed.
    rebuild(blocks, continues ? m_streamed.keptCount() : 0);
    return true;
}

bool AnswerBlocksView::setPointSizes(qreal pointSize, qreal codePointSize)
{
    if (pointSize == m_pointSize && codePointSize == m_codePointSize)
        return false;
    m_pointSize = pointSize;
    m_codePointSize = codePointSize;
    // The sources are the same at the new sizes, so rebuild would skip every entry and keep views
    // of the old size. Emptying the list forces new ones.
    m_entries.clear();
    rebuild(MarkdownRenderer::blocks(m_content));
    return true;
}

// Walks the new blocks against the entries by index. Equal sources are left alone, differing ones
// update their view or get a new one, extra blocks are appended and surplus entries dropped. A
// block inserted at the top therefore shifts the rest, and each index whose source now differs is
// redone.
void AnswerBlocksView::rebuild(const QList<Block>& blocks, qsizetype kept)
{
    const size_t count = size_t(blocks.size());
    // Starting at count means "nothing changed", which is also what changedFrom reports when
    // blocks were only removed from the end.
    size_t changedFrom = count;
    qreal changedWithin = 0;
    for (size_t i = std::min(size_t(kept), m_entries.size()); i < count; ++i) {
        const Block& source = blocks[qsizetype(i)];
        if (i < m_entries.size()) {
            Entry& entry = *m_entries[i];
            if (entry.source == source)
                continue;
            // Only the first changed block can keep part of its painting, since changedWithin is
            // measured inside the block at changedFrom.
            const bool firstChange = changedFrom == count;
            changedFrom = std::min(changedFrom, i);
            // A code block that grows keeps its view, which lays out only the lines that changed.
            auto* codeView = dynamic_cast<CodeBlockView*>(entry.block.get());
            const auto* code = source.as<MarkdownRenderer::Code>();
            // A table that grows keeps its view too, with the layouts of the rows that did not change.
            auto* tableView = dynamic_cast<MarkdownTableView*>(entry.block.get());
            const auto* table = source.as<MarkdownRenderer::Table>();
            if (codeView && code && entry.source.kind() == Block::Kind::code) {
                const qreal shownHeight = entry.height;
                // Read before setCode replaces it, to tell below whether the colouring changed.
                const std::optional<QString> language = codeView->language();
                codeView->setCode(code->code, code->language);
                // The lines above the first one replaced stay as painted, unless the code is
                // scrolled sideways (a new widest line can move the scroll) or its colouring
                // changed; the panel's old bottom edge is painted again.
                if (firstChange && entry.placed && codeView->scrollOffset() == 0 && language == code->language)
                    changedWithin = std::max<qreal>(0, std::min(codeView->lineTop(codeView->firstChangedLine()),
                                                                shownHeight - CodeBlockView::bottomEdgeHeight()));
            } else if (tableView && table && entry.source.kind() == Block::Kind::table &&
                       tableView->setRows(table->headers, table->rows)) {
            } else {
                // A paragraph that grows at its end, its text before formatted as it was, wraps its
                // lines above the last two as before: they stay as painted.
                if (firstChange && entry.placed && growsAtItsEnd(entry.source, source)) {
                    // The old view is asked, at the width laid out last, before makeBlock replaces
                    // it. With line tops 0, 20 and 40, the last character sits at 40, the probe at
                    // 39 finds the line above, and changedWithin becomes 20. That line is included
                    // because a longer last word can change where it breaks. A paragraph of one
                    // line keeps 0.
                    const int lastCharacter = std::max(0, entry.block->textLength() - 1);
                    const std::optional<qreal> lastLine = entry.block->textLineTop(lastCharacter, m_columnWidth);
                    if (lastLine && *lastLine > 0) {
                        if (const auto lineAbove = entry.block->textLineAt(*lastLine - 1, m_columnWidth))
                            changedWithin = std::max<qreal>(0, lineAbove->second);
                    }
                }
                entry.block = makeBlock(source, m_pointSize, m_codePointSize);
            }
            entry.source = source;
            entry.placed = false;
            continue;
        }
        // Indexes rise, so a new block takes the place right after the last entry, and the minimum
        // keeps an earlier change.
        changedFrom = std::min(changedFrom, i);
        m_entries.push_back(std::make_unique<Entry>(Entry{source, makeBlock(source, m_pointSize, m_codePointSize)}));
    }
    if (m_entries.size() > count)
        m_entries.resize(count);
    m_changedFrom = int(changedFrom);
    m_changedWithin = changedFrom < count ? changedWithin : 0;
}

// Measures only entries that are not placed, or all of them when the width differs, but sums the
// tops anew on every call because one changed height moves everything below. Heights 20, 0 and 30
// give tops 0, 20 and 28 and a column height of 58.
void AnswerBlocksView::layOutColumn(qreal width)
{
    const bool widthChanged = width != m_columnWidth;
    qreal y = 0;
    bool anyBefore = false;
    for (const std::unique_ptr<Entry>& entry : m_entries) {
        if (widthChanged || !entry->placed) {
            entry->height = entry->block->heightForWidth(width);
            entry->placed = true;
        }
        // A block without height (a card without a view) takes no room and no spacing.
        if (entry->height > 0 && anyBefore)
            y += blockSpacing;
        entry->top = y;
        y += entry->height;
        anyBefore = anyBefore || entry->height > 0;
    }
    // Stored after the loop, together with the height, so that the two describe the same layout.
    // The initial -1 makes the first real width count as a change.
    m_columnWidth = width;
    m_columnHeight = y;
}

qreal AnswerBlocksView::heightForWidth(qreal width)
{
    layOutColumn(width);
    return m_columnHeight;
}

// Asks the blocks directly and leaves the column's layout as it is, so trying a width here does
// not discard the measured heights.
qreal AnswerBlocksView::contentWidth(qreal width)
{
    qreal widest = 0;
    for (const std::unique_ptr<Entry>& entry : m_entries)
        widest = std::max(widest, entry->block->contentWidth(width));
    return std::min(width, widest);
}

int AnswerBlocksView::blockCount() const
{
    return int(m_entries.size());
}

QRectF AnswerBlocksView::blockRect(int block, qreal width)
{
    if (block < 0 || block >= blockCount())
        return {};
    layOutColumn(width);
    const Entry& entry = *m_entries[size_t(block)];
    return QRectF(0, entry.top, width, entry.height);
}

std::optional<std::pair<int, qreal>> AnswerBlocksView::lineAt(int block, qreal y, qreal width)
{
    if (block < 0 || block >= blockCount())
        return std::nullopt;
    layOutColumn(width);
    return m_entries[size_t(block)]->block->textLineAt(y, width);
}

std::optional<qreal> AnswerBlocksView::lineTop(int block, int offset, qreal width)
{
    if (block < 0 || block >= blockCount())
        return std::nullopt;
    layOutColumn(width);
    return m_entries[size_t(block)]->block->textLineTop(offset, width);
}

// The view keeps ownership. The pointer goes stale when a later rebuild replaces or drops that
// block.
AnswerBlock* AnswerBlocksView::block(int index) const
{
    if (index < 0 || index >= blockCount())
        return nullptr;
    return m_entries[size_t(index)]->block.get();
}

// The binary search relies on bottoms never decreasing from one entry to the next, which the
// running sum in layOutColumn ensures. With blocks at 0 to 20 and 28 to 58, y = 20 already belongs
// to the gap and gives -1, as does anything from 58 down.
int AnswerBlocksView::blockAt(qreal y) const
{
    // The first block that ends below y, by the running tops.
    const auto found = std::partition_point(m_entries.begin(), m_entries.end(), [y](const std::unique_ptr<Entry>& entry) {
        return entry->top + entry->height <= y;
    });
    if (found == m_entries.end() || y < (*found)->top || (*found)->height <= 0)
        return -1;
    return int(found - m_entries.begin());
}

// A selection from {1, 5} to {3, 2} gives block 1 its text from 5 to its end, block 2 all of its
// text and block 3 the range 0 to 2. The index must be that of an existing entry, as the length
// may be read from it.
std::pair<int, int> AnswerBlocksView::selectionIn(int block, AnswerTextPoint from, AnswerTextPoint to) const
{
    if (to < from)
        std::swap(from, to);
    if (from == to || block < from.block || block > to.block)
        return {0, 0};
    const int start = block == from.block ? from.offset : 0;
    const int end = block == to.block ? to.offset : m_entries[size_t(block)]->block->textLength();
    return {start, end};
}

void AnswerBlocksView::paint(QPainter& painter, qreal width, const QPalette& palette, const QRectF& exposed,
                             AnswerTextPoint selectionFrom, AnswerTextPoint selectionTo)
{
    layOutColumn(width);
    // The strict comparison keeps a block that ends exactly at the exposed top, so a touching edge
    // is painted rather than missed.
    const auto first = std::partition_point(m_entries.begin(), m_entries.end(), [&](const std::unique_ptr<Entry>& entry) {
        return entry->top + entry->height < exposed.top();
    });
    for (auto it = first; it != m_entries.end() && (*it)->top <= exposed.bottom(); ++it) {
        Entry& entry = **it;
        if (entry.height <= 0)
            continue;
        const int index = int(it - m_entries.begin());
        const auto [start, end] = selectionIn(index, selectionFrom, selectionTo);
        AnswerPaintContext context;
        context.palette = &palette;
        // Moved into the block's own coordinates to match the translated painter, and clipped to
        // its rectangle.
        context.exposed = exposed.translated(0, -entry.top) & QRectF(0, 0, width, entry.height);
        context.selectionStart = start;
        context.selectionEnd = end;
        painter.save();
        painter.translate(0, entry.top);
        entry.block->paint(painter, width, context);
        painter.restore();
    }
}

// Unlike blockAt, this finds a text point for any position, so a drag can leave the blocks: above
// the column gives the start, below it the end, and a gap the start of the next block with height.
AnswerTextPoint AnswerBlocksView::pointAt(const QPointF& position, qreal width)
{
    layOutColumn(width);
    if (m_entries.empty() || position.y() < 0)
        return startPoint();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = *m_entries[i];
        if (entry.height <= 0)
            continue;
        if (position.y() < entry.top)
            return {int(i), 0};  // in the gap above the block
        if (position.y() < entry.top + entry.height)
            return {int(i), entry.block->offsetAt(position - QPointF(0, entry.top), width)};
    }
    return endPoint();
}

std::optional<QUrl> AnswerBlocksView::linkAt(const QPointF& position, qreal width)
{
    layOutColumn(width);
    const int index = blockAt(position.y());
    if (index < 0)
        return std::nullopt;
    const Entry& entry = *m_entries[size_t(index)];
    std::optional<QUrl> link = entry.block->linkAt(position - QPointF(0, entry.top), width);
    // Links of other kinds are reported as none, so callers neither show them as clickable nor
    // open them.
    if (link && !SelectableMessageText::isWebLink(*link))
        return std::nullopt;
    return link;
}

std::optional<QString> AnswerBlocksView::copyableCodeAt(const QPointF& position, qreal width)
{
    layOutColumn(width);
    const int index = blockAt(position.y());
    if (index < 0)
        return std::nullopt;
    const Entry& entry = *m_entries[size_t(index)];
    return entry.block->copyableCodeAt(position - QPointF(0, entry.top));
}

// Only the height picks the block; the horizontal position is not looked at.
bool AnswerBlocksView::scrollSideways(const QPointF& position, qreal width, qreal deltaX)
{
    layOutColumn(width);
    const int index = blockAt(position.y());
    if (index < 0)
        return false;
    return m_entries[size_t(index)]->block->scrollSideways(deltaX);
}

AnswerTextPoint AnswerBlocksView::endPoint() const
{
    // An empty column ends where it starts, at {0, 0}, so selecting everything there selects
    // nothing.
    if (m_entries.empty())
        return {};
    return {blockCount() - 1, m_entries.back()->block->textLength()};
}

QString AnswerBlocksView::plainText(AnswerTextPoint from, AnswerTextPoint to) const
{
    if (to < from)
        std::swap(from, to);
    QStringList pieces;
    // Points past the last block are tolerated: the loop stops at the last entry, which then
    // counts as selected to its end.
    const int last = std::min(to.block, blockCount() - 1);
    for (int i = std::max(0, from.block); i <= last; ++i) {
        const auto [start, end] = selectionIn(i, from, to);
        const QString piece = m_entries[size_t(i)]->block->plainText(start, end);
        // Blocks without text are left out, so they do not leave doubled blank lines between their
        // neighbours.
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces.join(QStringLiteral("\n\n"));
}

// The entries stay placed with their heights, so laying out again at the same width does not make
// the blocks measure themselves.
void AnswerBlocksView::releaseLayouts()
{
    for (const std::unique_ptr<Entry>& entry : m_entries)
        entry->block->releaseLayouts();
}
