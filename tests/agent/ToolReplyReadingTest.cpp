/*
 * Drives the text-based tool call reading with replies cut into fragments and compares what comes
 * out with expected text, calls and flags. The splitter removes think sections and holds text
 * until it knows whether reasoning is present. The buffer holds back a short tail so that a tool
 * marker is not shown, and it collects the block behind that marker. The reader is then checked
 * with both behaviours combined: the reasoning flag is set first, fragments go through read, and
 * finish returns the held tail together with the parsed calls. The results must not depend on
 * where a reply was cut.
 */
#include "providers/TextToolReplyReader.h"
#include "providers/ThinkTagSplitter.h"
#include "providers/ToolReplyBuffer.h"

#include "ToolProtocolTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The start marker is 24 characters long, so a tail of 23 is the longest piece that can still be
// an unfinished marker. The number 23 and the marker text are also written out in tests below, so
// a changed marker has to be changed there too.
const QString start = u"<<<ZARAVEL_TOOL_CALLS>>>"_s;
const QString end = u"<<<END_ZARAVEL_TOOL_CALLS>>>"_s;

// ---- Think-tag splitter ----

TEST(ThinkTagSplitterTest, FragmentsGiveTheirAnswerParts)
{
    // Each row feeds one fresh splitter. A fragment that leaves the splitter undecided, or that
    // lies inside a think section, has an empty answer.
    struct Case {
        const char* name;
        bool reasoningSeparate;
        QStringList fragments;
        QStringList answers;  // one per fragment
        // Text still undecided when the reply ends comes out here with its leading blanks kept, as
        // in "  Hello there". An unclosed think section leaves it empty.
        QString flushed;
        // True when a closing tag arrives without an opening one while reasoning is not separate:
        // in "step one, step two</think>The answer" the part before the tag is thrown away. A
        // normal think section leaves it false.
        bool dropped;
    };
    const QString longAnswer = QString(599, u'x');
    // Undecided text is given up at 600 characters, so 599 are held and the next one releases them
    // all. A closing tag must be complete by then: 595 letters plus the 8 of the tag make 603, so
    // the tag stays in the answer, whether it comes in one fragment or two.
    const QList<Case> cases = {
        {"think section and blank lines", false, {u"<think>plan</think>\n\nHello"_s}, {u"Hello"_s}, {}, false},
        {"tags split across fragments", false, {u"<thi"_s, u"nk>plan</th"_s, u"ink>Hi"_s}, {{}, {}, u"Hi"_s}, {}, false},
        {"blank text before the opening tag", false, {u"\n <think>a</think>b"_s}, {u"b"_s}, {}, false},
        {"blank fragments after the section", false, {u"<think>a</think>"_s, u" \n"_s, u"\u2028\u0085 Hi"_s, u" there"_s},
         {{}, {}, u"Hi"_s, u" there"_s}, {}, false},
        {"section never closes", false, {u"<think>step"_s, u" one"_s}, {{}, {}}, {}, false},
        {"later tags are answer", false, {u"<think>a</think>b"_s, u"<think>c</think>"_s},
         {u"b"_s, u"<think>c</think>"_s}, {}, false},
        {"no tags: held until the end", false, {u"  Hello"_s, u" there"_s}, {{}, {}}, u"  Hello there"_s, false},
        {"no tags: given up at 600 characters", false, {longAnswer, u"y"_s, u"z"_s},
         {{}, longAnswer + u"y"_s, u"z"_s}, {}, false},
        {"unmarked reasoning", false, {u"step one, step two</think>The answer"_s}, {u"The answer"_s}, {}, true},
        {"unmarked reasoning, closing tag split", false, {u"step one</th"_s, u"ink>\n"_s, u"X"_s}, {{}, {}, u"X"_s}, {},
         true},
        {"a closing tag past 600 characters is answer, in one fragment", false,
         {QString(700, u'x') + u"</think>answer"_s}, {QString(700, u'x') + u"</think>answer"_s}, {}, false},
        {"a closing tag past 600 characters is answer, in pieces", false,
         {QString(595, u'x') + u"</th"_s, u"ink>ok"_s}, {{}, QString(595, u'x') + u"</think>ok"_s}, {}, false},
        {"separate reasoning: answer passes at once", true, {u"  Hello"_s}, {u"  Hello"_s}, {}, false},
        {"separate reasoning: a possible tag waits", true, {u"<"_s, u"think>a</think>ok"_s}, {{}, u"ok"_s}, {}, false},
        {"separate reasoning: a tag that does not come", true, {u"<"_s, u"b>bold"_s}, {{}, u"<b>bold"_s}, {}, false},
        {"separate reasoning: a lone closing tag is answer", true, {u"a</think>b"_s}, {u"a</think>b"_s}, {}, false},
        {"separate reasoning: undecided at the end", true, {u" <th"_s}, {{}}, u" <th"_s, false},
    };
    for (const Case& c : cases) {
        ThinkTagSplitter splitter;
        splitter.setReasoningSeparate(c.reasoningSeparate);
        // The loop below indexes both lists with the same counter, so a row with fewer answers
        // than fragments would read past the end. The assertion ends the test before that can
        // happen.
        ASSERT_EQ(c.fragments.size(), c.answers.size()) << c.name;
        for (qsizetype i = 0; i < c.fragments.size(); ++i)
            EXPECT_EQ(splitter.splitThinkTags(c.fragments[i]), c.answers[i]) << c.name << ", fragment " << i;
        EXPECT_EQ(splitter.flush(), c.flushed) << c.name;
        EXPECT_EQ(splitter.droppedBareThinking(), c.dropped) << c.name;
    }
}

TEST(ThinkTagSplitterTest, UndecidedTextIsGivenUpAtSixHundredCharactersAsTheUserSeesThem)
{
    // An emoji of two UTF-16 units, a letter with a combining accent, and a flag made of two code
    // points (four units). Each counts as one character, so a limit counted in units would release
    // the text far too early.
    for (const QString& character : {u"\U0001F44D"_s, u"e\u0301"_s, u"\U0001F1E9\U0001F1EA"_s}) {
        ThinkTagSplitter splitter;
        const QString held = character.repeated(599);
        EXPECT_EQ(splitter.splitThinkTags(held), QString()) << character.toStdString();
        // A mark that joins the last character adds none.
        EXPECT_EQ(splitter.splitThinkTags(u"\u0301"_s), QString()) << character.toStdString();
        // The z is the 600th character, and it releases everything held, including the lone accent
        // added before it.
        EXPECT_EQ(splitter.splitThinkTags(u"z"_s), held + u"\u0301z"_s) << character.toStdString();
        EXPECT_EQ(splitter.phase(), ThinkTagSplitter::Phase::passThrough);
    }
}

TEST(ThinkTagSplitterTest, ReasoningFieldNoticedMidReplyDecidesTheHeldText)
{
    // The provider sets the flag only when a chunk with a reasoning field arrives, which may be after
    // answer text is already held; from then on the held text is judged by the separate-reasoning rule.
    struct Case {
        const char* name;
        QString before;  // held while the flag is still clear
        QString after;
        QString answer;
    };
    const QList<Case> cases = {
        {"plain answer is released", u"  Hel"_s, u"lo"_s, u"  Hello"_s},
        {"a closing tag alone is answer, not dropped reasoning", u"a</thi"_s, u"nk>b"_s, u"a</think>b"_s},
        {"a leading opening tag still starts a section", u" <thi"_s, u"nk>plan</think> Hi"_s, u"Hi"_s},
    };
    for (const Case& c : cases) {
        ThinkTagSplitter splitter;
        EXPECT_EQ(splitter.splitThinkTags(c.before), QString()) << c.name;
        // The flag changes the verdict on text that is already held. With it clear, "a</thi"
        // followed by "nk>b" would drop the "a" as unmarked reasoning; with it set, the whole
        // "a</think>b" is answer.
        splitter.setReasoningSeparate(true);
        EXPECT_EQ(splitter.splitThinkTags(c.after), c.answer) << c.name;
        EXPECT_FALSE(splitter.droppedBareThinking()) << c.name;
    }
}

// ---- Reply buffer ----

TEST(ToolReplyBufferTest, HoldsBackAPossibleMarkerUntilItIsKnown)
{
    ToolReplyBuffer buffer;
    const QString thirty = u"abcdefghijklmnopqrstuvwxyz0123"_s;
    EXPECT_EQ(buffer.append(u"Hello"_s), QString());
    // 5 + 30 characters make 35, and the last 23 stay held, so the first 12 are returned.
    EXPECT_EQ(buffer.append(thirty), (u"Hello"_s + thirty).left(35 - 23));
    EXPECT_EQ(buffer.emitted(), 12);
    // Taking the unsent text hands over the held 23 characters and counts them as sent, which is
    // why the second take is empty.
    EXPECT_EQ(buffer.takeUnsentText(), (u"Hello"_s + thirty).mid(12));
    EXPECT_EQ(buffer.takeUnsentText(), QString());
    EXPECT_FALSE(buffer.blockStarted());
}

TEST(ToolReplyBufferTest, NothingFromTheMarkerOnIsShown)
{
    ToolReplyBuffer buffer;
    EXPECT_EQ(buffer.append(u"Sure.<<<ZARA"_s), QString());
    // The first fragment has only 12 characters and is held whole. Once the marker is complete,
    // the text before it is certain and comes out at once, without waiting for 23 more characters.
    EXPECT_EQ(buffer.append(u"VEL_TOOL_CALLS>>>{\"name\": \"x\"}"_s), u"Sure."_s);
    EXPECT_TRUE(buffer.blockStarted());
    EXPECT_EQ(buffer.append(u"more text after the block, long enough to pass the hold-back"_s), QString());
    EXPECT_EQ(buffer.takeUnsentText(), QString());
    // The positional take ignores the block: the caller decides what it asks for.
    EXPECT_EQ(buffer.takeUnsentTextUpTo(7), u"<<"_s);
    // Position 3 lies behind what was already sent, so the result is empty and nothing is given
    // out twice.
    EXPECT_EQ(buffer.takeUnsentTextUpTo(3), QString());
}

TEST(ToolReplyBufferTest, BlockTextEndsAtTheFirstEndMarker)
{
    struct Case {
        const char* name;
        QString reply;
        QString block;
    };
    // The end marker is looked for only after the first start marker, so an earlier stray one is
    // skipped. Without an end marker the block runs to the end of the reply, and a second block is
    // not read.
    const QList<Case> cases = {
        {"no block", u"Just an answer."_s, QString()},
        {"closed block", u"A"_s + start + u"{1}"_s + end + u"after"_s, u"{1}"_s},
        {"block to the end of the reply", u"A"_s + start + u"{1}"_s, u"{1}"_s},
        {"two blocks", start + u"{1}"_s + end + u"B"_s + start + u"{2}"_s + end, u"{1}"_s},
        {"end marker before the start marker", end + u"x"_s + start + u"{1}"_s, u"{1}"_s},
    };
    for (const Case& c : cases) {
        ToolReplyBuffer buffer;
        buffer.append(c.reply);
        EXPECT_EQ(buffer.blockText(), c.block) << c.name;
    }
}

TEST(ToolReplyBufferTest, HeldBackCutNeverSplitsASurrogatePair)
{
    // The cut 23 units before the end falls inside the emoji.
    const QString reply = u"ab\U0001F600"_s + QString(22, u'.');
    ToolReplyBuffer buffer;
    const QString shown = buffer.append(reply);
    EXPECT_EQ(shown, u"ab"_s);
    EXPECT_EQ(shown + buffer.takeUnsentText(), reply);
}

TEST(ToolReplyBufferTest, HoldsBackTwentyThreeCharactersAsTheUserSeesThem)
{
    const QString thumb = u"\U0001F44D"_s;
    // Three emoji tied together by zero-width joiners: eight UTF-16 units, but one character to
    // the user.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    const QString accented = u"e\u0301"_s;
    struct Case {
        const char* name;
        QStringList fragments;
        QString shown;  // while streaming
    };
    // The shown text is what remains after taking 23 characters off the end. The late accent case
    // has 25 characters before and after the accent, so only the z, as the 26th, lets the first x
    // out.
    const Case cases[] = {
        {"twenty-three emoji", {u"Hi "_s + thumb.repeated(23)}, u"Hi "_s},
        {"twenty-four emoji", {thumb.repeated(24)}, thumb},
        {"an accent at the cut", {u"ab"_s + accented + QString(22, u'x')}, u"ab"_s},
        {"a joined emoji at the cut", {u"ab"_s + family + QString(22, u'x')}, u"ab"_s},
        {"an accent that arrives later joins its held letter",
         {u"ab"_s + QString(22, u'x') + u"e"_s, u"\u0301"_s, u"z"_s}, u"abx"_s},
        {"one unit at a time", QString(u"a\U0001F44De\u0301"_s + family + thumb.repeated(21)).split(QString()),
         u"a\U0001F44D"_s},
    };
    for (const Case& c : cases) {
        ToolReplyBuffer buffer;
        QString shown;
        QString reply;
        for (const QString& fragment : c.fragments) {
            reply += fragment;
            shown += buffer.append(fragment);
        }
        EXPECT_EQ(shown, c.shown) << c.name;
        // Held text may come late but must not be lost or altered, so the shown part plus the rest
        // has to give back the reply exactly.
        EXPECT_EQ(shown + buffer.takeUnsentText(), reply) << c.name;
    }
}

// ---- Whole replies, fragment by fragment ----

struct Reading {
    QString shown;
    QList<AIToolCall> calls;
    bool blockFound = false;
    bool dropped = false;
};

// Plays a whole reply through one reader, the way a stream would. The flag is set before the first
// fragment, and the text from finish goes last because it is the tail that was still held.
Reading read(const QStringList& fragments, bool reasoningSeparate)
{
    TextToolReplyReader reader;
    reader.setReasoningSeparate(reasoningSeparate);
    Reading reading;
    for (const QString& fragment : fragments)
        reading.shown += reader.read(fragment);
    const TextToolReplyReader::Ending ending = reader.finish(u"venice-1A2B3C4D"_s);
    reading.shown += ending.text;
    reading.calls = ending.calls;
    reading.blockFound = ending.blockFound;
    reading.dropped = ending.droppedBareThinking;
    return reading;
}

// One reply with the outcome expected however it is cut. A found block and an empty call list can
// go together: that is how a block that does not parse shows up.
struct Scenario {
    const char* name;
    QString reply;
    bool reasoningSeparate;
    QString shown;
    QList<AIToolCall> calls;
    bool blockFound;
    bool dropped;
};

QList<Scenario> scenarios()
{
    const QString block = u"\n{\"calls\": [{\"name\": \"search_web\", \"arguments\": {\"query\": \"rain\"}}]}\n"_s;
    // The id is the prefix given to finish plus the index of the call, here 0. The arguments are
    // expected as compact JSON, without the space the block has after the colon.
    const AIToolCall search{u"venice-1A2B3C4D-0"_s, u"search_web"_s, u"{\"query\":\"rain\"}"_s};
    // The rows include near misses: "<<<ZARAVEL region" departs from the marker at the space and
    // must be shown in full, and a start marker inside an unclosed think section does not count as
    // a block.
    return {
        {"think section, text, block, text after it",
         u"<think>check the weather</think>\n\nLet me look that up.\n"_s + start + block + end + u"\nDone."_s, false,
         u"Let me look that up.\n"_s, {search}, true, false},
        {"block at the very end without an end marker", u"One moment."_s + start + block, true, u"One moment."_s,
         {search}, true, false},
        {"block right at the start", start + block + end, true, QString(), {search}, true, false},
        {"no block at all",
         u"<think>easy</think>It will rain << tomorrow >> in the <<<ZARAVEL region, bring an umbrella."_s, false,
         u"It will rain << tomorrow >> in the <<<ZARAVEL region, bring an umbrella."_s, {}, false, false},
        {"short answer, reasoning separate", u"Yes, it is"_s, true, u"Yes, it is"_s, {}, false, false},
        {"unmarked reasoning before the answer", u"the user wants rain</think>\nTake "_s + start + block, false,
         u"Take "_s, {search}, true, true},
        {"second block is ignored",
         u"A"_s + start + block + end + u"B"_s + start + u"{\"name\": \"forget\"}"_s + end, true, u"A"_s, {search},
         true, false},
        {"block that does not parse", u"Before."_s + start + u"{\"calls\": [{\"name\": "_s + end + u"After."_s, true,
         u"Before."_s, {}, true, false},
        {"think section that never closes", u"<think>I wonder whether "_s + start + block, false, QString(), {},
         false, false},
        {"emoji and accents everywhere",
         u"<think>pl\u00e9\U0001F600n\u0301</think>\u2003Caf\u0065\u0301 \U0001F44D\U0001F3FD "_s + start + block, false,
         u"Caf\u0065\u0301 \U0001F44D\U0001F3FD "_s, {search}, true, false},
    };
}

void expectReading(const Reading& reading, const Scenario& s, const std::string& how)
{
    EXPECT_EQ(reading.shown, s.shown) << s.name << how;
    EXPECT_EQ(reading.calls, s.calls) << s.name << how;
    EXPECT_EQ(reading.blockFound, s.blockFound) << s.name << how;
    EXPECT_EQ(reading.dropped, s.dropped) << s.name << how;
}

TEST(TextToolReplyReaderTest, EverySplitOfAReplyReadsTheSame)
{
    for (const Scenario& s : scenarios()) {
        const qsizetype n = s.reply.size();
        expectReading(read({s.reply}, s.reasoningSeparate), s, " in one fragment");

        QStringList single;
        // One QChar is one UTF-16 unit, so an emoji arrives as two halves in separate fragments.
        for (const QChar c : s.reply)
            single.append(QString(c));
        expectReading(read(single, s.reasoningSeparate), s, " one character at a time");

        // Two cuts anywhere: every marker and tag is split in every possible way, into up to three pieces.
        for (qsizetype first = 0; first <= n; ++first) {
            // Equal cuts, or cuts at 0 or n, produce empty fragments, so these are covered as
            // well.
            for (qsizetype second = first; second <= n; ++second) {
                const QStringList fragments = {s.reply.left(first), s.reply.mid(first, second - first),
                                               s.reply.mid(second)};
                const Reading reading = read(fragments, s.reasoningSeparate);
                // A plain comparison keeps the many passing cuts cheap, since the message is built
                // only on a mismatch. The first mismatch ends the test, so one fault does not
                // report thousands of cuts.
                if (reading.shown != s.shown || reading.calls != s.calls || reading.blockFound != s.blockFound
                    || reading.dropped != s.dropped) {
                    expectReading(reading, s, " cut at " + std::to_string(first) + " and " + std::to_string(second));
                    return;
                }
            }
        }
    }
}

TEST(TextToolReplyReaderTest, ShownTextNeverRunsAheadOfTheAnswer)
{
    // While streaming, what is shown is always the start of the final answer: no marker character
    // is shown and later retracted.
    for (const Scenario& s : scenarios()) {
        TextToolReplyReader reader;
        reader.setReasoningSeparate(s.reasoningSeparate);
        QString shown;
        for (const QChar c : s.reply) {
            shown += reader.read(QString(c));
            // Checked after each unit, so text that later proves to be reasoning must not slip out
            // either. Where the expected text is empty, nothing may appear at any point.
            ASSERT_TRUE(s.shown.startsWith(shown)) << s.name << ": shown " << shown.toStdString();
        }
    }
}

TEST(TextToolReplyReaderTest, AnswerStreamsBehindAShortHoldBack)
{
    TextToolReplyReader reader;
    reader.setReasoningSeparate(true);
    const QString answer = QString(100, u'a');
    QString shown;
    for (const QChar c : answer)
        shown += reader.read(QString(c));
    // Of the 100 characters, 77 are shown while streaming, and finish delivers the last 23, even
    // though no marker ever came.
    EXPECT_EQ(shown, answer.left(100 - 23));
    EXPECT_EQ(reader.finish(u"p"_s).text, answer.right(23));
}

}  // namespace
