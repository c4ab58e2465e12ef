// The reply column: blocks in order with their spacing and paddings, list markers, links that
// are not web links, selection and copy across blocks, and streamed updates that rebuild only
// what changed.

#include "ui/answers/AnswerBlocksView.h"
#include "ui/answers/AnswerDividerBlock.h"
#include "ui/answers/AnswerListBlock.h"
#include "ui/answers/AnswerQuoteBlock.h"
#include "ui/answers/AnswerTextBlock.h"
#include "ui/answers/CodeBlockView.h"
#include "ui/answers/MarkdownTableView.h"
#include "ui/answers/SelectableMessageText.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal columnWidth = 420;

// Paints the whole column into an image, as a view would.
void paintAll(AnswerBlocksView& view, qreal width = columnWidth)
{
    const qreal height = view.heightForWidth(width);
    QImage image(int(width), std::max(1, int(height) + 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    view.paint(painter, width, QApplication::palette(), QRectF(0, 0, width, height + 1));
}

const QString everyKind = u"# Title\n\n"
                          u"A paragraph with **strong** text.\n\n"
                          u"## Second\n\n### Third\n\n#### Fourth\n\n"
                          u"- one\n- two\n\n"
                          u"3. three\n4. four\n5. five\n\n"
                          u"> quoted words\n\n"
                          u"```swift\nlet x = 1\n```\n\n"
                          u"| A | B |\n|---|---|\n| 1 | 2 |\n\n"
                          u"---\n\n---\n\n"
                          u"Last words."_s;

TEST(AnswerBlocksViewTest, EveryBlockKindStacksInOrderEightPointsApart)
{
    AnswerBlocksView view(everyKind, 14.5, 12);
    ASSERT_EQ(view.blockCount(), 13);

    // The view made for each position, in the order of the text.
    EXPECT_NE(dynamic_cast<AnswerTextBlock*>(view.block(0)), nullptr);
    EXPECT_NE(dynamic_cast<AnswerTextBlock*>(view.block(1)), nullptr);
    const auto* bullets = dynamic_cast<AnswerListBlock*>(view.block(5));
    const auto* numbers = dynamic_cast<AnswerListBlock*>(view.block(6));
    ASSERT_NE(bullets, nullptr);
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(bullets->kind(), AnswerListBlock::Kind::bulleted);
    EXPECT_EQ(numbers->kind(), AnswerListBlock::Kind::numbered);
    EXPECT_NE(dynamic_cast<AnswerQuoteBlock*>(view.block(7)), nullptr);
    EXPECT_NE(dynamic_cast<CodeBlockView*>(view.block(8)), nullptr);
    EXPECT_NE(dynamic_cast<MarkdownTableView*>(view.block(9)), nullptr);
    EXPECT_NE(dynamic_cast<AnswerDividerBlock*>(view.block(10)), nullptr);
    EXPECT_NE(dynamic_cast<AnswerDividerBlock*>(view.block(11)), nullptr);
    EXPECT_NE(dynamic_cast<AnswerTextBlock*>(view.block(12)), nullptr);

    // Every block starts 8 points below the one before; the column ends with the last.
    qreal bottom = 0;
    for (int i = 0; i < view.blockCount(); ++i) {
        const QRectF rect = view.blockRect(i, columnWidth);
        EXPECT_GT(rect.height(), 0) << i;
        EXPECT_DOUBLE_EQ(rect.top(), i == 0 ? 0 : bottom + AnswerBlocksView::blockSpacing) << i;
        EXPECT_DOUBLE_EQ(rect.left(), 0) << i;
        bottom = rect.bottom();
    }
    EXPECT_DOUBLE_EQ(view.heightForWidth(columnWidth), bottom);

    // Two dividers in a row: each its own 2-point padding around the rule, 8 points between them.
    EXPECT_DOUBLE_EQ(view.blockRect(10, columnWidth).height(), 2 + AnswerDividerBlock::thickness + 2);
    EXPECT_DOUBLE_EQ(view.blockRect(11, columnWidth).top() - view.blockRect(10, columnWidth).bottom(), 8);

    EXPECT_EQ(view.plainText().section(u"\n\n"_s, 0, 1), u"Title\n\nA paragraph with strong text."_s);
}

TEST(AnswerBlocksViewTest, EmptyContentIsAnEmptyColumn)
{
    AnswerBlocksView view(QString(), 14.5, 12);
    EXPECT_EQ(view.blockCount(), 0);
    EXPECT_EQ(view.heightForWidth(columnWidth), 0);
    EXPECT_EQ(view.plainText(), QString());
    EXPECT_EQ(view.pointAt(QPointF(10, 10), columnWidth), AnswerTextPoint{});
    paintAll(view);
}

TEST(AnswerBlocksViewTest, HeadingsAreLargerSemiboldWithTheirPadding)
{
    struct Case {
        QString markdown;
        qreal larger;
        qreal padding;
    };
    const Case cases[] = {
        {u"# One"_s, 6, 4},
        {u"## Two"_s, 4, 4},
        {u"### Three"_s, 2, 2},
        {u"#### Four"_s, 1, 2},
    };
    for (const qreal pointSize : {13.0, 16.0}) {
        for (const Case& c : cases) {
            AnswerBlocksView view(c.markdown, pointSize, pointSize - 2.5);
            auto* heading = dynamic_cast<AnswerTextBlock*>(view.block(0));
            ASSERT_NE(heading, nullptr) << c.markdown.toStdString();
            EXPECT_DOUBLE_EQ(heading->text().pointSize(), pointSize + c.larger) << c.markdown.toStdString();
            EXPECT_EQ(heading->text().weight(), QFont::DemiBold);
            EXPECT_DOUBLE_EQ(heading->topPadding(), c.padding);
            EXPECT_DOUBLE_EQ(view.blockRect(0, columnWidth).height(),
                             c.padding + heading->text().sizeThatFits(columnWidth).height());
        }
    }
}

TEST(AnswerBlocksViewTest, NumberedListsCountFromOneAndWideMarkersWidenOnlyTheirRow)
{
    AnswerBlocksView renumbered(u"3. a\n4. b\n5. c"_s, 14.5, 12);
    auto* list = dynamic_cast<AnswerListBlock*>(renumbered.block(0));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->marker(0), u"1."_s);
    EXPECT_EQ(list->marker(1), u"2."_s);
    EXPECT_EQ(list->marker(2), u"3."_s);

    QString ten;
    for (int i = 1; i <= 10; ++i)
        ten += QString::number(i) + u". item\n"_s;
    AnswerBlocksView tenItems(ten, 14.5, 12);
    auto* long_ = dynamic_cast<AnswerListBlock*>(tenItems.block(0));
    ASSERT_NE(long_, nullptr);
    ASSERT_EQ(long_->itemCount(), 10);
    const QRectF ninth = long_->markerFrame(8, columnWidth);
    const QRectF tenth = long_->markerFrame(9, columnWidth);
    // Narrow markers share one 14-point frame and end at the same place.
    EXPECT_DOUBLE_EQ(ninth.width(), AnswerListBlock::minimumMarkerWidth);
    EXPECT_DOUBLE_EQ(long_->markerFrame(0, columnWidth).right(), ninth.right());
    EXPECT_DOUBLE_EQ(ninth.left(), AnswerListBlock::indent);
    // "10." is wider: only its row's frame grows, and its text starts further right.
    EXPECT_GT(tenth.width(), AnswerListBlock::minimumMarkerWidth);
    EXPECT_GT(long_->itemTextRect(9, columnWidth).left(), long_->itemTextRect(8, columnWidth).left());
    EXPECT_DOUBLE_EQ(long_->itemTextRect(8, columnWidth).left(),
                     AnswerListBlock::indent + AnswerListBlock::minimumMarkerWidth + AnswerListBlock::markerSpacing);
    // Rows 4 points apart; copying gives the items, one per line.
    const qreal firstRow = std::max(long_->itemTextRect(0, columnWidth).height(), long_->markerFrame(0, columnWidth).height());
    EXPECT_DOUBLE_EQ(long_->itemTextRect(1, columnWidth).top() - long_->itemTextRect(0, columnWidth).top() - firstRow,
                     AnswerListBlock::itemSpacing);
    EXPECT_EQ(renumbered.plainText(), u"a\nb\nc"_s);
}

TEST(AnswerBlocksViewTest, SizesFollowTheBodyAndCodePointSizes)
{
    for (const qreal pointSize : {13.0, 14.5, 16.0}) {
        AnswerBlocksView view(u"Text\n\n```\ncode\n```\n\n| A |\n|---|\n| 1 |"_s, pointSize, pointSize - 2.5);
        auto* code = dynamic_cast<CodeBlockView*>(view.block(1));
        auto* table = dynamic_cast<MarkdownTableView*>(view.block(2));
        ASSERT_NE(code, nullptr);
        ASSERT_NE(table, nullptr);
        EXPECT_DOUBLE_EQ(code->pointSize(), pointSize - 2.5);
        EXPECT_DOUBLE_EQ(table->pointSize(), pointSize - 1);
    }
    // The code size is its own, whatever the body size.
    AnswerBlocksView view(u"```\ncode\n```"_s, 30, 12);
    EXPECT_DOUBLE_EQ(dynamic_cast<CodeBlockView*>(view.block(0))->pointSize(), 12);
}

// Every link found along the first line of a one-paragraph reply.
QList<QUrl> linksAlongFirstLine(AnswerBlocksView& view)
{
    QList<QUrl> found;
    for (qreal x = 0; x < columnWidth; x += 2) {
        if (const std::optional<QUrl> link = view.linkAt(QPointF(x, 6), columnWidth); link && !found.contains(*link))
            found.append(*link);
    }
    return found;
}

TEST(AnswerBlocksViewTest, OnlyWebLinksAreLinks)
{
    struct Case {
        QString target;
        bool isLink;
    };
    const Case cases[] = {
        {u"https://example.com/a"_s, true},
        {u"http://example.com/b"_s, true},
        {u"javascript:alert(1)"_s, false},
        {u"JavaScript:alert(1)"_s, false},
        {u"file:///etc/passwd"_s, false},
        {u"data:text/html,hi"_s, false},
        {u"ftp://example.com/c"_s, false},
        {u"mailto:a@example.com"_s, false},
    };
    for (const Case& c : cases) {
        // Through the Markdown text, and as attributed text carrying the target directly (so the
        // view does not lean on the parser to drop it).
        AnswerBlocksView view(u"Go [there](%1) now"_s.arg(c.target), 14.5, 12);
        const QList<QUrl> links = linksAlongFirstLine(view);
        EXPECT_EQ(links.size(), c.isLink ? 1 : 0) << c.target.toStdString();
        EXPECT_EQ(view.plainText(), u"Go there now"_s);

        AttributedString text(u"Go "_s);
        AttributedString::Attributes linked;
        linked.link = QUrl(c.target);
        text.append(u"there", linked);
        text.append(u" now");
        const QList<QTextLayout::FormatRange> formats =
            SelectableMessageText::render(text, 14.5, QFont::Normal, QColor(Qt::blue));
        const bool linkFormat = std::any_of(formats.begin(), formats.end(), [](const QTextLayout::FormatRange& range) {
            return range.format.isAnchor() || range.format.fontUnderline() || range.format.hasProperty(QTextFormat::ForegroundBrush);
        });
        EXPECT_EQ(linkFormat, c.isLink) << c.target.toStdString();
        SelectableMessageText shown(text, 14.5);
        std::optional<QUrl> under;
        for (qreal x = 0; x < 300 && !under; x += 2)
            under = shown.linkAt(QPointF(x, 6), 300);
        EXPECT_EQ(under.has_value(), c.isLink) << c.target.toStdString();
    }
}

TEST(AnswerBlocksViewTest, CopyAcrossParagraphCodeAndTable)
{
    AnswerBlocksView view(u"Intro words here.\n\n```python\nprint(1)\nprint(2)\n```\n\n| Name | Cost |\n|---|---|\n| Tea | 3 |\n| Cake | 5 |\n\nAfter."_s,
                          14.5, 12);
    ASSERT_EQ(view.blockCount(), 4);
    paintAll(view);
    const QRectF paragraph = view.blockRect(0, columnWidth);
    const QRectF table = view.blockRect(2, columnWidth);
    auto* tableView = dynamic_cast<MarkdownTableView*>(view.block(2));
    ASSERT_NE(tableView, nullptr);

    // From inside the paragraph to the lower half of the table's first body row.
    const AnswerTextPoint from = view.pointAt(QPointF(1, paragraph.top() + 4), columnWidth);
    const QRectF tea = tableView->cellRect(1, 0, columnWidth);
    const AnswerTextPoint to = view.pointAt(QPointF(30, table.top() + tea.bottom() + 5), columnWidth);
    EXPECT_EQ(from, (AnswerTextPoint{0, 0}));
    EXPECT_EQ(to.block, 2);
    EXPECT_EQ(view.plainText(from, to), u"Intro words here.\n\nprint(1)\nprint(2)\n\nName\tCost\nTea\t3\n"_s);
    // The same points in the other order give the same text.
    EXPECT_EQ(view.plainText(to, from), view.plainText(from, to));
    // The whole reply: text for text, raw lines for code, tab-separated rows for tables.
    EXPECT_EQ(view.plainText(), u"Intro words here.\n\nprint(1)\nprint(2)\n\nName\tCost\nTea\t3\nCake\t5\n\nAfter."_s);

    // A point in the gap between blocks is the start of the block below; past the end is the end.
    EXPECT_EQ(view.pointAt(QPointF(5, paragraph.bottom() + 4), columnWidth), (AnswerTextPoint{1, 0}));
    EXPECT_EQ(view.pointAt(QPointF(5, view.heightForWidth(columnWidth) + 50), columnWidth), view.endPoint());

    // Selecting is painted without trouble across kinds.
    QImage image(int(columnWidth), int(view.heightForWidth(columnWidth)) + 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.paint(painter, columnWidth, QApplication::palette(), image.rect(), from, to);
}

TEST(AnswerBlocksViewTest, AStreamedTokenRebuildsOnlyTheLastBlock)
{
    const QString start = u"# Plan\n\nFirst paragraph of the answer.\n\n- a\n- b\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\nThe last para"_s;
    AnswerBlocksView view(start, 14.5, 12);
    paintAll(view);
    const int count = view.blockCount();
    std::vector<AnswerBlock*> before;
    std::vector<int> layouts;
    for (int i = 0; i < count; ++i) {
        before.push_back(view.block(i));
        layouts.push_back(view.block(i)->layoutCount());
    }

    EXPECT_TRUE(view.setContent(start + u"graph"_s));
    EXPECT_FALSE(view.setContent(start + u"graph"_s));
    paintAll(view);
    ASSERT_EQ(view.blockCount(), count);
    for (int i = 0; i + 1 < count; ++i) {
        EXPECT_EQ(view.block(i), before[size_t(i)]) << i;
        EXPECT_EQ(view.block(i)->layoutCount(), layouts[size_t(i)]) << "block " << i << " was laid out again";
    }
    EXPECT_EQ(view.block(count - 1)->plainText(0, 100), u"The last paragraph"_s);

    // A new block after the others leaves them alone too.
    view.setContent(start + u"graph\n\n```\nx = 1"_s);
    paintAll(view);
    ASSERT_EQ(view.blockCount(), count + 1);
    for (int i = 0; i + 1 < count; ++i)
        EXPECT_EQ(view.block(i)->layoutCount(), layouts[size_t(i)]) << i;
}

TEST(AnswerBlocksViewTest, AGrowingCodeBlockLaysOutOnlyItsLastLine)
{
    QString text = u"Code:\n\n```python\n"_s;
    for (int i = 0; i < 20; ++i)
        text += u"value_%1 = %1\n"_s.arg(i);
    text += u"last = "_s;
    AnswerBlocksView view(text, 14.5, 12);
    paintAll(view);
    auto* code = dynamic_cast<CodeBlockView*>(view.block(1));
    ASSERT_NE(code, nullptr);
    const int laidOut = code->layoutCount();
    EXPECT_EQ(laidOut, 21);

    view.setContent(text + u"4"_s);
    paintAll(view);
    EXPECT_EQ(view.block(1), code);  // the same view, grown
    EXPECT_EQ(code->layoutCount(), laidOut + 1);

    view.setContent(text + u"42\nnext"_s);
    paintAll(view);
    EXPECT_EQ(code->layoutCount(), laidOut + 3);  // the changed last line and the new one
    EXPECT_EQ(code->code().section(u'\n', -2), u"last = 42\nnext"_s);
}

// A reply streamed piece by piece through a code block, its fence closing and text after it,
// reads at every step as a column made from that text at once, and the code keeps its one view.
TEST(AnswerBlocksViewTest, AStreamedCodeBlockReadsAsOneMadeWholeThroughItsClosingFence)
{
    const QString pieces[] = {
        u"Here is the code:\n\n```cpp\nint a"_s,
        u" = 1;\nint b = "_s,
        u"2;\n"_s,
        u"return a + b;\n"_s,
        u"```"_s,
        u"\n\nThat adds"_s,
        u" them."_s,
    };
    AnswerBlocksView grown({}, 14.5, 12);
    CodeBlockView* code = nullptr;
    QString text;
    for (const QString& piece : pieces) {
        text += piece;
        grown.setContent(text);
        paintAll(grown);
        AnswerBlocksView whole(text, 14.5, 12);
        ASSERT_EQ(grown.blockCount(), whole.blockCount()) << text.toStdString();
        EXPECT_DOUBLE_EQ(grown.heightForWidth(columnWidth), whole.heightForWidth(columnWidth)) << text.toStdString();
        EXPECT_EQ(grown.plainText(), whole.plainText()) << text.toStdString();
        for (int i = 0; i < whole.blockCount(); ++i)
            EXPECT_EQ(grown.blockRect(i, columnWidth), whole.blockRect(i, columnWidth)) << text.toStdString();
        if (grown.blockCount() > 1) {
            auto* now = dynamic_cast<CodeBlockView*>(grown.block(1));
            ASSERT_NE(now, nullptr);
            EXPECT_TRUE(code == nullptr || now == code) << "the code block was made again";
            code = now;
            EXPECT_EQ(code->code(), dynamic_cast<CodeBlockView*>(whole.block(1))->code());
        }
    }
    EXPECT_EQ(code->code(), u"int a = 1;\nint b = 2;\nreturn a + b;"_s);
    EXPECT_EQ(grown.blockCount(), 3);
}

// A paragraph that grows at its end keeps the lines above its last two as painted; one whose
// earlier text changes its formatting (a closing mark) is painted again whole.
TEST(AnswerBlocksViewTest, AGrowingParagraphKeepsTheLinesAboveItsLastTwo)
{
    QString text = u"# Intro\n\n"_s;
    for (int i = 0; i < 12; ++i)
        text += u"A sentence of the paragraph that grows, number %1. "_s.arg(i);
    AnswerBlocksView view(text, 14.5, 12);
    paintAll(view);
    const auto lineTop = [&](int offset) { return *view.lineTop(1, offset, columnWidth); };
    const int length = view.block(1)->textLength();
    const qreal lastTwo = lineTop(int(view.lineAt(1, lineTop(length - 1) - 1, columnWidth)->first));
    ASSERT_GT(lastTwo, 0);

    ASSERT_TRUE(view.setContent(text + u"And more words at the end."_s));
    EXPECT_EQ(view.changedFrom(), 1);
    EXPECT_DOUBLE_EQ(view.changedWithin(), lastTwo);
    paintAll(view);

    // "*more" read as literal text, then emphasised once its mark closes: all of it changed.
    const QString open = text + u"And *more"_s;
    view.setContent(open);
    paintAll(view);
    ASSERT_TRUE(view.setContent(open + u"*"_s));
    EXPECT_EQ(view.changedFrom(), 1);
    EXPECT_DOUBLE_EQ(view.changedWithin(), 0);
}

// A long mixed reply streamed in steps of 7 and 100 characters, its text retracted once on the
// way: at every step the column reads as one made from that text at once, block for block.
TEST(AnswerBlocksViewTest, AStreamedMixedReplyReadsAsOneMadeWholeAtEveryStep)
{
    QString reply = u"# Plan\n\nIntro with **bold** text.\n\n"_s;
    for (int n = 1; n <= 2; ++n) {
        reply += u"## Part %1\n\n- one\n- two\n\n1. first\n2. second\n\n> A note.\n\n"
                 "```python\nx = %1\n\ny = x * 2\n```\n\n| A | B |\n|---|---|\n| %1 | 2 |\n\n"
                 "Text ```\ncode after text\n``` text after code\n\n---\n\n"_s.arg(n);
    }
    reply += u"```stat\n$3M | Price | +2%\n```\n\nThe end."_s;
    for (const qsizetype step : {7, 100}) {
        AnswerBlocksView grown({}, 14.5, 12);
        for (qsizetype end = step;; end = std::min(end + step, reply.size())) {
            // Once on the way the stream takes back its last characters.
            const QString text = reply.left(end == 300 + step ? end - 10 : end);
            grown.setContent(text);
            paintAll(grown);
            AnswerBlocksView whole(text, 14.5, 12);
            ASSERT_EQ(grown.blockCount(), whole.blockCount()) << text.toStdString();
            EXPECT_EQ(grown.plainText(), whole.plainText()) << text.toStdString();
            EXPECT_DOUBLE_EQ(grown.heightForWidth(columnWidth), whole.heightForWidth(columnWidth)) << text.toStdString();
            for (int i = 0; i < whole.blockCount(); ++i)
                ASSERT_EQ(grown.blockRect(i, columnWidth), whole.blockRect(i, columnWidth)) << i << ": " << text.toStdString();
            if (end == reply.size())
                break;
        }
    }
}

TEST(AnswerBlocksViewTest, ReleasedLayoutsKeepHeightsAndComeBackOnPaint)
{
    AnswerBlocksView view(everyKind, 14.5, 12);
    const qreal height = view.heightForWidth(columnWidth);
    paintAll(view);
    view.releaseLayouts();
    EXPECT_DOUBLE_EQ(view.heightForWidth(columnWidth), height);
    paintAll(view);
    EXPECT_EQ(view.plainText().left(5), u"Title"_s);
}

TEST(AnswerBlocksViewTest, NewPointSizesRebuildEveryBlock)
{
    AnswerBlocksView view(u"Some text\n\n```\ncode\n```"_s, 13, 10.5);
    const qreal small = view.heightForWidth(columnWidth);
    EXPECT_TRUE(view.setPointSizes(16, 13.5));
    EXPECT_FALSE(view.setPointSizes(16, 13.5));
    EXPECT_GT(view.heightForWidth(columnWidth), small);
    EXPECT_DOUBLE_EQ(dynamic_cast<CodeBlockView*>(view.block(1))->pointSize(), 13.5);
}

}  // namespace
