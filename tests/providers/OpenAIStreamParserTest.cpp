/*
 * Checks, without any network, how raw bytes become events, tool calls, whole replies and error
 * messages. In a stream, parseLine turns each line into a list of events, and a
 * ToolCallAccumulator joins the fragments among them into finished calls. parseResponse reads a
 * complete document in one go and throws when it can't be used, while a bad stream line is just
 * ignored. errorMessage pulls a short text out of the body of a failed request. Most tests are
 * tables whose case name appears in the failure output.
 */
#include "providers/OpenAIStreamParser.h"

#include "app/ProviderError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Event = OpenAIStreamParser::ToolAwareEvent;

namespace {

// Stands for an id or name that a fragment didn't carry, which is different from an empty one.
std::optional<QString> none() { return std::nullopt; }

TEST(OpenAIStreamParserTest, LinesGiveTheirEvents)
{
    struct Case {
        const char* name;
        QByteArray line;
        QList<Event> expected;
    };
    // The prefix is case-sensitive, but the space after it is optional. A line with nothing usable
    // gives one ignored event instead of an error or an empty list. A chunk with several parts
    // gives them in a fixed order: text, fragments, finish reason. In the case without index, the
    // second fragment takes position 1; its id 7 is not a string and counts as absent, and its
    // arguments 5 become empty.
    const QList<Case> cases = {
        {"end marker right after the prefix", "data:[DONE]", {Event::done()}},
        {"end marker after a space", "data: [DONE]", {Event::done()}},
        {"end marker with blanks around the line", " \t data: [DONE] \t", {Event::done()}},
        {"prefix in capitals", "DATA: [DONE]", {Event::ignored()}},
        {"empty line", "", {Event::ignored()}},
        {"comment line", ": keep-alive", {Event::ignored()}},
        {"event-name line", "event: message", {Event::ignored()}},
        {"empty choices", R"(data: {"choices":[]})", {Event::ignored()}},
        {"invalid JSON", R"(data: {"choices":[{"delta":)", {Event::ignored()}},
        {"server error chunk without choices", R"(data: {"error":{"message":"overloaded"}})", {Event::ignored()}},
        {"choices not a list of objects", R"(data: {"choices":[1]})", {Event::ignored()}},
        {"text", R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", {Event::delta(u"Hel"_s)}},
        {"text of a whole message in a data line", R"(data: {"choices":[{"message":{"content":"All"}}]})",
         {Event::delta(u"All"_s)}},
        {"empty content and null finish reason",
         R"(data: {"choices":[{"delta":{"content":""},"finish_reason":null}]})", {Event::ignored()}},
        {"null content", R"(data: {"choices":[{"delta":{"content":null}}]})", {Event::ignored()}},
        {"cut by the token limit", R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})",
         {Event::finished(u"length"_s)}},
        {"text, two fragments and a finish reason in one chunk",
         R"(data: {"choices":[{"delta":{"content":"On it","tool_calls":[)"
         R"({"index":0,"id":"a","function":{"name":"search_web","arguments":"{\"q\""}},)"
         R"({"index":1,"function":{"arguments":":1}"}}]},"finish_reason":"tool_calls"}]})",
         {Event::delta(u"On it"_s), Event::toolCallFragment(0, u"a"_s, u"search_web"_s, u"{\"q\""_s),
          Event::toolCallFragment(1, none(), none(), u":1}"_s), Event::finished(u"tool_calls"_s)}},
        {"fragments without index take their position",
         R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"x"}},{"id":7,"function":{"arguments":5}}]}}]})",
         {Event::toolCallFragment(0, none(), none(), u"x"_s), Event::toolCallFragment(1, none(), none(), QString())}},
        {"tool_calls that are not a list of objects", R"(data: {"choices":[{"delta":{"tool_calls":[1,2]}}]})",
         {Event::ignored()}},
    };
    // Order and number of events count as well, since the whole list is compared.
    for (const Case& c : cases)
        EXPECT_EQ(OpenAIStreamParser::parseLine(c.line), c.expected) << c.name;
}

TEST(OpenAIStreamParserTest, AccumulatorAssemblesCallsFromTheirFragments)
{
    // One call spread over chunks: the first carries id, name and the start of the arguments.
    OpenAIStreamParser::ToolCallAccumulator spread;
    // The pieces are {"note": with a space before it, then "tea", then } with a line feed after
    // it. Joined and trimmed they give {"note":"tea"}; trimming each piece on its own could damage
    // blanks inside a value.
    const QByteArray lines[] = {
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_abc","function":{"name":"remember","arguments":" {\"note\":"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"tea\""}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"}\n"}}]}}]})",
    };
    for (const QByteArray& line : lines) {
        // These lines hold nothing but fragments, so each event can go to add without a look at
        // its kind.
        for (const Event& event : OpenAIStreamParser::parseLine(line))
            spread.add(event.index, event.id, event.name, event.arguments);
    }
    EXPECT_EQ(spread.toolCalls(), (QList<AIToolCall>{{u"call_abc"_s, u"remember"_s, uR"({"note":"tea"})"_s}}));

    // Interleaved calls keep first-seen order; later non-empty ids and names win; blank arguments
    // become "{}"; a missing id becomes call_<index>; a call without a name is dropped.
    OpenAIStreamParser::ToolCallAccumulator mixed;
    // Index 1 comes first and therefore leads the result, ahead of index 0. It has no id and so
    // becomes call_1.
    mixed.add(1, std::nullopt, u"forget"_s, u"  "_s);
    mixed.add(0, u"first"_s, u"old_name"_s, u"{}"_s);
    mixed.add(0, u"second"_s, u"open_link"_s, QString());
    // Empty strings must not overwrite "second" and "open_link", because servers may repeat these
    // fields empty in later fragments.
    mixed.add(0, u""_s, u""_s, QString());
    // Dropped despite its id and arguments: without a name there is nothing to call.
    mixed.add(2, u"nameless"_s, std::nullopt, u"{}"_s);
    EXPECT_EQ(mixed.toolCalls(),
              (QList<AIToolCall>{{u"call_1"_s, u"forget"_s, u"{}"_s}, {u"second"_s, u"open_link"_s, u"{}"_s}}));

    // Fragments without "index" in separate lines all land on index 0.
    OpenAIStreamParser::ToolCallAccumulator positional;
    // Positions are counted anew in each line, so both fragments get 0 and are joined: {"x" and
    // :2} make {"x":2}. The id, never sent, becomes call_0.
    for (const QByteArray& line :
         {QByteArray(R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"a","arguments":"{\"x\""}}]}}]})"),
          QByteArray(R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":2}"}}]}}]})")}) {
        for (const Event& event : OpenAIStreamParser::parseLine(line))
            positional.add(event.index, event.id, event.name, event.arguments);
    }
    EXPECT_EQ(positional.toolCalls(), (QList<AIToolCall>{{u"call_0"_s, u"a"_s, uR"({"x":2})"_s}}));
}

TEST(OpenAIStreamParserTest, WholeRepliesAreReadOrRefused)
{
    // An empty expected means that parseResponse must throw, not that it returns an empty reply.
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<OpenAIStreamParser::Response> expected;  // none: malformedResponse
    };
    using R = OpenAIStreamParser::Response;
    // An empty string as content is a valid empty reply, whereas null or missing content is
    // accepted only beside a tool call. Generated ids follow the position in the list: the first
    // entry has no name and is skipped, yet the second is still call_1, not call_0. Empty
    // arguments become "{}", so they remain valid JSON.
    const QList<Case> cases = {
        {"text and finish reason", R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"length"}]})",
         R{u"Hi"_s, {}, u"length"_s}},
        {"empty content is an empty reply", R"({"choices":[{"message":{"content":""}}]})", R{}},
        {"null content without calls", R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {"missing content without calls", R"({"choices":[{"message":{}}]})", std::nullopt},
        {"null content beside a call",
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"open_link","arguments":""}}]}}]})",
         R{QString(), {{u"c1"_s, u"open_link"_s, u"{}"_s}}, std::nullopt}},
        {"second call without id is call_1 even when the first is skipped",
         R"({"choices":[{"message":{"content":"x","tool_calls":[{"function":{}},{"function":{"name":"f","arguments":"{\"a\":1}"}}]}}]})",
         R{u"x"_s, {{u"call_1"_s, u"f"_s, uR"({"a":1})"_s}}, std::nullopt}},
        {"not JSON", "<html>", std::nullopt},
        {"no choices", R"({"object":"chat.completion"})", std::nullopt},
        {"empty choices", R"({"choices":[]})", std::nullopt},
        {"choice without message", R"({"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.expected) {
            const R got = OpenAIStreamParser::parseResponse(c.body);
            // Qt treats a null and an empty QString as equal, so this doesn't tell null content
            // from empty content.
            EXPECT_EQ(got.text, c.expected->text) << c.name;
            EXPECT_EQ(got.toolCalls, c.expected->toolCalls) << c.name;
            EXPECT_EQ(got.finishReason, c.expected->finishReason) << c.name;
        } else {
            // Only ProviderError is caught; an exception of another type leaves the test body and
            // fails it.
            try {
                OpenAIStreamParser::parseResponse(c.body);
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const ProviderError& error) {
                EXPECT_EQ(error, ProviderError::malformedResponse()) << c.name;
            }
        }
    }
}

TEST(OpenAIStreamParserTest, ErrorBodiesGiveOneLineMessages)
{
    // One character over the limit of 160, to test the boundary from both sides together with the
    // last case.
    const QString long161 = QString(161, u'a');
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> expected;
    };
    // A line feed becomes a space, so that the message fits on one line. A string directly under
    // "error" and an empty message both give no message at all. Of 161 characters the first 160
    // are kept and an ellipsis is added, while exactly 160 stay as they are.
    const QList<Case> cases = {
        {"nested message with a line feed", R"({"error":{"message":"bad\nrequest"}})", u"bad request"_s},
        {"top-level message", R"({"message":"model not found"})", u"model not found"_s},
        {"error as a string without top-level message", R"({"error":"nope"})", std::nullopt},
        {"empty message", R"({"error":{"message":""}})", std::nullopt},
        {"HTML", "<html><body>Bad gateway</body></html>", std::nullopt},
        {"161 characters", QByteArray(R"({"message":")") + long161.toUtf8() + "\"}",
         QString(160, u'a') + u"\u2026"_s},
        {"160 characters stay whole", QByteArray(R"({"message":")") + QByteArray(160, 'b') + "\"}",
         QString(160, u'b')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenAIStreamParser::errorMessage(c.body), c.expected) << c.name;
}

}  // namespace
