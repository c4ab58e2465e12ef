/*
 * Checks how a streamed chat reply becomes events: parseChunk() reads single payloads, and
 * readReply() reads whole replies. The tests build "data:" lines, seal the content to the
 * session's public key and queue them in a line stream. readReply() decrypts the pieces, separates
 * thinking, answer text and tool calls, and writes to an event stream that drain() collects
 * together with the final error. Most tests run this on one thread with the input queued in
 * advance; RunningReply moves the reader to a worker so that a test can stop it or drop its
 * consumer while it waits for a line.
 */
#include "providers/VeniceReplyReader.h"

#include "TestSealing.h"

#include "app/ProviderError.h"
#include "network/NetworkError.h"
#include "privatecloud/VeniceE2EESession.h"
#include "support/LogCapture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace VeniceReplyReader;

namespace {

using Event = AIStreamEvent;

// Fills in just the two fields these tests set; the others keep their defaults.
VeniceAttestationVerifier::Verified enclaveWithKey(const QByteArray& modelPublicKey)
{
    VeniceAttestationVerifier::Verified enclave;
    enclave.model = u"bench-model"_s;
    enclave.modelPublicKey = modelPublicKey;
    return enclave;
}

// One "data:" line of a chunk with the given delta fields and finish reason.
QByteArray chunkLine(const QJsonObject& delta, const QJsonValue& finishReason = QJsonValue::Null)
{
    // The default finish reason is written as an explicit JSON null, the form of a chunk in the
    // middle of a reply, so the key is present in each line built here.
    const QJsonObject choice{{u"index"_s, 0}, {u"delta"_s, delta}, {u"finish_reason"_s, finishReason}};
    const QJsonObject chunk{{u"object"_s, u"chat.completion.chunk"_s}, {u"choices"_s, QJsonArray{choice}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact);
}

// The content goes in exactly as given: plain text makes an unsealed piece, and sealedLine()
// passes its ciphertext through here too.
QByteArray contentLine(const QString& content, const QJsonValue& finishReason = QJsonValue::Null)
{
    return chunkLine(QJsonObject{{u"content"_s, content}}, finishReason);
}

// The reasoning text is plain, yet it does not count as an unsealed piece: a reply of nothing but
// these lines ends with an empty response, not with the error for unsealed replies.
QByteArray reasoningLine() { return chunkLine(QJsonObject{{u"reasoning_content"_s, u"Let me see."_s}}); }

// The events a reply delivered and the error it ended with.
struct Reading {
    QList<Event> events;
    std::optional<ProviderError> error;

    // Joins the text events in order and skips the other kinds, so a test can check the visible
    // answer without depending on how it was cut into pieces.
    QString text() const
    {
        QString all;
        for (const Event& event : events) {
            if (event.kind() == Event::Kind::text)
                all += event.textPiece();
        }
        return all;
    }
    QList<Event::Kind> kinds() const
    {
        QList<Event::Kind> all;
        for (const Event& event : events)
            all.append(event.kind());
        return all;
    }
};

// Collects events until next() returns an empty optional (a clean end) or throws. Events received
// before a ProviderError are kept beside it. An exception of another type is not caught here and
// fails the test.
Reading drain(AsyncStream<AIStreamEvent>::Consumer& consumer)
{
    Reading reading;
    try {
        while (auto event = consumer.next())
            reading.events.append(*event);
    } catch (const ProviderError& error) {
        reading.error = error;
    }
    return reading;
}

class VeniceReplyReaderTest : public ::testing::Test {
protected:
    // The session is built from modelKey's public key. Members are initialised in declaration
    // order, so modelKey has to stay declared above session.
    VeniceReplyReaderTest() : modelKey(TestSealing::generate()), session(enclaveWithKey(modelKey.publicKey)) {}

    // `text` sealed to this session's key by the independent sealer, as the server does.
    QString sealed(const QString& text) const { return TestSealing::seal(text, session.sessionKey().publicKey()); }
    QByteArray sealedLine(const QString& text, const QJsonValue& finishReason = QJsonValue::Null) const
    {
        return contentLine(sealed(text), finishReason);
    }

    // Reads `lines` (ending cleanly, or with `failure`) on this thread, as a turn's worker does.
    Reading read(const QList<QByteArray>& lines, std::exception_ptr failure = nullptr)
    {
        // The whole input is queued and finished before readReply() starts. With one thread nobody
        // could add a line later, so a reader waiting on an unfinished stream would block for
        // good.
        auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
        for (const QByteArray& line : lines)
            lineProducer.yield(line);
        lineProducer.finishWithError(failure);
        auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
        // The empty stop token can't request a stop, so a reply read here ends through its lines
        // or its failure alone.
        readReply(lineConsumer, session, eventProducer, {});
        // Sampled while lineConsumer is still in scope, so a true value comes from readReply()
        // cancelling the transfer and not from the consumer being destroyed.
        linesCancelled = lineProducer.isCancelled();
        return drain(eventConsumer);
    }

    TestSealing::KeyPair modelKey;
    VeniceE2EESession session;
    bool linesCancelled = false;
    // Records for the whole test. Tests that read several replies and check the log of each one
    // open a further capture just before the read.
    LogCapture log;
};

const ProviderError unsealedError = ProviderError::enclaveUnverified(
    u"A reply from the private cloud did not arrive encrypted, so this reply is from the model on your computer."_s);
const ProviderError undecryptableError = ProviderError::enclaveUnverified(
    u"A reply from the private cloud could not be decrypted, so this reply is from the model on your computer."_s);

TEST(VeniceReplyReaderChunkTest, ReadsTheFirstChoiceOfAChunk)
{
    struct Case {
        const char* payload;
        std::optional<StreamChunk> expected;
    };
    // The result for a first choice that is an object but holds nothing usable. It differs from
    // nullopt, which means that the payload has no readable list of choices.
    const StreamChunk empty{};
    // One entry that is not an object spoils the whole chunk, even behind a good first choice;
    // otherwise the first choice alone counts. Values of the wrong type are treated as absent.
    // "reasoning" is looked at only when "reasoning_content" is not a string: an empty string
    // there still wins and gives no reasoning, while the number 5 lets "reasoning" through. Both
    // keys count only inside the delta.
    const Case cases[] = {
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"([{"choices":[]}])", std::nullopt},
        {R"({"id":"x"})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":{"delta":{}}})", std::nullopt},
        {R"({"choices":[1]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":"a"}},"b"]})", std::nullopt},
        {R"({"choices":[{}]})", empty},
        {R"({"choices":[{"delta":{"content":"ab"},"finish_reason":"stop"}]})",
         StreamChunk{u"ab"_s, u"stop"_s, false}},
        {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", StreamChunk{u"a"_s, {}, false}},
        {R"({"choices":[{"delta":{"content":null},"finish_reason":null}]})", empty},
        {R"({"choices":[{"delta":{"content":7}}]})", empty},
        {R"({"choices":[{"delta":"content","finish_reason":"length"}]})", StreamChunk{{}, u"length"_s, false}},
        {R"({"choices":[{"delta":{"content":""}}]})", StreamChunk{u""_s, {}, false}},
        {R"({"choices":[{"delta":{"reasoning_content":"hm"}}]})", StreamChunk{{}, {}, true}},
        {R"({"choices":[{"delta":{"reasoning":"hm"}}]})", StreamChunk{{}, {}, true}},
        {R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"hm"}}]})", empty},
        {R"({"choices":[{"delta":{"reasoning_content":5,"reasoning":"hm"}}]})", StreamChunk{{}, {}, true}},
        {R"({"choices":[{"reasoning":"hm","delta":{}}]})", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(parseChunk(QByteArrayView(c.payload)), c.expected);
    }
}

TEST_F(VeniceReplyReaderTest, OpensSealedPiecesInOrderAndStopsAtDone)
{
    // mid(6) cuts the six characters of "data: " from a built line, so that the prefix can be put
    // back without its space. The comment, event and blank lines around it must be skipped without
    // ending the reply.
    const Reading reading = read({
        sealedLine(u"Héllo"_s),
        ": keep-alive",
        "event: message",
        "",
        // No space after the colon, blanks around the payload.
        "data:" + contentLine(sealed(u" wörld ✓"_s)).mid(6) + " \t",
        // A space before "data:" is not a data line.
        " " + sealedLine(u" ignored"_s),
        sealedLine(u"!"_s),
        "data: \t[DONE]\t ",
        sealedLine(u" after the end"_s),
    });
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(reading.text(), u"Héllo wörld ✓!"_s);
    // The reply is over at "[DONE]": the transfer is told to stop.
    EXPECT_TRUE(linesCancelled);
    // Lines that are skipped or come after the end leave no trace in the log, not even the sealed
    // one with the leading space.
    EXPECT_TRUE(log.lines().isEmpty());
}

// A piece counts as sealed when it has at least 186 characters and all of them are hex digits in
// either case. Anything else is unsealed. A piece that looks sealed but does not open is
// undecryptable, which is a different error with a different log line.
TEST_F(VeniceReplyReaderTest, SortsPiecesIntoSealedUnsealedAndUndecryptable)
{
    const QString valid = sealed(u"Answer"_s);
    // The two sides of the length limit. Both strings are pure hex, so length alone decides: 185
    // digits are taken for plain text, 186 are handed to decryption and fail there.
    const QString hex185 = QString(185, u'a');
    const QString hex186 = QString(186, u'a');
    QString flipped = valid;
    // Swaps one hex digit for another, whatever the digit was, so the piece keeps its length and
    // still looks sealed. The failure then has to come from decryption and not from the sorting.
    // The 'g' below does the opposite and fails the sorting.
    flipped[160] = flipped[160] == u'0' ? u'1' : u'0';
    QString nonHex = valid;
    nonHex[150] = u'g';

    struct Case {
        const char* name;
        QString content;
        QString text;
        std::optional<ProviderError> error;
        QString logLine;
    };
    const Case cases[] = {
        {"sealed", valid, u"Answer"_s, std::nullopt, QString()},
        {"sealed in capitals", valid.toUpper(), u"Answer"_s, std::nullopt, QString()},
        {"185 hex digits are too short to be sealed", hex185, QString(), unsealedError,
         u"Venice reply carried 1 unsealed chunks and nothing sealed"_s},
        {"186 hex digits are opened", hex186, QString(), undecryptableError, u"Venice reply chunk did not decrypt"_s},
        {"odd length", valid + u'a', QString(), undecryptableError, u"Venice reply chunk did not decrypt"_s},
        {"changed ciphertext", flipped, QString(), undecryptableError, u"Venice reply chunk did not decrypt"_s},
        {"a letter that is no hex digit", nonHex, QString(), unsealedError,
         u"Venice reply carried 1 unsealed chunks and nothing sealed"_s},
        {"0x prefix", u"0x"_s + valid, QString(), unsealedError,
         u"Venice reply carried 1 unsealed chunks and nothing sealed"_s},
        {"blanks inside", valid.left(100) + u' ' + valid.mid(100), QString(), unsealedError,
         u"Venice reply carried 1 unsealed chunks and nothing sealed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that log lines of earlier cases don't add up.
        LogCapture capture;
        const Reading reading = read({contentLine(c.content)});
        EXPECT_EQ(reading.text(), c.text);
        EXPECT_EQ(reading.error, c.error);
        // An empty logLine means that nothing may be logged, not that one empty line is expected.
        EXPECT_EQ(capture.lines(), c.logLine.isEmpty() ? QStringList() : QStringList{c.logLine});
    }
}

TEST_F(VeniceReplyReaderTest, AFailedPieceEndsTheReplyAfterTheTextAlreadyShown)
{
    // The opening marker "<<<ZARAVEL_TOOL_CALLS>>>" has 24 characters, so up to 23 at the end of
    // the text may be the start of one and are held back. This text has 59 characters, so 36 are
    // shown before the bad piece arrives.
    const QString shown = u"This part of the answer is long enough to be shown at once."_s;
    // The reasoning line comes first so that the answer is passed on at once instead of being held
    // while it could still turn out to be thinking.
    const Reading reading = read({reasoningLine(), sealedLine(shown), contentLine(QString(186, u'b')),
                                  sealedLine(u" Never read."_s)});
    EXPECT_EQ(reading.error, undecryptableError);
    // The 23 characters held back for the marker search go with the failure; the rest stays shown.
    EXPECT_EQ(reading.text(), shown.left(shown.size() - 23));
}

TEST_F(VeniceReplyReaderTest, UnsealedPiecesAreDroppedBesideSealedOnesAndRefusedAlone)
{
    // The first unsealed piece comes before the sealed one, so the reader can't refuse the reply
    // on sight: whether plain pieces are dropped or fatal depends on whether a sealed piece
    // arrives at all.
    const Reading mixed = read({contentLine(u"Hello"_s), sealedLine(u"Sealed answer"_s), contentLine(u"plain"_s),
                                "data: [DONE]"});
    EXPECT_FALSE(mixed.error);
    EXPECT_EQ(mixed.text(), u"Sealed answer"_s);
    EXPECT_EQ(log.lines(), QStringList{u"Venice reply carried 2 unsealed chunks; they were dropped"_s});

    LogCapture plainLog;
    const Reading plain = read({contentLine(u"Hello"_s), contentLine(u" world"_s), contentLine(u"!"_s)});
    EXPECT_EQ(plain.error, unsealedError);
    EXPECT_TRUE(plain.events.isEmpty());
    // The count of 3 shows that the reply is read to its end before it is refused, not given up at
    // the first plain piece.
    EXPECT_EQ(plainLog.lines(), QStringList{u"Venice reply carried 3 unsealed chunks and nothing sealed"_s});
    EXPECT_EQ(plain.error->message(), unsealedError.text());
}

TEST_F(VeniceReplyReaderTest, EndsWithEmptyResponseWhenNoAnswerCame)
{
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        QList<Event::Kind> kinds;
    };
    // An empty content string is not counted as an unsealed piece; otherwise the third case would
    // end with the error for unsealed replies. "data: {}" has no choices and is skipped. Thinking
    // is signalled where it occurs but doesn't count as an answer, so those replies end as empty
    // too.
    const Case cases[] = {
        {"nothing at all", {}, {}},
        {"only the end", {"data: [DONE]"}, {}},
        {"chunks without content", {contentLine(u""_s), chunkLine({}, u"stop"_s), "data: {}"}, {}},
        {"stays inside the think block",
         {sealedLine(u"<think>"_s), sealedLine(u"Weighing the options"_s), sealedLine(u" at length."_s)},
         {Event::Kind::thinking}},
        {"reasoning but no answer", {reasoningLine(), reasoningLine()}, {Event::Kind::thinking}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading reading = read(c.lines);
        EXPECT_EQ(reading.kinds(), c.kinds);
        EXPECT_EQ(reading.error, ProviderError::emptyResponse());
    }
}

TEST_F(VeniceReplyReaderTest, SignalsThinkingOnceAndOnlyBeforeTheAnswer)
{
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        QList<Event::Kind> kinds;
        QString text;
    };
    const QString longAnswer = u"An answer long enough to pass the marker search at once."_s;
    // The long answer has 56 characters and arrives as two text events: 33 at once and the held 23
    // at the end. In the second case the think block opens and closes within one piece, so no
    // thinking is signalled, and the later reasoning line adds none because the answer has begun,
    // although its six characters are still held. The blank lines after a closing tag are not part
    // of the answer.
    const Case cases[] = {
        {"reasoning field before the answer",
         {reasoningLine(), reasoningLine(), sealedLine(longAnswer), reasoningLine()},
         {Event::Kind::thinking, Event::Kind::text, Event::Kind::text},
         longAnswer},
        {"reasoning field after the answer",
         {sealedLine(u"<think>x</think>Answer"_s), reasoningLine()},
         {Event::Kind::text},
         u"Answer"_s},
        {"think tags",
         {sealedLine(u"<think>"_s), sealedLine(u"Hmm"_s), sealedLine(u"</think>\n\n"_s), sealedLine(u"Done."_s)},
         {Event::Kind::thinking, Event::Kind::text},
         u"Done."_s},
        {"think tags beside a reasoning field",
         {reasoningLine(), sealedLine(u"<think>Hmm"_s), sealedLine(u"</think>Done."_s)},
         {Event::Kind::thinking, Event::Kind::text},
         u"Done."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading reading = read(c.lines);
        EXPECT_FALSE(reading.error);
        EXPECT_EQ(reading.kinds(), c.kinds);
        EXPECT_EQ(reading.text(), c.text);
    }
}

TEST_F(VeniceReplyReaderTest, ThinkingWithoutAnOpeningTagIsDroppedAndLogged)
{
    // The first piece looks like an answer until the lone closing tag arrives. It can be dropped
    // only because the reader had held it back; text already delivered as an event could not be
    // recalled.
    const Reading reading = read({sealedLine(u"The user wants a greeting."_s), sealedLine(u"</think>Hello!"_s)});
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(reading.text(), u"Hello!"_s);
    EXPECT_EQ(log.lines(),
              QStringList{u"Venice reply carried thinking inside the answer with no opening tag; it was dropped"_s});
}

TEST_F(VeniceReplyReaderTest, TurnsTheToolBlockIntoCallsAndNeverShowsIt)
{
    // The block is spread over three pieces, with a break in the middle of the JSON, so it has to
    // be gathered before it is parsed. The words after the closing marker are discarded.
    const Reading reading = read({
        sealedLine(u"Ok"_s),
        sealedLine(u"<<<ZARAVEL_TOOL_CALLS>>>\n{\"calls\": [{\"name\": \"web_search\", "_s),
        sealedLine(u"\"arguments\": {\"query\": \"tides\"}}, {\"name\": \"clock\"}]}\n"_s),
        sealedLine(u"<<<END_ZARAVEL_TOOL_CALLS>>> trailing words"_s),
    });
    EXPECT_FALSE(reading.error);
    // A fatal check, because the lines below take the last event and read its calls. The extra
    // parentheses keep the commas of the list from splitting the macro's arguments.
    ASSERT_EQ(reading.kinds(), (QList<Event::Kind>{Event::Kind::text, Event::Kind::toolCalls}));
    // The two characters come at the end: the splitter still held the short, undecided answer.
    EXPECT_EQ(reading.text(), u"Ok"_s);
    const QList<AIToolCall> calls = reading.events.last().calls();
    ASSERT_EQ(calls.size(), 2);
    static const QRegularExpression prefix(u"^venice-[0-9a-f]{8}-"_s);
    EXPECT_TRUE(prefix.match(calls[0].id).hasMatch()) << calls[0].id.toStdString();
    // Calls of one reply share the "venice-" prefix with its eight hex digits and differ in the
    // index at the end. chopped(2) removes "-0" from the first id, and adding "-1" must give the
    // second.
    EXPECT_EQ(calls[0].id.chopped(2) + u"-1"_s, calls[1].id);
    EXPECT_TRUE(calls[0].id.endsWith(u"-0"_s));
    EXPECT_EQ(calls[0].name, u"web_search"_s);
    EXPECT_EQ(calls[0].argumentsJSON, uR"({"query":"tides"})"_s);
    EXPECT_EQ(calls[1].name, u"clock"_s);
    // A call without arguments gets an empty JSON object, not an empty string.
    EXPECT_EQ(calls[1].argumentsJSON, u"{}"_s);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(VeniceReplyReaderTest, TheMarkerSearchHoldsBackOnlyWhatCouldStartAMarker)
{
    // With a reasoning field the splitter passes the answer on at once, so each piece shows all but
    // the last 23 characters of the answer so far, until a marker split across pieces is found.
    const QString first = u"The tide tables for this week follow in a moment. "_s;
    // Ends with the first 15 characters of the marker. The next piece completes it, so neither
    // piece contains the marker on its own.
    const QString second = u"Checking now <<<ZARAVEL_TOOL"_s;
    const Reading reading = read({
        reasoningLine(),
        sealedLine(first),
        sealedLine(second),
        sealedLine(u"_CALLS>>>{\"name\": \"tides\"}"_s),
        sealedLine(u" and more text after the block that is never shown"_s),
    });
    EXPECT_FALSE(reading.error);
    const QString beforeMarker = first + u"Checking now "_s;
    // Worked through: first has 50 characters, so 27 are shown. With the 28 of second the answer
    // has 78, so the shown part grows to 55. The marker starts at 63, which leaves the 8
    // characters "ing now " for the last text event and none of the marker on screen.
    const qsizetype afterFirst = first.size() - 23;
    const qsizetype afterSecond = first.size() + second.size() - 23;
    const QList<Event> expected{
        Event::thinking(),
        Event::text(first.left(afterFirst)),
        Event::text((first + second).mid(afterFirst, afterSecond - afterFirst)),
        Event::text(beforeMarker.mid(afterSecond)),
    };
    ASSERT_EQ(reading.events.size(), 5);
    EXPECT_EQ(reading.events.first(4), expected);
    EXPECT_EQ(reading.text(), beforeMarker);
    EXPECT_EQ(reading.events.last().kind(), Event::Kind::toolCalls);
    // value(0) gives a default call if the list is empty, so a missing call fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(reading.events.last().calls().value(0).name, u"tides"_s);
}

// A broken tool block costs the calls but not the reply: the text before it stays, including its
// trailing space, and the stream ends without an error. The log line is the only sign of the lost
// block.
TEST_F(VeniceReplyReaderTest, ABlockThatDoesNotParseEndsTheReplyWithTheTextBeforeIt)
{
    const Reading reading = read({sealedLine(u"Let me check. <<<ZARAVEL_TOOL_CALLS>>>"_s),
                                  sealedLine(u"{\"calls\": [ not json"_s), sealedLine(u"<<<END_ZARAVEL_TOOL_CALLS>>>"_s)});
    EXPECT_FALSE(reading.error);
    EXPECT_EQ(reading.kinds(), QList<Event::Kind>{Event::Kind::text});
    EXPECT_EQ(reading.text(), u"Let me check. "_s);
    EXPECT_EQ(log.lines(), QStringList{u"Venice tool block did not parse"_s});
}

TEST_F(VeniceReplyReaderTest, ATruncatedReplyEndsWithTheTruncationLast)
{
    // The finish reason arrives in the same chunk as the last words, so that content must still be
    // taken in. Held text has to be flushed before the truncation event, or the event would not be
    // the last one.
    const Reading text = read({sealedLine(u"Cut off mid"_s), sealedLine(u" sentence"_s, u"length"_s)});
    EXPECT_FALSE(text.error);
    EXPECT_EQ(text.text(), u"Cut off mid sentence"_s);
    EXPECT_EQ(text.events.last(), Event::truncatedByTokenLimit());

    // Truncation does not discard a tool block that can be parsed, even without its closing
    // marker: the calls come first, then the truncation.
    const Reading calls = read({sealedLine(u"<<<ZARAVEL_TOOL_CALLS>>>{\"name\": \"clock\"}"_s, u"length"_s)});
    EXPECT_FALSE(calls.error);
    EXPECT_EQ(calls.kinds(), (QList<Event::Kind>{Event::Kind::toolCalls, Event::Kind::truncatedByTokenLimit}));

    const Reading stopped = read({sealedLine(u"Complete."_s, u"stop"_s)});
    EXPECT_EQ(stopped.kinds(), QList<Event::Kind>{Event::Kind::text});
}

TEST_F(VeniceReplyReaderTest, AFailingLineStreamEndsTheReplyAsItsErrorSays)
{
    struct Case {
        const char* name;
        std::exception_ptr failure;
        ProviderError expected;
    };
    // A ProviderError passes through unchanged, including its 504. A cancellation and a timeout
    // have errors of their own; a lost connection and an exception of an unrelated type both
    // become networkUnavailable.
    const Case cases[] = {
        {"a provider error", std::make_exception_ptr(ProviderError::privateCloudUnavailable(504)),
         ProviderError::privateCloudUnavailable(504)},
        {"a cancellation", std::make_exception_ptr(CancelledError()), ProviderError::cancelled()},
        {"a network timeout", std::make_exception_ptr(NetworkError::make(NetworkError::Kind::timedOut)),
         ProviderError::networkTimeout()},
        {"a lost connection", std::make_exception_ptr(NetworkError::make(NetworkError::Kind::connectionLost)),
         ProviderError::networkUnavailable()},
        {"any other error", std::make_exception_ptr(std::runtime_error("stream ended without finishing")),
         ProviderError::networkUnavailable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Partial" is too short to have been shown, so it is lost with the failure and no event
        // comes out. The plain piece is not logged either: the stream's own error takes precedence
        // over the report on unsealed pieces.
        const Reading reading = read({sealedLine(u"Partial"_s), contentLine(u"plain"_s)}, c.failure);
        EXPECT_EQ(reading.error, c.expected);
        EXPECT_TRUE(reading.events.isEmpty());
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

// The reply read on a worker thread while the test feeds lines and cancels.
class RunningReply {
public:
    // Keeps a reference to the session for the worker's use, so the session must outlive this
    // object. In these tests it belongs to the fixture, which does.
    explicit RunningReply(const VeniceE2EESession& session)
    {
        auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
        auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
        m_lines.emplace(std::move(lineProducer));
        m_events.emplace(std::move(eventConsumer));
        // The worker owns the reader's ends of both streams, and the test keeps the other two.
        // std::jthread passes its own stop token to the lambda, which is how
        // worker().request_stop() reaches readReply().
        m_worker = std::jthread([&session, lines = std::move(lineConsumer),
                                 events = std::move(eventProducer)](std::stop_token stop) mutable {
            readReply(lines, session, events, stop);
        });
    }

    AsyncStream<QByteArray>::Producer& lines() { return *m_lines; }
    std::optional<AsyncStream<AIStreamEvent>::Consumer>& events() { return m_events; }
    std::jthread& worker() { return m_worker; }

private:
    std::optional<AsyncStream<QByteArray>::Producer> m_lines;
    // Optional so that a test can destroy the consumer early with reset() and leave the reader
    // without a listener.
    std::optional<AsyncStream<AIStreamEvent>::Consumer> m_events;
    // Declared last so that it is destroyed first: the destructor of std::jthread requests a stop
    // and joins, while the two stream ends above still exist.
    std::jthread m_worker;
};

TEST_F(VeniceReplyReaderTest, CancellingWhileLinesArriveEndsWithCancelledAndNothingMore)
{
    RunningReply reply(session);
    reply.lines().yield(sealedLine(u"<think>"_s));
    // Waiting for this event proves that the reader has started and taken the first line. Without
    // it the stop could come before any reading, which is the case of the last test.
    ASSERT_EQ(reply.events()->next(), Event::thinking());

    reply.worker().request_stop();
    // Joining before the next yield fixes the order: the reader has already returned when the
    // answer line is queued, so the result doesn't depend on timing.
    reply.worker().join();
    // A line that arrives after the stop is never read.
    reply.lines().yield(sealedLine(u"</think>Answer"_s));
    reply.lines().finish();
    const Reading rest = drain(*reply.events());
    EXPECT_TRUE(rest.events.isEmpty());
    EXPECT_EQ(rest.error, ProviderError::cancelled());
    EXPECT_TRUE(reply.lines().isCancelled());
}

TEST_F(VeniceReplyReaderTest, TheConsumerGoingAwayStopsTheReader)
{
    RunningReply reply(session);
    reply.lines().yield(sealedLine(u"<think>"_s));
    ASSERT_EQ(reply.events()->next(), Event::thinking());

    // No stop is requested and the line stream is neither fed nor finished, so losing the consumer
    // is the only thing that can wake the reader. If it did not, the join below would hang.
    reply.events().reset();
    // The reader leaves its wait for the next line and lets the transfer go.
    reply.worker().join();
    EXPECT_TRUE(reply.lines().isCancelled());
}

TEST_F(VeniceReplyReaderTest, AStopBeforeTheEndOfTheReplyWins)
{
    auto [lineProducer, lineConsumer] = AsyncStream<QByteArray>::make();
    lineProducer.yield(sealedLine(u"Everything was here"_s));
    lineProducer.yield("data: [DONE]");
    lineProducer.finish();
    auto [eventProducer, eventConsumer] = AsyncStream<AIStreamEvent>::make();
    std::stop_source stop;
    // The stop is requested before readReply() is called, with a complete reply including "[DONE]"
    // already queued. The stop must still win: the result is a cancellation without events, not a
    // finished answer.
    stop.request_stop();
    readReply(lineConsumer, session, eventProducer, stop.get_token());
    const Reading reading = drain(eventConsumer);
    EXPECT_TRUE(reading.events.isEmpty());
    EXPECT_EQ(reading.error, ProviderError::cancelled());
}

}  // namespace
