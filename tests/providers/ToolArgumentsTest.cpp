/*
 * Pins down how the JSON argument text of a tool call is read and how tool definitions are written
 * back out as JSON. The first tests run tables of argument texts through the string and number
 * readers, where an empty optional means that the argument counts as missing. The later ones check
 * the one-line summary of a call, equality of the tool and stream event types, and the exact
 * definition text. The tests share no state, so a new case is usually one more table row.
 */
#include "providers/AIStreamEvent.h"
#include "providers/AITool.h"
#include "providers/AIToolCall.h"
#include "providers/ToolArguments.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// An empty expected value means "no such argument", which differs from an argument that is present
// but blank.
struct StringCase {
    const char* arguments;
    std::optional<QString> expected;
};

TEST(ToolStringArgument, ReadsStringsNumbersAndBooleans)
{
    // Strings keep their blanks and line breaks, and booleans become 1 and 0. The key must match
    // exactly, so "Q" and "q " do not count as "q". Null, arrays, objects and text whose top level
    // is not an object give no value.
    const std::vector<StringCase> cases{
        {R"({"q": "  padded  "})", u"  padded  "_s},
        {R"({"q": "two\nlines"})", u"two\nlines"_s},
        {R"({"q": 30})", u"30"_s},
        {R"({"q": 2.5})", u"2.5"_s},
        {R"({"q": -7})", u"-7"_s},
        {R"({"q": true})", u"1"_s},
        {R"({"q": false})", u"0"_s},
        {R"({"q": null})", std::nullopt},
        {R"({"q": ["a"]})", std::nullopt},
        {R"({"q": {"a": 1}})", std::nullopt},
        {R"({"Q": "other key"})", std::nullopt},
        {R"({"q ": "key with a blank"})", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"(["q"])", std::nullopt},
        {R"("q")", std::nullopt},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(toolStringArgument(u"q"_s, QString::fromUtf8(c.arguments)), c.expected) << c.arguments;
}

TEST(ToolStringArgument, NumbersArePlainDecimalTextAtEveryMagnitude)
{
    // 12345678901234567890 is larger than the 64-bit maximum 9223372036854775807, so it is held as
    // a double. Seventeen digits identify that double, 12345678901234567, and zeros fill the
    // remaining three places.
    const std::vector<StringCase> cases{
        {R"({"q": 999999999999999})", u"999999999999999"_s},
        {R"({"q": 1000000000000000})", u"1000000000000000"_s},
        {R"({"q": 10000000000000000})", u"10000000000000000"_s},
        {R"({"q": -10000000000000000})", u"-10000000000000000"_s},
        // Above 2^53, where a double would round it: the integer as written.
        {R"({"q": 9007199254740993})", u"9007199254740993"_s},
        {R"({"q": 9223372036854775807})", u"9223372036854775807"_s},
        // Beyond 64-bit integers and in exponent form: the shortest digits, without an exponent.
        {R"({"q": 1e16})", u"10000000000000000"_s},
        {R"({"q": 1.5e17})", u"150000000000000000"_s},
        {R"({"q": 12345678901234567890})", u"12345678901234567000"_s},
        {R"({"q": 1e23})", u"100000000000000000000000"_s},
        {R"({"q": 2.5e-7})", u"0.00000025"_s},
        {R"({"q": 1000000000000000.5})", u"1000000000000000.5"_s},
        {R"({"q": 0.1})", u"0.1"_s},
        {R"({"q": -0.0})", u"0"_s},
        {R"({"q": 0})", u"0"_s},
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(toolStringArgument(u"q"_s, QString::fromUtf8(c.arguments)), c.expected) << c.arguments;
    // The summary must show the same digits as the string reader, here for 1e16. The extra
    // parentheses keep the macro from splitting the braced call at its commas.
    EXPECT_EQ((AIToolCall{u"c1"_s, u"set_timer"_s, uR"({"ms": 1e16})"_s}.summaryLine()),
              u"set_timer(10000000000000000)"_s);
}

struct NumberCase {
    const char* arguments;
    std::optional<double> expected;
};

TEST(ToolNumberArgument, AcceptsOnlyWholeFiniteCLocaleNumbers)
{
    // strtod by itself skips leading blanks and stops quietly at trailing text, so the rows with
    // blanks, "12 minutes" and the embedded NUL require a check that the whole string was used.
    // 1e999 overflows to infinity and is refused like a written "inf".
    const std::vector<NumberCase> cases{
        {R"({"n": 2.5})", 2.5},
        {R"({"n": false})", 0.0},
        {R"({"n": true})", 1.0},
        {R"({"n": "12"})", 12.0},
        {R"({"n": "-1.5e2"})", -150.0},
        {R"({"n": "+4"})", 4.0},
        {R"({"n": "0x10"})", 16.0},  // every form strtod reads
        {R"({"n": "12 "})", std::nullopt},
        {R"({"n": " 12"})", std::nullopt},
        {R"({"n": "\t12"})", std::nullopt},
        {R"({"n": "12 minutes"})", std::nullopt},
        {R"({"n": "1,5"})", std::nullopt},  // the C locale's decimal point only
        {R"({"n": ""})", std::nullopt},
        {R"({"n": "nan"})", std::nullopt},
        {R"({"n": "NaN"})", std::nullopt},
        {R"({"n": "inf"})", std::nullopt},
        {R"({"n": "-infinity"})", std::nullopt},
        {R"({"n": "1e999"})", std::nullopt},
        {R"({"n": "12\u0000"})", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"n": [1]})", std::nullopt},
        {R"({"m": 1})", std::nullopt},
        {"[1]", std::nullopt},
    };
    // Exact comparison of doubles works here because the expected values, such as 2.5 and -150,
    // have exact binary forms.
    for (const NumberCase& c : cases)
        EXPECT_EQ(toolNumberArgument(u"n"_s, QString::fromUtf8(c.arguments)), c.expected) << c.arguments;
}

TEST(ToolCallSummaryLine, ValuesInKeyOrderOnOneLineCutAt80)
{
    // Exactly at the limit: 80 characters pass uncut, while the row with one more "y" keeps the
    // first 80 and gets an ellipsis inside the parentheses.
    const QString eighty(80, u'x');
    // Arguments that are empty or not an object give the bare tool name without parentheses.
    // Values follow the sorted keys, not the written order, so "flag" comes before "n" and the
    // result is "1, 30".
    const std::vector<std::pair<QString, QString>> cases{
        {u"{}"_s, u"search_web"_s},
        {u""_s, u"search_web"_s},
        {u"[1, 2]"_s, u"search_web"_s},
        {u"not json"_s, u"search_web"_s},
        {uR"({"b": "second", "a": "first"})"_s, u"search_web(first, second)"_s},
        {uR"({"query": "two\nlines"})"_s, u"search_web(two lines)"_s},
        {uR"({"n": 30, "flag": true})"_s, u"search_web(1, 30)"_s},
        {u"{\"q\": \""_s + eighty + u"\"}"_s, u"search_web("_s + eighty + u')'},
        {u"{\"q\": \""_s + eighty + u"y\"}"_s, u"search_web("_s + eighty + u"\u2026)"_s},
        // Grapheme clusters count as one character each: 80 flags are not cut.
        {u"{\"q\": \""_s + QString(u"\U0001F1E9\U0001F1EA"_s).repeated(80) + u"\"}"_s,
         u"search_web("_s + QString(u"\U0001F1E9\U0001F1EA"_s).repeated(80) + u')'},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ((AIToolCall{u"c1"_s, u"search_web"_s, arguments}.summaryLine()), expected) << arguments.toStdString();
}

TEST(ToolModel, KindWordsAreExactAndEqualityCoversEveryField)
{
    // Unknown words and other capitalisation give no kind instead of a default.
    EXPECT_EQ(toolParameterKindFromRaw(u"boolean"_s), AITool::Parameter::Kind::boolean);
    EXPECT_EQ(toolParameterKindFromRaw(u"number"_s), AITool::Parameter::Kind::number);
    EXPECT_EQ(toolParameterKindFromRaw(u"String"_s), std::nullopt);
    EXPECT_EQ(toolParameterKindFromRaw(u"STRING"_s), std::nullopt);
    EXPECT_EQ(toolParameterKindFromRaw(u"integer"_s), std::nullopt);

    EXPECT_EQ(AITool::Risk::needsApproval({}), AITool::Risk::needsApproval({}));
    EXPECT_NE(AITool::Risk::needsApproval({}), AITool::Risk::safe());
    EXPECT_NE(AITool::Risk::needsApproval(u"Open"_s), AITool::Risk::needsApproval(u"Run"_s));

    // The two calls below differ from this one in a single field, first the arguments and then the
    // id, so a comparison that skips that field fails.
    const AIToolCall call{u"c1"_s, u"search_web"_s, uR"({"query":"a"})"_s};
    EXPECT_NE(call, (AIToolCall{u"c1"_s, u"search_web"_s, uR"({"query":"b"})"_s}));
    EXPECT_NE(call, (AIToolCall{u"c2"_s, u"search_web"_s, uR"({"query":"a"})"_s}));

    // The order of the calls within an event counts, even when both events hold the same calls.
    const AIToolCall other{u"c2"_s, u"read_web_page"_s, u"{}"_s};
    EXPECT_NE(AIStreamEvent::toolCalls({call, other}), AIStreamEvent::toolCalls({other, call}));
    EXPECT_EQ(AIStreamEvent::text(QString()), AIStreamEvent::text(QString()));
    EXPECT_NE(AIStreamEvent::thinking(), AIStreamEvent::truncatedByTokenLimit());

    const AITool::Parameter a{u"a"_s, AITool::Parameter::Kind::string, u"first"_s, true, {}};
    const AITool::Parameter b{u"b"_s, AITool::Parameter::Kind::number, u"second"_s, false, {}};
    // The two tools differ only in the order of their parameters, which must be enough to make
    // them unequal.
    AITool forward{u"t"_s, u"does t"_s, {a, b}, AITool::Risk::safe(), u"T"_s, u"Does t."_s};
    AITool backward = forward;
    backward.parameters = {b, a};
    EXPECT_NE(forward, backward);
}

TEST(ToolDefinition, ParametersRequiredAndEnumMembers)
{
    // Whole texts can be compared because QJsonObject keeps its keys sorted. A tool without
    // parameters still writes an empty "properties" object and an empty "required" array.
    const AITool bare{u"look_at_screen"_s, u"Reads the screen."_s, {}, AITool::Risk::safe(), {}, {}};
    EXPECT_EQ(QJsonDocument(bare.openAIToolsJSON()).toJson(QJsonDocument::Compact),
              R"({"function":{"description":"Reads the screen.","name":"look_at_screen","parameters":{"properties":{},"required":[],"type":"object"}},"type":"function"})");

    // The optional "count" is listed under the properties but not under "required", and its empty
    // list of choices writes no "enum" key. The choices of "colour" keep their given order.
    const AITool withEnum{u"pick"_s,
                          u"Picks."_s,
                          {{u"colour"_s, AITool::Parameter::Kind::string, u"A colour."_s, true, {u"red"_s, u"blue"_s}},
                           {u"count"_s, AITool::Parameter::Kind::number, u"How many."_s, false, {}}},
                          AITool::Risk::safe(),
                          {},
                          {}};
    EXPECT_EQ(QJsonDocument(withEnum.openAIToolsJSON()).toJson(QJsonDocument::Compact),
              R"({"function":{"description":"Picks.","name":"pick","parameters":{"properties":{"colour":{"description":"A colour.","enum":["red","blue"],"type":"string"},"count":{"description":"How many.","type":"number"}},"required":["colour"],"type":"object"}},"type":"function"})");
}

}  // namespace
