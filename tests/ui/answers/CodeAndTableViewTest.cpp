// The code block (no wrapping, sideways scrolling, only the lines in view laid out, "Copy Code"
// as received) and the table (header, rule, faint dividers, cells sharing their row's width).

#include "ui/answers/CodeBlockView.h"
#include "ui/answers/MarkdownTableView.h"
#include "ui/answers/SourceChipsView.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

namespace {

// Paints the block at a width on white, the whole of it unless `exposed` names a band, and gives
// the picture.
QImage paintBlock(AnswerBlock& block, qreal width, QRectF exposed = {})
{
    const qreal height = block.heightForWidth(width);
    QImage image(int(width) + 1, int(height) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    AnswerPaintContext context;
    const QPalette palette = QApplication::palette();
    context.palette = &palette;
    context.exposed = exposed.isNull() ? QRectF(0, 0, width, height) : exposed;
    block.paint(painter, width, context);
    painter.end();
    return image;
}

TEST(CodeBlockViewTest, LongLinesScrollSidewaysInsteadOfWrapping)
{
    const QString code = u"short\n"_s + QString(400, u'x') + u"\nend"_s;
    CodeBlockView view(code, u"python"_s, 12);
    const qreal width = 300;
    // Three lines whatever the width: the height is the lines times the line spacing, inset 10.
    EXPECT_DOUBLE_EQ(view.heightForWidth(width), 2 * CodeBlockView::inset + 3 * view.lineSpacing());
    EXPECT_DOUBLE_EQ(view.heightForWidth(100), view.heightForWidth(width));
    paintBlock(view, width);
    EXPECT_GT(view.codeWidth(), width);
    EXPECT_DOUBLE_EQ(view.maximumScrollOffset(), view.codeWidth() + 2 * CodeBlockView::inset - width);

    EXPECT_FALSE(view.scrollSideways(-30));  // already at the start
    EXPECT_TRUE(view.scrollSideways(50));
    EXPECT_DOUBLE_EQ(view.scrollOffset(), 50);
    EXPECT_TRUE(view.scrollSideways(1e6));
    EXPECT_DOUBLE_EQ(view.scrollOffset(), view.maximumScrollOffset());
    EXPECT_FALSE(view.scrollSideways(10));
    paintBlock(view, width);

    // Code that fits does not move.
    CodeBlockView narrow(u"a = 1"_s, std::nullopt, 12);
    paintBlock(narrow, width);
    EXPECT_FALSE(narrow.scrollSideways(20));
    EXPECT_DOUBLE_EQ(narrow.scrollOffset(), 0);
}

TEST(CodeBlockViewTest, CopyCodeGivesTheCodeAsReceived)
{
    const QString code = u"def f(x):\n    return \"s\"  # note\n"_s;
    CodeBlockView view(code, u"python"_s, 13.5);
    paintBlock(view, 300);
    EXPECT_EQ(view.copyableCodeAt(QPointF(20, 15)), code);
    EXPECT_FALSE(view.copyableCodeAt(QPointF(20, view.heightForWidth(300) + 2)).has_value());
    // The info string is kept for the renderer but never part of the text.
    EXPECT_EQ(view.plainText(0, view.textLength()), code);
    EXPECT_FALSE(view.plainText(0, view.textLength()).contains(u"python"_s));
    EXPECT_EQ(view.language(), u"python"_s);
    // The large text size's code.
    EXPECT_NEAR(view.font(13.5).pointSizeF(), CodeBlockView::font(13.5).pointSizeF(), 1e-9);
    EXPECT_DOUBLE_EQ(view.pointSize(), 13.5);
}

TEST(CodeBlockViewTest, OnlyTheLinesInViewAreLaidOut)
{
    QString code;
    for (int i = 0; i < 300; ++i)
        code += u"line_%1 = %1\n"_s.arg(i);
    CodeBlockView view(code, std::nullopt, 12);
    const qreal top = CodeBlockView::inset + 100 * view.lineSpacing();
    paintBlock(view, 400, QRectF(0, top, 400, 10 * view.lineSpacing()));
    EXPECT_GE(view.layoutCount(), 10);
    EXPECT_LE(view.layoutCount(), 12);
    view.releaseLayouts();
    paintBlock(view, 400, QRectF(0, top, 400, 10 * view.lineSpacing()));
    EXPECT_LE(view.layoutCount(), 24);
}

TEST(CodeBlockViewTest, ASelectionThroughCodeTakesWholeLines)
{
    CodeBlockView view(u"first()\nsecond()\nthird()"_s, std::nullopt, 12);
    const qreal width = 300;
    const qreal line = view.lineSpacing();
    const qreal inset = CodeBlockView::inset;
    struct Case {
        qreal y;
        int offset;
    };
    const Case cases[] = {
        {0, 0},                        // above the code
        {inset + 0.2 * line, 0},       // upper half of the first line: its start
        {inset + 0.8 * line, 8},       // lower half: the start of the second
        {inset + 1.2 * line, 8},
        {inset + 2.8 * line, 24},      // lower half of the last line: the end
        {view.heightForWidth(width), 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.offsetAt(QPointF(40, c.y), width), c.offset) << c.y;
}

// A block fed its code update by update, painted at its end after each as a following transcript
// paints it, reads the same as a block made from the final code at once: lines, height, width,
// text, hit tests and what is painted.
TEST(CodeBlockViewTest, AGrowingBlockReadsAsOneMadeWhole)
{
    const QString wide = u"    long_line = "_s + QString(90, u'w') + u" # past the panel"_s;
    // Short lines long enough together that the shared beginning spans several compared chunks.
    QString head;
    for (int i = 0; i < 60; ++i)
        head += u"// note %1\n"_s.arg(i);
    struct Step {
        const char* what;
        QString code;
    };
    const std::vector<Step> steps = {
        {"first line in two parts", u"int a"_s},
        {"the rest of it", u"int a = 1;"_s},
        {"a line feed alone", u"int a = 1;\n"_s},
        {"a long beginning", head + u"int a = 1;\n"_s},
        {"a line split across two updates", head + u"int a = 1;\nint b = 2; // sec"_s},
        {"its end and a tab-indented line", head + u"int a = 1;\nint b = 2; // second\n\tif (a) {\n"_s},
        {"a line wider than the panel", head + u"int a = 1;\nint b = 2; // second\n\tif (a) {\n"_s + wide + u"\n}"_s},
        {"lines after it", head + u"int a = 1;\nint b = 2; // second\n\tif (a) {\n"_s + wide + u"\n}\nreturn a;\n\n"_s},
        {"the wide line taken back", head + u"int a = 1;\nint b = 2; // second\n\tif (a) {\n"_s},
        {"a change before the end", head + u"int a = 10;\nint b = 2; // second\n\tif (a) {\n"_s},
        {"a change in the beginning", u"// note 0\n"_s + head.mid(9) + u"int a = 10;\n"_s},
        {"everything replaced", u"x"_s},
        {"empty", QString()},
    };
    const qreal width = 320;
    CodeBlockView grown(QString(), u"cpp"_s, 12);
    for (const Step& step : steps) {
        grown.setCode(step.code, u"cpp"_s);
        const qreal height = grown.heightForWidth(width);
        // Painted at its end, where a streamed block is seen.
        paintBlock(grown, width, QRectF(0, std::max<qreal>(0, height - 3 * grown.lineSpacing()), width, height));

        CodeBlockView whole(step.code, u"cpp"_s, 12);
        EXPECT_EQ(grown.code(), step.code) << step.what;
        EXPECT_EQ(grown.lineCount(), whole.lineCount()) << step.what;
        EXPECT_DOUBLE_EQ(height, whole.heightForWidth(width)) << step.what;
        EXPECT_DOUBLE_EQ(grown.codeWidth(), whole.codeWidth()) << step.what;
        EXPECT_DOUBLE_EQ(grown.maximumScrollOffset(), whole.maximumScrollOffset()) << step.what;
        EXPECT_EQ(grown.plainText(0, grown.textLength()), whole.plainText(0, whole.textLength())) << step.what;
        for (int line = 0; line <= whole.lineCount(); ++line) {
            const QPointF point(30, CodeBlockView::inset + (line + 0.7) * grown.lineSpacing());
            EXPECT_EQ(grown.offsetAt(point, width), whole.offsetAt(point, width)) << step.what << " line " << line;
        }
    }
    // What is painted matches too, scrolled sideways as far as the code goes.
    const QString last = u"int a = 1;\n"_s + wide + u"\nreturn a;"_s;
    grown.setCode(u"int a = 1;\n"_s + wide.left(40), u"cpp"_s);
    paintBlock(grown, width);
    grown.setCode(last, u"cpp"_s);
    CodeBlockView whole(last, u"cpp"_s, 12);
    const auto picture = [width](CodeBlockView& view) {
        view.scrollSideways(1e6);
        return paintBlock(view, width);
    };
    EXPECT_EQ(picture(grown), picture(whole));
    EXPECT_DOUBLE_EQ(grown.scrollOffset(), whole.scrollOffset());
    EXPECT_GT(grown.scrollOffset(), 0);
}

// Painting one band of a long listing (as a scrolled transcript asks) gives that band's pixels of
// the whole listing painted at once, at its top, in its middle and at its end.
TEST(CodeBlockViewTest, APartOfALongListingPaintsAsTheWholeDoes)
{
    QString code;
    for (int i = 0; i < 120; ++i)
        code += u"value_%1 = compute(%1)\n"_s.arg(i);
    CodeBlockView view(code, u"python"_s, 12);
    const qreal width = 300;
    const qreal height = view.heightForWidth(width);
    const auto picture = [&](const QRectF& exposed) {
        QImage image(int(width), int(height) + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setClipRect(exposed);
        AnswerPaintContext context;
        const QPalette palette = QApplication::palette();
        context.palette = &palette;
        context.exposed = exposed;
        view.paint(painter, width, context);
        painter.end();
        return image.copy(exposed.toRect());
    };
    for (const QRectF& band : {QRectF(0, 400, width, 200), QRectF(0, 0, width, 50), QRectF(0, height - 50, width, 50)})
        EXPECT_EQ(picture(band), picture(QRectF(0, 0, width, height)).copy(band.toRect())) << band.top();
}

// The width a layout gives one line of code, as the block lays out a line it paints.
qreal laidOutWidth(const QString& line, const QFont& font)
{
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setLeadingIncluded(true);
    textLine.setLineWidth(1e6);
    layout.endLayout();
    return textLine.naturalTextWidth();
}

// The block's sideways extent, taken before any line was shown, is the widest line as a layout
// measures it, whatever the lines hold; and a block that never showed its widest line paints its
// position bar, scrolled or not, as one that laid out every line.
TEST(CodeBlockViewTest, TheSidewaysExtentIsTheWidestLineAsLaidOut)
{
    const QString ascii = u"    total += values[12] * weight(3); // step 12"_s;
    struct Case {
        const char* what;
        QString code;
    };
    const Case cases[] = {
        {"printable ASCII", u"a = 1\n"_s + ascii + u"\n}"_s},
        {"tabs at every place of a stop", u"\tx\nx\ty\nxy\tz\nxyz\tw\nwxyz\tv\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tend"_s},
        {"spaces at the end", u"short\nwide line with trailing spaces"_s + QString(60, u' ') + u"\nx"_s},
        {"CJK wider than the ASCII", ascii + u"\n// "_s + QString(40, QChar(0x4e2d))},
        {"CJK narrower than the ASCII", ascii + u"\n"_s + QString(3, QChar(0x6587))},
        {"emoji", u"print(\"\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\U0001F600\U0001F680\")\nx = 1"_s},
        {"combining marks", u"x = 1\ncafe\u0301 = \"re\u0301sume\u0301 na\u0131\u0308ve \u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6\u00fb\u00fc\u00e7 \u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6\u00fb\u00fc\u00e7\""_s},
        {"full-width forms", u"x = 1\ns = \"\uff21\uff22\uff23\uff24\uff25\uff26\uff27\uff28\uff29\uff2a\uff2b\uff2c\uff2d\uff2e\uff2f\uff30\uff31\uff32\uff33\uff34\uff35\""_s},
        {"line ends with CR LF", u"first line\r\n"_s + ascii + u"\r\nlast\r\n"_s},
        {"control characters", u"bell\u0007 = 1\nx\u000b = \"\u001b[0m\" + "_s + ascii},
        {"empty lines only", u"\n\n\n"_s},
        {"a line longer than one shaping run", QString(5000, u'x') + u"\nx = 1"_s},
    };
    const qreal width = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeBlockView counted(c.code, u"python"_s, 12);
        qreal widest = 0;
        for (const QString& line : c.code.split(u'\n'))
            widest = std::max(widest, laidOutWidth(line, CodeBlockView::font(12)));
        EXPECT_DOUBLE_EQ(counted.codeWidth(), std::ceil(widest));

        // One block lays out every line first; the other has shown only its first line.
        CodeBlockView measured(c.code, u"python"_s, 12);
        const qreal height = measured.heightForWidth(width);
        paintBlock(measured, width);
        const auto firstLine = [&](CodeBlockView& view) {
            QImage image(int(width), int(height) + 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            AnswerPaintContext context;
            const QPalette palette = QApplication::palette();
            context.palette = &palette;
            context.exposed = QRectF(0, 0, width, CodeBlockView::inset + 0.5 * view.lineSpacing());
            view.paint(painter, width, context);
            return image;
        };
        EXPECT_EQ(firstLine(counted), firstLine(measured));
        EXPECT_EQ(counted.scrollSideways(1e6), measured.scrollSideways(1e6));
        EXPECT_EQ(firstLine(counted), firstLine(measured));
        EXPECT_DOUBLE_EQ(counted.maximumScrollOffset(), measured.maximumScrollOffset());
    }
}

TEST(CodeBlockViewTest, CellsAreCountedOnlyForPrintableASCII)
{
    struct Case {
        QString line;
        std::optional<qsizetype> cells;
    };
    const Case cases[] = {
        {QString(), 0},         {u"abc"_s, 3},        {u"\t"_s, std::nullopt}, {u"abc\tx"_s, std::nullopt},
        {u"x  "_s, 3},          {u"  if (a) { b(); }"_s, 17},            {u"caf\u00e9"_s, std::nullopt},
        {u"a\rb"_s, std::nullopt}, {u"\u4e2d"_s, std::nullopt}, {u"\U0001F600"_s, std::nullopt},
        {u"\u007f"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeBlockView::cellCount(c.line), c.cells) << c.line.toStdString();
    // The code font counts; a proportional one does not.
    EXPECT_GT(CodeBlockView::monospacedCell(CodeBlockView::font(12)), 0);
    QFont proportional(u"DejaVu Sans"_s);
    proportional.setPointSizeF(12);
    EXPECT_EQ(CodeBlockView::monospacedCell(proportional), 0);
}

AttributedString cell(const QString& text)
{
    return AttributedString(text);
}

QList<AttributedString> cells(std::initializer_list<const char16_t*> texts)
{
    QList<AttributedString> made;
    for (const char16_t* text : texts)
        made.append(cell(QString::fromUtf16(text)));
    return made;
}

TEST(MarkdownTableViewTest, DividersRuleAndRows)
{
    struct Case {
        int bodyRows;
        int dividers;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 2}};
    for (const Case& c : cases) {
        QList<QList<AttributedString>> rows;
        for (int i = 0; i < c.bodyRows; ++i)
            rows.append(cells({u"a", u"b"}));
        MarkdownTableView table(cells({u"H1", u"H2"}), rows, 13.5);
        const qreal width = 400;
        EXPECT_EQ(table.dividerPositions(width).size(), c.dividers) << c.bodyRows;
        EXPECT_EQ(table.rowCount(), 1 + c.bodyRows);
        // Inset 14 on every side; the header row first, with 7 points below it before the rule.
        const QRectF header = table.cellRect(0, 0, width);
        EXPECT_DOUBLE_EQ(header.top(), MarkdownTableView::inset);
        EXPECT_DOUBLE_EQ(header.left(), MarkdownTableView::inset);
        if (c.bodyRows > 0) {
            const QRectF first = table.cellRect(1, 0, width);
            EXPECT_DOUBLE_EQ(first.top(), header.bottom() + 7 + MarkdownTableView::ruleThickness + 7);
            const QRectF last = table.cellRect(c.bodyRows, 0, width);
            EXPECT_DOUBLE_EQ(table.heightForWidth(width), last.bottom() + 7 + MarkdownTableView::inset);
        } else {
            EXPECT_DOUBLE_EQ(table.heightForWidth(width),
                             header.bottom() + 7 + MarkdownTableView::ruleThickness + MarkdownTableView::inset);
        }
        paintBlock(table, width);
    }
}

// A table that streams in row by row reads, measures and paints as one made whole at every step;
// rows that did not change keep their layouts, and other headers are refused.
TEST(MarkdownTableViewTest, AGrowingTableReadsAsOneMadeWhole)
{
    const QList<AttributedString> headers = cells({u"Option", u"Cost"});
    const QString wrapping = u"a cell long enough to wrap onto a second line in its half"_s;
    const std::vector<std::pair<const char*, QList<QList<AttributedString>>>> steps = {
        {"no rows", {}},
        {"a row begun", {cells({u"One", u""})}},
        {"the row ended", {cells({u"One", u"$1"})}},
        {"a second row", {cells({u"One", u"$1"}), cells({u"Two", u"$2"})}},
        {"a row that wraps", {cells({u"One", u"$1"}), cells({u"Two", u"$2"}), {cell(u"Three"_s), cell(wrapping)}}},
        {"a changed row before the end", {cells({u"One", u"$10"}), cells({u"Two", u"$2"})}},
        {"a row of another width", {cells({u"One", u"$10"}), cells({u"Two"})}},
    };
    const qreal width = 360;
    MarkdownTableView grown(headers, {}, 13.5);
    paintBlock(grown, width);
    for (const auto& [what, rows] : steps) {
        ASSERT_TRUE(grown.setRows(headers, rows)) << what;
        MarkdownTableView whole(headers, rows, 13.5);
        EXPECT_EQ(grown.rowCount(), whole.rowCount()) << what;
        EXPECT_DOUBLE_EQ(grown.heightForWidth(width), whole.heightForWidth(width)) << what;
        EXPECT_EQ(grown.plainText(0, grown.textLength()), whole.plainText(0, whole.textLength())) << what;
        EXPECT_EQ(paintBlock(grown, width), paintBlock(whole, width)) << what;
    }
    // A new last row lays out that row alone.
    const QList<QList<AttributedString>> two = {cells({u"One", u"$10"}), cells({u"Two", u"$2"})};
    grown.setRows(headers, two);
    paintBlock(grown, width);
    const int before = grown.layoutCount();
    grown.setRows(headers, {two[0], two[1], cells({u"Three", u"$3"})});
    paintBlock(grown, width);
    EXPECT_EQ(grown.layoutCount(), before + 2);

    EXPECT_FALSE(grown.setRows(cells({u"Other", u"Cost"}), two));
    EXPECT_FALSE(grown.setRows(cells({u"Option"}), two));
    EXPECT_EQ(grown.rowCount(), 4) << "a refused change leaves the table as it was";
}

TEST(MarkdownTableViewTest, CellsShareTheirRowEvenlyAndTheTallestSetsItsHeight)
{
    const QString longText = u"A long cell text that wraps within its cell and makes the whole row taller than the others."_s;
    MarkdownTableView table(cells({u"One", u"Two", u"Three"}), {cells({u"left", u"right"}), {cell(u"x"_s), cell(longText)}},
                            13.5);
    const qreal width = 400;
    const qreal inner = width - 2 * MarkdownTableView::inset;

    // Three header cells, two body cells: each body cell takes half, not lining up under the header.
    const qreal third = (inner - 2 * MarkdownTableView::cellSpacing) / 3;
    const qreal half = (inner - MarkdownTableView::cellSpacing) / 2;
    EXPECT_DOUBLE_EQ(table.cellRect(0, 1, width).left(), MarkdownTableView::inset + third + MarkdownTableView::cellSpacing);
    EXPECT_DOUBLE_EQ(table.cellRect(1, 1, width).left(), MarkdownTableView::inset + half + MarkdownTableView::cellSpacing);
    EXPECT_EQ(table.cellCount(0), 3);
    EXPECT_EQ(table.cellCount(1), 2);

    // The long cell wraps inside its half and makes its row taller; its neighbour keeps to the top.
    const QRectF shortCell = table.cellRect(2, 0, width);
    const QRectF longCell = table.cellRect(2, 1, width);
    EXPECT_DOUBLE_EQ(shortCell.top(), longCell.top());
    EXPECT_GT(longCell.height(), 2 * shortCell.height());
    EXPECT_LE(longCell.width(), half);
    EXPECT_DOUBLE_EQ(table.heightForWidth(width), longCell.bottom() + 7 + MarkdownTableView::inset);

    // Copied as tab-separated rows, each with exactly its own cells.
    EXPECT_EQ(table.plainText(0, table.textLength()), u"One\tTwo\tThree\nleft\tright\nx\t"_s + longText);
    paintBlock(table, width);
}

TEST(SourceChipsViewTest, ChipsInOrderOnOneLineCutAtTheEnd)
{
    EXPECT_EQ(SourceChipsView().height(), 0);
    EXPECT_TRUE(SourceChipsView().chips(300).isEmpty());

    const SourceChipsView row({u"example.com"_s, u"news.example.org"_s});
    const QList<SourceChipsView::Chip> chips = row.chips(500);
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[0].text, u"example.com"_s);
    EXPECT_EQ(chips[1].text, u"news.example.org"_s);
    EXPECT_DOUBLE_EQ(chips[1].rect.left(), chips[0].rect.right() + SourceChipsView::chipSpacing);
    EXPECT_DOUBLE_EQ(chips[0].rect.height(), row.height());

    const QString longDomain = u"a-very-long-subdomain-name.of-an-even-longer-domain.example.com"_s;
    const SourceChipsView narrow({longDomain, u"after.example.com"_s});
    const QList<SourceChipsView::Chip> cut = narrow.chips(160);
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].text.endsWith(u"…"_s)) << cut[0].text.toStdString();
    EXPECT_TRUE(longDomain.startsWith(cut[0].text.chopped(1)));
    EXPECT_LE(cut[0].rect.right(), 160);
    EXPECT_DOUBLE_EQ(cut[0].rect.height(), narrow.height());
}

}  // namespace
