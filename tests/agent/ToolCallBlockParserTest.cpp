/*
 * Checks parseToolCallBlock, which turns the text of one tool-call block into a list of AIToolCall
 * values. The first test runs a table of blocks against the calls they should give, from fenced
 * and bare JSON to input that yields none. The second follows one set of arguments through parsing
 * and back. The ids asserted in both are the given prefix, a hyphen and a position.
 */
#include "providers/ToolCallBlockParser.h"

#include "ToolProtocolTestSupport.h"

#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds an expected call. The id repeats the prefix that the loop below hands to the parser, so
// the two literals must change together.
AIToolCall call(int index, const QString& name, const QString& arguments)
{
    return {u"venice-1A2B3C4D-"_s + QString::number(index), name, arguments};
}

TEST(ToolCallBlockParserTest, BlocksGiveTheirCalls)
{
    struct Case {
        const char* name;
        QString block;
        QList<AIToolCall> calls;
    };
    // Arguments given as an object or array come back as compact JSON, while a string is passed on
    // as it stands, so {"query": "rain"} keeps its space. A present but null arguments field still
    // hides parameters and gives {}. Positions count skipped entries too: four entries without a
    // usable name precede forget, so its id ends in -4.
    const QList<Case> cases = {
        {"calls array with blanks around it",
         u"\n  {\"calls\": [{\"name\": \"search_web\", \"arguments\": {\"query\": \"rain\"}}]}  \n"_s,
         {call(0, u"search_web"_s, u"{\"query\":\"rain\"}"_s)}},
        {"code fence with a language word",
         u"```json\n{\"calls\": [{\"name\": \"remember\", \"arguments\": {\"note\": \"likes tea\"}},\n"
         u" {\"name\": \"glance_at_screen\", \"arguments\": {}}]}\n```"_s,
         {call(0, u"remember"_s, u"{\"note\":\"likes tea\"}"_s), call(1, u"glance_at_screen"_s, u"{}"_s)}},
        {"code fence on one line", u"```{\"name\": \"forget\"}```"_s, {call(0, u"forget"_s, u"{}"_s)}},
        {"prose around the object", u"Here: {\"name\": \"forget\", \"arguments\": {\"id\": 3}} thanks"_s,
         {call(0, u"forget"_s, u"{\"id\":3}"_s)}},
        {"bare call with arguments as a string",
         u"{\"name\": \"search_web\", \"arguments\": \"{\\\"query\\\": \\\"rain\\\"}\"}"_s,
         {call(0, u"search_web"_s, u"{\"query\": \"rain\"}"_s)}},
        {"arguments string that is not JSON", u"{\"name\": \"a\", \"arguments\": \"not json\"}"_s,
         {call(0, u"a"_s, u"not json"_s)}},
        {"parameters instead of arguments", u"{\"name\": \"a\", \"parameters\": {\"x\": true}}"_s,
         {call(0, u"a"_s, u"{\"x\":true}"_s)}},
        {"arguments win over parameters", u"{\"name\": \"a\", \"arguments\": {\"x\": 1}, \"parameters\": {\"y\": 2}}"_s,
         {call(0, u"a"_s, u"{\"x\":1}"_s)}},
        {"arguments as an array", u"{\"name\": \"a\", \"arguments\": [1, \"b\"]}"_s, {call(0, u"a"_s, u"[1,\"b\"]"_s)}},
        {"arguments a number", u"{\"name\": \"a\", \"arguments\": 5}"_s, {call(0, u"a"_s, u"{}"_s)}},
        {"arguments null", u"{\"name\": \"a\", \"arguments\": null, \"parameters\": {\"y\": 2}}"_s,
         {call(0, u"a"_s, u"{}"_s)}},
        {"name trimmed", u"{\"name\": \" search_web\\n\"}"_s, {call(0, u"search_web"_s, u"{}"_s)}},
        {"skipped entries keep their positions",
         u"{\"calls\": [{\"name\": \" \"}, {}, {\"name\": 7}, {\"arguments\": {}}, {\"name\": \"forget\"}]}"_s,
         {call(4, u"forget"_s, u"{}"_s)}},
        {"calls array holding a non-object falls back to the name",
         u"{\"calls\": [1, {\"name\": \"a\"}], \"name\": \"b\"}"_s, {call(0, u"b"_s, u"{}"_s)}},
        {"top-level array of one call", u"[{\"name\": \"forget\"}]"_s, {call(0, u"forget"_s, u"{}"_s)}},
        {"top-level array of two calls", u"[{\"name\": \"a\"}, {\"name\": \"b\"}]"_s, {}},
        {"empty calls array", u"{\"calls\": []}"_s, {}},
        {"calls not an array and no name", u"{\"calls\": {\"name\": \"a\"}}"_s, {}},
        {"name not a string", u"{\"name\": [\"a\"]}"_s, {}},
        {"invalid JSON", u"{\"calls\": [{\"name\": "_s, {}},
        {"no braces", u"search_web(query=rain)"_s, {}},
        {"closing brace before the opening one", u"} {"_s, {}},
        {"empty", QString(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseToolCallBlock(c.block, u"venice-1A2B3C4D"_s), c.calls) << c.name;
}

TEST(ToolCallBlockParserTest, ArgumentsKeepTheirValueWhenReserialised)
{
    // The title holds an accented letter and escaped quotes, and the rest adds a nested object, a
    // fraction, null and a boolean, so a value lost or changed in rewriting shows up.
    const QString arguments = u"{\"title\": \"Caf\u00e9 \\\"Lune\\\"\", \"when\": {\"day\": 2, \"at\": [9.5, null]}, \"ok\": false}"_s;
    const QList<AIToolCall> calls =
        parseToolCallBlock(u"{\"calls\": [{\"name\": \"add_event\", \"arguments\": "_s + arguments + u"}]}"_s, u"p"_s);
    // Stops here on a wrong count, since calls[0] would not exist in an empty list.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].id, u"p-0"_s);
    EXPECT_FALSE(calls[0].argumentsJSON.contains(u'\n'));
    // Both sides are parsed first, so spacing and key order do not count, just the values.
    EXPECT_EQ(QJsonDocument::fromJson(calls[0].argumentsJSON.toUtf8()), QJsonDocument::fromJson(arguments.toUtf8()));
}

}  // namespace
