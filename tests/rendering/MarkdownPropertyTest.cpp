// Properties over generated replies: seeded random mixes of fences (closed and not), tables,
// cards, lists, headings, quotes and inline marks (terminated and not). Parsing never fails,
// the blocks keep their invariants, and every word of a text segment appears in some block.
#include "RenderingTestSupport.h"

#include "rendering/StreamedReplyBlocks.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <random>

using namespace MarkdownRenderer;

namespace {

// Every choice is drawn from one seeded engine, so a seed stands for one reply and a failure can
// be repeated from its number. The reply depends on the order of the draws: an added, removed or
// moved pick changes what follows for every seed. The standard leaves the algorithm of
// uniform_int_distribution open, so another standard library may give other replies for the same
// seed.
class ReplyGenerator {
public:
    explicit ReplyGenerator(unsigned seed) : m_random(seed) {}

    QString reply()
    {
        QStringList lines;
        const int count = pick(1, 40);
        for (int i = 0; i < count; ++i)
            lines << line();
        // One value in 31 selects carriage return plus line feed, for the whole reply at once.
        // Line endings are thus not mixed within a reply.
        return lines.join(pick(0, 30) == 0 ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    }

    // Characters chosen to hit the parsers' edges: markup, separators, white space of several
    // kinds, combining marks, emoji, lone surrogates and NUL.
    QString soup()
    {
        // The line feed stands in the alphabet three times to be drawn more often, which gives the
        // soup enough lines for block markup to land at a line start.
        static const QString alphabet = QStringLiteral("#>-*+_~`|:[]()!<>&\\.1234567890 \t\n\n\n\r"
                                                       "abcXYZ\u00A0\u2003\u0301\u0663\u2212\u2013\u200D");
        QString text;
        // Counts draws and not characters. A fence marker adds three and the emoji two UTF-16
        // units, so 200 draws can give up to 600 units, and 0 gives an empty text.
        const int length = pick(0, 200);
        for (int i = 0; i < length; ++i) {
            // Of the 61 values, four select a special piece and the other 57 a character of the
            // alphabet. The surrogate branch covers 0xD800 to 0xDFFF, high and low halves alike,
            // usually without a partner.
            const int choice = pick(0, 60);
            if (choice == 0)
                text += QStringLiteral("```");
            else if (choice == 1)
                text += QChar(0xD800 + pick(0, 0x7FF));
            else if (choice == 2)
                text += QChar(u'\0');
            else if (choice == 3)
                text += QStringLiteral("\U0001F600");
            else
                text += alphabet[pick(0, int(alphabet.size()) - 1)];
        }
        return text;
    }

private:
    // Both ends are included, so an index into a list needs its size minus one as the upper end.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // A letter followed by digits matches the word pattern of checkReply as a whole, so "w42" is
    // looked for as one word.
    QString word() { return QStringLiteral("w%1").arg(pick(0, 999)); }

    QString inlinePiece()
    {
        const QString w = word();
        // Three of the fifteen values, 12 to 14, reach the default and give a plain word. The
        // unterminated forms may pair up with a marker in a later piece of the same prose.
        switch (pick(0, 14)) {
        case 0: return u'*' + w + u'*';
        case 1: return QStringLiteral("**") + w + QStringLiteral("**");
        case 2: return u'_' + w + u'_';
        case 3: return u'`' + w + u'`';
        case 4: return QStringLiteral("~~") + w + QStringLiteral("~~");
        case 5: return u'[' + w + QStringLiteral("](https://h.example/") + word() + u')';
        case 6: return u'*' + w;                       // unterminated
        case 7: return QStringLiteral("**") + w;       // unterminated
        case 8: return u'`' + w;                       // unterminated
        case 9: return u'[' + w + QStringLiteral("](");  // unterminated link
        case 10: return QStringLiteral("<https://h.example/") + w + u'>';
        case 11: return QStringLiteral("***") + w + QStringLiteral("***");
        default: return w;
        }
    }

    QString prose()
    {
        QStringList pieces;
        const int n = pick(1, 8);
        for (int i = 0; i < n; ++i)
            pieces << inlinePiece();
        return pieces.join(pick(0, 5) == 0 ? QStringLiteral("   ") : QStringLiteral(" "));
    }

    QString line()
    {
        // Drawn for every line, even when the chosen case does not use it.
        const QString indent = pick(0, 4) == 0 ? QStringLiteral("  ") : QString();
        // Six of the 25 values, 19 to 24, reach the default and give plain prose. Lines are chosen
        // independently of each other, so a fence may stay open to the end and a card tag may be
        // followed by lines that do not fit it.
        switch (pick(0, 24)) {
        case 0: case 1: return QString();
        case 2: return QStringLiteral("   ");
        // Goes up to five hash signs although invariantBreach allows heading levels 1 to 4 only,
        // so the step beyond the deepest level is tried too.
        case 3: return QString(pick(1, 5), u'#') + u' ' + prose();
        case 4: return indent + QStringLiteral("- ") + prose();
        case 5: return indent + QStringLiteral("* ") + prose();
        case 6: return QStringLiteral("%1. ").arg(pick(1, 2024)) + prose();
        case 7: return QStringLiteral("> ") + prose();
        case 8: return QStringLiteral(">");
        case 9: return QStringLiteral("| ") + prose() + QStringLiteral(" | ") + prose() + QStringLiteral(" |");
        // Has two columns, as many as the pipe line of the case above, so a table with a header
        // arises when the two happen to follow each other.
        case 10: return QStringLiteral("|---|:---:|");
        case 11: return QStringLiteral("---");
        case 12: return QStringLiteral("```");
        case 13: {
            static const char* const infos[] = {"json", "stats", "chart", "market", "weather", "compare", "timeline",
                "facts", "Forecast", "py"};
            // The upper bound 9 belongs to the ten names above. A name added there is not drawn
            // until the bound is raised.
            return QStringLiteral("```") + QString::fromLatin1(infos[pick(0, 9)]);
        }
        case 14: return word() + QStringLiteral(" | ") + QString::number(pick(-50, 5000)) + QStringLiteral(" | +1%");
        case 15: return QStringLiteral("type: line");
        case 16: return word() + QStringLiteral(": $") + QString::number(pick(0, 90000));
        case 17: return prose() + QStringLiteral(" ```");
        case 18: return QStringLiteral("high: 3\u00B0C");
        default: return indent + prose();
        }
    }

    std::mt19937 m_random;
};

// Every visible text of a block, and the targets of its links.
void collectText(const AttributedString& text, QStringList& out)
{
    out << text.text();
    for (const AttributedString::Run& run : text.runs()) {
        if (!run.attributes.link.isEmpty())
            out << run.attributes.link.toString();
    }
}

QString blockText(const QList<Block>& blocks)
{
    // Gathers the text of paragraphs, headings, quotes, lists and tables. Blocks of other kinds
    // add nothing, so a word that ended up only in one of them would count as lost.
    QStringList out;
    for (const Block& block : blocks) {
        if (const auto* p = block.as<Paragraph>())
            collectText(p->text, out);
        else if (const auto* h = block.as<Heading>())
            collectText(h->text, out);
        else if (const auto* q = block.as<Quote>())
            collectText(q->text, out);
        else if (const auto* ul = block.as<BulletList>())
            for (const auto& item : ul->items) collectText(item, out);
        else if (const auto* ol = block.as<NumberedList>())
            for (const auto& item : ol->items) collectText(item, out);
        else if (const auto* t = block.as<Table>()) {
            for (const auto& cell : t->headers) collectText(cell, out);
            for (const auto& row : t->rows)
                for (const auto& cell : row) collectText(cell, out);
        }
    }
    // The line feed keeps the end of one text and the start of the next from reading as one word.
    return out.join(u'\n');
}

// The invariants the block model promises; an empty string when they hold. (A paragraph is made
// from a trimmed text, but its inline reading may start with a line break that a code span
// keeps, so its shown text is not checked here.)
QString invariantBreach(const Block& block)
{
    // Each case reads only the payload that belongs to its kind, which is why the results of as
    // are dereferenced without a test for null.
    switch (block.kind()) {
    case Block::Kind::heading: {
        const Heading& h = *block.as<Heading>();
        return h.level >= 1 && h.level <= 4 && !h.text.isEmpty() ? QString() : QStringLiteral("heading");
    }
    case Block::Kind::bulletList:
    case Block::Kind::numberedList: {
        // Both lists keep their items in the same type, so the reference binds to the member
        // itself and the checks below serve both kinds.
        const auto& items = block.kind() == Block::Kind::bulletList ? block.as<BulletList>()->items : block.as<NumberedList>()->items;
        if (items.isEmpty())
            return QStringLiteral("empty list");
        for (const auto& item : items) {
            if (item.isEmpty())
                return QStringLiteral("empty item");
        }
        return {};
    }
    case Block::Kind::code: {
        const QString& code = block.as<Code>()->code;
        // Only line breaks are barred from the ends. Spaces are allowed there, since an indented
        // first line keeps its indentation.
        if (code.isEmpty() || code.startsWith(u'\n') || code.endsWith(u'\n') || code.startsWith(u'\r') || code.endsWith(u'\r'))
            return QStringLiteral("code ends");
        return {};
    }
    case Block::Kind::table: {
        const Table& t = *block.as<Table>();
        if (t.headers.isEmpty())
            return QStringLiteral("table without header");
        for (const auto& row : t.rows) {
            // Rows must match the header in width: under "| w1 | w2 |" each row has two cells,
            // whatever the source line had.
            if (row.size() != t.headers.size())
                return QStringLiteral("ragged table");
        }
        return {};
    }
    case Block::Kind::stats: {
        const auto n = block.as<StatsCard>()->stats.size();
        return n >= 1 && n <= 4 ? QString() : QStringLiteral("stats count");
    }
    case Block::Kind::chart: {
        const auto n = block.as<ChartCard>()->chart.points.size();
        // A single value makes no chart, so a fence with fewer than two points has to come out as
        // another kind of block.
        return n >= 2 && n <= 12 ? QString() : QStringLiteral("chart points");
    }
    case Block::Kind::market: {
        const auto n = block.as<MarketCard>()->quotes.size();
        return n >= 1 && n <= 10 ? QString() : QStringLiteral("quote count");
    }
    case Block::Kind::comparison: {
        const Comparison& c = block.as<ComparisonCard>()->comparison;
        if (c.titles.size() < 2 || c.titles.size() > 4 || c.rows.isEmpty())
            return QStringLiteral("comparison shape");
        for (const QStringList& row : c.rows) {
            // The titles do not cover the label column. "X | Y" followed by "r | 1 | 2" has two
            // titles and a row of three cells.
            if (row.size() != c.titles.size() + 1)
                return QStringLiteral("comparison row");
        }
        return {};
    }
    case Block::Kind::timeline:
        return block.as<TimelineCard>()->entries.size() >= 2 ? QString() : QStringLiteral("timeline count");
    case Block::Kind::weather: {
        const WeatherInfo& w = block.as<WeatherCard>()->info;
        // A place alone is not enough for a weather card. One of the two suffices, so "high: 3"
        // without a condition passes.
        return w.condition || w.high ? QString() : QStringLiteral("weather without weather");
    }
    default:
        return {};
    }
}

// The ASSERT macros return from this function only, not from the test that calls it. Callers
// therefore have to ask HasFatalFailure afterwards, or they would go on to the next seed.
void checkReply(const QString& reply, bool checkWords)
{
    const QList<Block> result = parse(reply);
    for (const Block& block : result) {
        const QString breach = invariantBreach(block);
        ASSERT_TRUE(breach.isEmpty()) << breach.toStdString() << ": " << RenderingTest::describe(block).toStdString()
                                      << "\n--- reply:\n" << reply.toStdString();
        (void)block.id();
    }
    // The cache is not cleared between seeds, so it still holds pieces of earlier replies, and the
    // result must equal the uncached parse all the same.
    ASSERT_EQ(blocks(reply), result) << reply.toStdString();
    if (!checkWords)
        return;

    static const QRegularExpression words(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
    // Splits the reply again to reach the text segments on their own. Words inside fences are left
    // out of the check, because a card or code block does not appear in blockText.
    for (const Segment& segment : splitAtFences(reply)) {
        if (segment.kind != Segment::Kind::text)
            continue;
        const QString shown = blockText(parseTextBlocks(segment.text));
        for (auto it = words.globalMatch(segment.text); it.hasNext();) {
            const QString word = it.next().captured();
            ASSERT_TRUE(shown.contains(word)) << "lost \"" << word.toStdString() << "\" of the text segment:\n"
                                              << segment.text.toStdString() << "\n--- shown:\n" << shown.toStdString();
        }
    }
}

TEST(MarkdownProperty, GeneratedRepliesParseAndKeepEveryWord)
{
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        ReplyGenerator generator(seed);
        const QString reply = generator.reply();
        SCOPED_TRACE(seed);
        checkReply(reply, true);
        if (HasFatalFailure())
            return;
    }
}

// Generated replies streamed in steps of 7 and 100 characters (and of 1 for some) give at every
// step the blocks of parsing the text so far whole.
TEST(MarkdownProperty, StreamedRepliesGiveTheBlocksOfAWholeParseAtEveryStep)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        ReplyGenerator generator(seed);
        const QString reply = generator.reply();
        // Declared as qsizetype to match reply.size(), since std::min takes two arguments of one
        // type.
        for (const qsizetype step : {1, 7, 100}) {
            // At a step of 1 every prefix is parsed anew, so the work grows with the square of the
            // length; only the first 60 seeds do this.
            if (step == 1 && seed > 60)
                continue;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", steps of " << step);
            // One object takes the whole stream, so each update sees a text that continues the one
            // before. Every step size starts with a fresh object.
            StreamedReplyBlocks streamed;
            // Has no loop condition, because the full reply must be checked before leaving. With
            // 20 characters and steps of 7 the ends are 7, 14 and 20; an empty reply is checked
            // once, at 0.
            for (qsizetype end = std::min(step, reply.size());; end = std::min(end + step, reply.size())) {
                const QString prefix = reply.left(end);
                ASSERT_EQ(streamed.update(prefix), parse(prefix)) << "at " << end << ":\n" << prefix.toStdString();
                if (end == reply.size())
                    break;
            }
        }
    }
}

TEST(MarkdownProperty, CharacterSoupNeverBreaksTheParser)
{
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        ReplyGenerator generator(seed);
        const QString text = generator.soup();
        SCOPED_TRACE(seed);
        // Passes false, so only the block invariants and the agreement of cached and uncached
        // blocks are checked for the soup.
        checkReply(text, false);
        if (HasFatalFailure())
            return;
        // Inline text on its own keeps every line break of what it was given.
        const AttributedString inline_ = inlineText(text);
        ASSERT_EQ(inline_.text().count(u'\n'), text.count(u'\n'));
    }
}

}  // namespace
