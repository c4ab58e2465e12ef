// A reply streamed in steps of several sizes gives, at every step, exactly the blocks of parsing
// that text whole, while it parses again only from its last piece.
#include "RenderingTestSupport.h"

#include "rendering/StreamedReplyBlocks.h"

#include <gtest/gtest.h>

using namespace MarkdownRenderer;
using RenderingTest::describe;

namespace {

// A long answer as models write them: headings, prose with inline marks, lists, quotes, tables,
// code and cards in fences, a divider.
QString guide()
{
    QString text = QStringLiteral("# Answer\n\nHere is what I found, in **three** parts.\n\n");
    for (int n = 1; n <= 3; ++n) {
        text += QStringLiteral("## Part %1: what changes\n\n").arg(n);
        text += QStringLiteral("The **first** thing to check is whether the *lease* allows it. See [the guide]"
                               "(https://example.com/guide) for the `--force` flag.\nA second line of the same "
                               "paragraph, ~~struck~~ and _kept_.\n\nAnother paragraph after a blank line.\n\n");
        text += QStringLiteral("- Keep the **receipt** for item %1\n- Ask for `form %1-B`\n  - nested, as written\n\n").arg(n);
        text += QStringLiteral("1. Open the settings\n2. Choose *Advanced*\n3) Confirm\n\n");
        text += QStringLiteral("> Note: the deadline for part %1 is the end of the month.\n> It moves with holidays.\n\n").arg(n);
        text += QStringLiteral("```python\ndef step_%1(value):\n    # scale it\n\n    return value * %1.5  # \"done\"\n```\n\n").arg(n);
        text += QStringLiteral("| Option | Cost | Notes |\n|---|---:|:---:|\n| Model %1 | $3,000 | *good* |\n| Model %1b | $4,100 | `city` |\n\n").arg(n);
        text += QStringLiteral("---\n\n");
    }
    text += QStringLiteral("```stat\n$32M | Asking price | +12%\n7.1% | Cap rate\n```\n\n");
    text += QStringLiteral("```chart\ntype: line\ntitle: Price\n2024-01-01 | $60,731\n2024-02-01 | $61,462\n"
                           "2024-03-01 | $62,193\n```\n\n");
    text += QStringLiteral("```\nleft | right\none | two\n```\n\n");
    return text + QStringLiteral("That is all; ask if anything is unclear.");
}

// Fences where they are hard to follow: text before an opening marker and after a closing one on
// the same line, indented markers, blank and block-like lines inside code, a heading and a table
// right under a paragraph line, line ends of two characters, lines that start a block only until
// they are whole, a fence left open at the end.
QString fencesOnSharedLines()
{
    return QStringLiteral(
        "Intro text ```js\nlet a = 1;\n\n# not a heading\n- not a list\n| a | b |\n|---|---|\nend ``` after the fence\n"
        "More text\n# Heading under a line\n| h | i |\n|---|---|\n| 1 | 2 |\n\n| x | y |\n|---|---|\n| 3 | 4 |\n"
        "\n  ```\n  indented code\n  ```\n\n***\n\n> quoted\n>\n> still quoted\n\nline one\r\nline two\r\n\r\n"
        "- item\r\n- item two\r\n\r\n```stats\n$1 | One\n``````\n\nText after a doubled fence.\n\n"
        "#NoSpace\n\n#### Four\n\n##### Five is text\n\nA paragraph.\n\n--- starts as a divider, ends as text\n\n"
        "| a | b | and more\n|---|---|\n\n```py\nopen = True\nstill = 'open'");
}

struct StreamCase {
    const char* name;
    QString (*reply)();
    qsizetype step;
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name << " in steps of " << c.step;
}

class StreamedReplyBlocksTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedReplyBlocksTest, GivesTheBlocksOfAWholeParseAtEveryStep)
{
    const QString reply = GetParam().reply();
    const qsizetype step = GetParam().step;
    StreamedReplyBlocks streamed;
    qsizetype reparsed = 0;
    for (qsizetype end = std::min(step, reply.size());; end = std::min(end + step, reply.size())) {
        const QString prefix = reply.left(end);
        const qsizetype before = streamed.blocks().size();
        const QList<Block>& got = streamed.update(prefix);
        const QList<Block> whole = parse(prefix);
        ASSERT_EQ(got.size(), whole.size()) << "at " << end << ":\n" << prefix.toStdString();
        for (qsizetype i = 0; i < whole.size(); ++i)
            ASSERT_EQ(got[i], whole[i]) << "block " << i << " at " << end << ": " << describe(got[i]).toStdString()
                                        << " instead of " << describe(whole[i]).toStdString();
        ASSERT_LE(streamed.keptCount(), got.size());
        reparsed += std::max<qsizetype>(0, before - streamed.keptCount());
        if (end == reply.size())
            break;
    }
    // Of the blocks there were, only those of the last piece were parsed again: a few an update,
    // not the reply.
    const qsizetype updates = (reply.size() + step - 1) / step;
    EXPECT_LE(reparsed, 3 * updates);
}

const StreamCase streamCases[] = {
    {"a long guide", guide, 1},
    {"a long guide", guide, 7},
    {"a long guide", guide, 100},
    {"a long guide", guide, 800},
    {"fences on shared lines", fencesOnSharedLines, 1},
    {"fences on shared lines", fencesOnSharedLines, 7},
    {"fences on shared lines", fencesOnSharedLines, 100},
    {"fences on shared lines", fencesOnSharedLines, 800},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamedReplyBlocksTest, ::testing::ValuesIn(streamCases));

// A text that does not extend the one before (a retracted tail, another reply) is parsed whole.
TEST(StreamedReplyBlocks, ATextThatDoesNotGrowIsParsedWhole)
{
    const QString reply = guide();
    StreamedReplyBlocks streamed;
    streamed.update(reply);
    const struct {
        const char* name;
        QString text;
    } changes[] = {
        {"the tail taken back", reply.left(reply.size() / 2)},
        {"a character inside changed", QString(reply).replace(QStringLiteral("## Part 2"), QStringLiteral("## Part X"))},
        {"a fence opened at the start", QStringLiteral("```\n") + reply},
        {"the same text again", QString(reply).replace(QStringLiteral("## Part X"), QStringLiteral("## Part 2"))},
        {"nothing", QString()},
        {"the whole reply", reply},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        EXPECT_EQ(streamed.update(change.text), parse(change.text));
        EXPECT_EQ(streamed.text(), change.text);
    }
}

}  // namespace
