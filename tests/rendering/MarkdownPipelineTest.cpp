// The reply pipeline: splitting at code fences, trying a fence as a card, then as a table, then
// keeping it as code; the identity of blocks and the process-wide cache.
#include "RenderingTestSupport.h"

#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace MarkdownRenderer;
using RenderingTest::describe;

namespace {

// ---- The fence splitter ----

struct SplitCase {
    const char* name;
    QString text;
    QList<Segment> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SplitCase. With it a failing case shows its name; without it the parameter would be printed
// as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

Segment text(const char* t)
{
    return Segment::textSegment(QString::fromUtf8(t));
}

// Leaving out the language stands for a fence without an info string. That is std::nullopt and not
// an empty string, and the test below tells the two apart.
Segment code(const char* c, std::optional<QString> language = std::nullopt)
{
    return Segment::codeSegment(QString::fromUtf8(c), std::move(language));
}

class SplitAtFencesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtFencesTest, SplitsAtEveryFence)
{
    const QList<Segment> segments = splitAtFences(GetParam().text);
    // Stops the test when the counts differ, because the loop runs over the actual segments and
    // would otherwise index past the end of the expected list.
    ASSERT_EQ(segments.size(), GetParam().expected.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].kind, GetParam().expected[i].kind) << i;
        EXPECT_EQ(segments[i].text, GetParam().expected[i].text) << i;
        EXPECT_EQ(segments[i].language, GetParam().expected[i].language) << i;
    }
}

// A closed fence with nothing in it still gives a code segment with empty text, while an unclosed
// one without a body gives no segment. Text that shares a line with a marker is kept and trimmed
// at the marker: "y ```" ends the code with "y", and "``` and more" starts the next text with "and
// more". With four backticks the first three open the fence and the fourth is left over as the
// info string "`".
const SplitCase splitCases[] = {
    {"empty text is one empty line", "", {text("")}},
    {"no fence", "a\nb", {text("a\nb")}},
    {"fence with language", "intro\n```json\n{}\n```\nafter", {text("intro"), code("{}", QStringLiteral("json")), text("after")}},
    {"text before the fence on its line", "intro ```json\n{}\n```", {text("intro"), code("{}", QStringLiteral("json"))}},
    {"words after a closing fence start the text", "```\nx\n``` and more\nnext", {code("x"), text("and more\nnext")}},
    {"code before a closing fence on its line", "```\nx\ny ```", {code("x\ny")}},
    {"unclosed fence runs to the end", "a\n```py\nx = 1\n\ny = 2", {text("a"), code("x = 1\n\ny = 2", QStringLiteral("py"))}},
    {"unclosed fence with no body gives nothing", "a\n```py", {text("a")}},
    {"empty fence", "```\n```", {code("")}},
    {"four backticks give a backtick info string", "````\nx\n```", {code("x", QStringLiteral("`"))}},
    {"only the first marker of a line counts", "```a```b\nx\n```", {code("x", QStringLiteral("a```b"))}},
    {"tildes do not open fences", "~~~\nx\n~~~", {text("~~~\nx\n~~~")}},
    {"indentation and blank lines inside code stay", "```\n  a\n\n\tb\n```", {code("  a\n\n\tb")}},
    {"indented fence", "   ```sh  \nls\n  ```  ", {code("ls", QStringLiteral("sh"))}},
    // Only line feeds split lines, and only spaces and tabs are trimmed: a carriage return stays,
    // even as the info string.
    {"carriage returns stay part of their line", "```\r\nx\r\n```\r\n", {code("x\r", QStringLiteral("\r")), text("\r\n")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SplitAtFencesTest, ::testing::ValuesIn(splitCases));

// ---- The pipeline ----

struct PipelineCase {
    const char* name;
    QString text;
    // One string per block in the form that describe gives it: the kind, for code the language in
    // brackets, then the content. An empty list means that the text yields no blocks.
    QStringList expected;
};

void PrintTo(const PipelineCase& c, std::ostream* out)
{
    *out << c.name;
}

class PipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, ProducesTheBlocks)
{
    EXPECT_EQ(describe(parse(GetParam().text)), GetParam().expected);
}

// A fence tagged as a card falls back step by step. "Wind | 10 mph" and "Rain | 40%" make no
// weather card but do make a table of two rows; "sunny all day" has no pipe either and stays code
// under its tag. Blank lines at the ends of a fence are dropped, so a fence of nothing else
// disappears, but spaces count as content: a line of three spaces stays code, and the first kept
// line keeps its indentation.
const PipelineCase pipelineCases[] = {
    {"empty", "", {}},
    {"intro with a json fence", "intro ```json\n{\"a\": 1}\n```", {"p: intro", "code(json): {\"a\": 1}"}},
    {"closing fence followed by words", "```\ncode\n``` then text", {"code: code", "p: then text"}},
    {"unclosed fence is one code block to the end", "# T\n```swift\nlet a = 1\n\n# not a heading\n- nor a list",
        {"h1: T", "code(swift): let a = 1\n\n# not a heading\n- nor a list"}},
    {"empty fence yields nothing", "a\n```\n```\nb", {"p: a", "p: b"}},
    {"fence of blank lines yields nothing", "```\n\n\n```", {}},
    {"fence of spaces is code", "```\n   \n```", {"code:    "}},
    {"inner blank lines and indentation stay", "```\n\n  a\n\n    b\n\n```", {"code:   a\n\n    b"}},
    {"language keeps its case", "```JSON\n{}\n```", {"code(JSON): {}"}},
    {"card fence becomes a card", "```stat\n$32M | Asking price | +12%\n```", {"stats: $32M=Asking price(+12%)"}},
    {"weather that does not read becomes a table", "```weather\nWind | 10 mph\nRain | 40%\n```",
        {"table: Wind | 10 mph / Rain | 40%"}},
    {"weather that is neither card nor table is code", "```weather\nsunny all day\n```", {"code(weather): sunny all day"}},
    {"a single timeline line is code", "```timeline\n2019 | Listed\n```", {"code(timeline): 2019 | Listed"}},
    {"fence without info of pair lines is a table", "```\nBuilt | 2004\nAcreage | 2.1 acres\n```",
        {"table: Built | 2004 / Acreage | 2.1 acres"}},
    {"unclosed card fence reads as the card", "```market\nGold | 2,650 | +1%\nBTC | 97,000",
        {"market: Gold=2,650(+1%); BTC=97,000"}},
    {"text after fences keeps its blocks", "```\nx\n```\n- a\n- b\n\n> q", {"code: x", "ul: a | b", "q: q"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PipelineTest, ::testing::ValuesIn(pipelineCases));

TEST(Pipeline, TextWithoutFenceIsExactlyItsTextBlocks)
{
    // Mixes a heading, a paragraph, a list, a table, a divider and a quote, with blank lines
    // between some and none between others, so that a pipeline step altering text outside fences
    // would show up as a difference.
    const QString reply = QStringLiteral("# Title\nSome *text*.\n\n- a\n- b\n\n| A | B |\n|---|---|\n| 1 | 2 |\n---\n> quote");
    EXPECT_EQ(parse(reply), parseTextBlocks(reply));
}

// ---- Identity ----

TEST(BlockIdentity, IdsFollowTheirCase)
{
    // Holds sixteen blocks in a fixed order, and the checks below address them by index. A block
    // added in the middle shifts both the prefix list and the indices 5, 6, 7, 8 and 15.
    const QList<Block> blocks = parse(QStringLiteral(
        "para\n# Head\n- a\n1. b\n> q\n---\n| A | B |\n|-|-|\n| 1 | 2 |\n```\ncode\n```\n```py\nx\n```\n"
        "```stats\n7% | Rate\n```\n```facts\nA: b\n```\n```compare\nX | Y\nr | 1 | 2\n```\n"
        "```timeline\n2019: a\n2020: b\n```\n```chart\na: 1\nb: 2\n```\n```market\nGold | 1\n```\n"
        "```weather\nhigh: 3\n```"));
    QStringList prefixes;
    // Takes the part of the id before its first colon. An id without a colon, such as "hr", comes
    // back whole.
    for (const Block& block : blocks)
        prefixes << block.id().section(u':', 0, 0);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(prefixes, (QStringList{"p", "h1", "ul", "ol", "q", "hr", "t", "c", "c", "s", "f", "cmp", "tl", "ch", "mk", "wx"}));
    // A divider has no content to tell it from another one, so its id is the bare prefix and two
    // dividers in one reply share it.
    EXPECT_EQ(blocks[5].id(), QStringLiteral("hr"));
    // A missing language leaves its field empty, which gives two colons in a row; the fence tagged
    // py has "c:py:" in the same place.
    EXPECT_TRUE(blocks[7].id().startsWith(QStringLiteral("c::"))) << blocks[7].id().toStdString();
    EXPECT_TRUE(blocks[8].id().startsWith(QStringLiteral("c:py:")));
    EXPECT_TRUE(blocks[2].id().startsWith(QStringLiteral("ul:1:")));
    EXPECT_TRUE(blocks[6].id().endsWith(QStringLiteral(":1")));  // one table row
    // An absent location stands as "0"; the id is computed from content, so it repeats.
    EXPECT_TRUE(blocks[15].id().startsWith(QStringLiteral("wx:0:")));
    // The same paragraph parsed alone has the same id, so an id depends neither on the position in
    // the reply nor on the neighbouring blocks.
    EXPECT_EQ(blocks[0].id(), parse(QStringLiteral("para")).first().id());
}

TEST(BlockIdentity, IdsIgnoreAttributesAndDifferForDifferentText)
{
    // The bold and the plain "a" share an id although their formatting differs. An equal id
    // therefore does not prove equal blocks; code that must notice a change of formatting has to
    // compare the blocks themselves.
    EXPECT_EQ(parse(QStringLiteral("**a**")).first().id(), parse(QStringLiteral("a")).first().id());
    EXPECT_NE(parse(QStringLiteral("a")).first().id(), parse(QStringLiteral("b")).first().id());
}

TEST(BlockEquality, ComparesCaseAndPayload)
{
    // The marker character is not part of a list, so "-", "*" and "+" give equal blocks. The next
    // two checks are the opposite: the same item text under another kind of list, or with other
    // formatting, makes the blocks unequal.
    EXPECT_EQ(parse(QStringLiteral("- a\n- b")), parse(QStringLiteral("* a\n+ b")));
    EXPECT_NE(parse(QStringLiteral("- a")), parse(QStringLiteral("1. a")));
    EXPECT_NE(parse(QStringLiteral("- *a*")), parse(QStringLiteral("- a")));
    EXPECT_EQ(Block(Divider{}).kind(), Block::Kind::divider);
    EXPECT_EQ(toRaw(Block::Kind::numberedList), QStringLiteral("numberedList"));
}

// ---- The cache ----

TEST(BlockCache, SecondAskIsAHitWithEqualBlocks)
{
    // The cache is shared by the whole process, so entries left by earlier tests would upset the
    // exact counts below.
    clearCache();
    const QString reply = QStringLiteral("# Cached\ntext");
    const QList<Block> first = blocks(reply);
    // The reply has no fence, and its only block start after the heading is a plain line with no
    // blank line before it. It is thus cached as one piece.
    EXPECT_EQ(cachedEntryCount(), 1);
    const QList<Block> second = blocks(reply);
    // An unchanged count shows that the second ask stored nothing new. The comparison with parse
    // guards against a cache that is consistent but wrong.
    EXPECT_EQ(cachedEntryCount(), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, parse(reply));
}

TEST(BlockCache, KeepsAtLeastFourHundredEntriesAndStaysBounded)
{
    clearCache();
    // The number makes each text different and each is a single paragraph, so every round adds
    // exactly one entry and the loop ends with the cache full.
    for (int i = 0; i < cacheCountLimit; ++i)
        blocks(QStringLiteral("reply %1").arg(i));
    EXPECT_EQ(cachedEntryCount(), cacheCountLimit);
    blocks(QStringLiteral("one more"));
    // The count stays at the limit after one more text, so storing it must have pushed out an
    // older entry. Which one is left open here.
    EXPECT_EQ(cachedEntryCount(), cacheCountLimit);
    // An evicted text is parsed again, to the same blocks.
    EXPECT_EQ(blocks(QStringLiteral("reply 0")), parse(QStringLiteral("reply 0")));
}

TEST(BlockCache, KeysAreWholeTexts)
{
    clearCache();
    blocks(QStringLiteral("abc"));
    blocks(QStringLiteral("abcd"));
    // Differs from the first text only by a trailing space. It still takes an entry of its own, so
    // the key is neither trimmed nor shortened.
    blocks(QStringLiteral("abc "));
    EXPECT_EQ(cachedEntryCount(), 3);
}

TEST(BlockCache, AStreamedReplyGivesTheBlocksOfAWholeParseAtEveryStep)
{
    // Every prefix of a reply with text, code, a card, a fenced table and an unclosed fence, asked
    // for in order as a stream asks: segments seen before come from the cache, and the blocks
    // are those of an uncached parse. Fence info strings that differ keep their segments apart.
    const QString reply = QStringLiteral(
        "# Plan\n\nSome **text** here.\n\n```python\nx = 1\ny = 2\n```\n\n- a\n- b\n\n"
        "```stat\n$3M | Price | +2%\n```\n\n```\nleft | right\none | two\n```\n\n"
        "```\nx = 1\ny = 2\n```\nAfter.\n\n```js\nlet z = 3");
    clearCache();
    // Runs up to and including the full size, so both the empty text and the complete reply are
    // checked.
    for (qsizetype end = 0; end <= reply.size(); ++end) {
        // Many prefixes end inside a marker, such as "``" or "```pyth". A line that was text one
        // step earlier then turns into a fence, and the blocks cached for the shorter text must
        // not be reused for it.
        const QString prefix = reply.left(end);
        // The python fence and a later untagged fence have the same body, "x = 1" and "y = 2". A
        // cache that looked at the body alone would give the second one the language of the first
        // and fail here.
        ASSERT_EQ(blocks(prefix), parse(prefix)) << end;
    }
    clearCache();
    EXPECT_EQ(cachedEntryCount(), 0);
    EXPECT_EQ(blocks(reply), parse(reply));
}

// ---- Text cut at block starts ----

struct CutCase {
    const char* name;
    QString text;
    // The pieces leave out the one line feed at each cut. A blank line before a cut therefore
    // shows up as a trailing line feed of the earlier piece.
    QStringList pieces;
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class BlockStartCutTest : public ::testing::TestWithParam<CutCase> {};

// The pieces are the expected ones, they join back into the text, and every prefix (as a stream
// asks for it, cache warm) gives the blocks of parsing the whole prefix at once.
TEST_P(BlockStartCutTest, CutsOnlyWhereTheBlocksStayTheSame)
{
    const CutCase& c = GetParam();
    QStringList pieces;
    // The pieces are views that own no characters. They stay valid because c refers to the test
    // parameter, and are copied into strings for the comparison.
    for (const QStringView piece : splitAtBlockStarts(c.text))
        pieces.append(piece.toString());
    EXPECT_EQ(pieces, c.pieces);
    // Joining puts back the line feed dropped at each cut: "intro\n" and "# Plan\nmore" give
    // "intro\n\n# Plan\nmore". No other character may get lost or be added.
    EXPECT_EQ(pieces.join(u'\n'), c.text);
    clearCache();
    for (qsizetype end = 0; end <= c.text.size(); ++end) {
        const QString prefix = c.text.left(end);
        ASSERT_EQ(blocks(prefix), parse(prefix)) << end;
    }
}

// In these cases a cut needs a blank line and, right after it, a line that surely starts a block.
// Plain text after a blank line does not count, since "one\n\ntwo" is one paragraph and a cut
// would make two of it. A pipe line counts only with its separator row beneath; as the last line
// of a text it is not cut off, as the row that decides has not come yet.
const CutCase cutCases[] = {
    {"paragraphs apart by a blank line stay one piece (one paragraph)", "one\n\ntwo", {"one\n\ntwo"}},
    {"a heading after a blank line", "intro\n\n# Plan\nmore", {"intro\n", "# Plan\nmore"}},
    {"a heading right under a paragraph line", "intro\n# Plan", {"intro\n# Plan"}},
    {"two lists apart by a blank line", "- a\n- b\n\n- c", {"- a\n- b\n", "- c"}},
    {"a numbered list after a paragraph", "text\n\n1. one\n2. two", {"text\n", "1. one\n2. two"}},
    {"quotes apart by a blank line", "> a\n\n> b", {"> a\n", "> b"}},
    {"a divider", "a\n\n---\nb", {"a\n", "---\nb"}},
    {"a blank line of spaces counts", "a\n  \t\n## H", {"a\n  \t", "## H"}},
    {"a table with its separator row", "intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nafter",
     {"intro\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\nafter"}},
    {"a pipe line without a separator row under it", "x\n\n| a | b |\nplain", {"x\n\n| a | b |\nplain"}},
    {"a table's header as the last line", "x\n\n| a | b |", {"x\n\n| a | b |"}},
    {"blank lines at the top", "\n\n# H", {"\n", "# H"}},
    {"a heading marker without its space", "a\n\n#H", {"a\n\n#H"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlockStartCutTest, ::testing::ValuesIn(cutCases));

// Fences take blank lines and block-like lines inside them as code; the text around them is cut.
TEST(BlockStartCut, FencesWithBlankLinesInsideGiveTheBlocksOfAWholeParse)
{
    const QString reply = QStringLiteral(
        "Intro.\n\n```\n\n# not a heading\n\n- not a list\n| a | b |\n|---|---|\n```\n\n# After\n\n"
        "- x\n- y\n\n```table\nleft | right\n\none | two\n```\n\n> quoted\n\n| h | i |\n|---|---|\n| 1 | 2 |\n");
    clearCache();
    // Some prefixes end before the closing marker of a fence, so the lines inside it are checked
    // both while the fence is still open and after it is closed.
    for (qsizetype end = 0; end <= reply.size(); ++end) {
        const QString prefix = reply.left(end);
        ASSERT_EQ(blocks(prefix), parse(prefix)) << end;
    }
}

TEST(BlockCache, IsSafeFromSeveralThreads)
{
    clearCache();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The counter
        // is captured by reference and outlives the threads, which are all joined before the test
        // returns.
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 300; ++i) {
                // There are at most 50 × 7 = 350 different texts, so the threads meet on the same
                // keys as well as on different ones. For i = 0, thread 0 asks for "item 0" with 0
                // and thread 1 for "item 0" with 1.
                const QString reply = QStringLiteral("- item %1\n**b** %2").arg(i % 50).arg((i + t) % 7);
                if (blocks(reply) != parse(reply))
                    ++mismatches;
            }
        });
    }
    // Joining has to come before the counter is read, and a std::thread destroyed while still
    // joinable would end the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_LE(cachedEntryCount(), cacheCountLimit);
}

}  // namespace
