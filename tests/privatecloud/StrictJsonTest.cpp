/*
 * Feeds short JSON texts to StrictJson::parse and checks either the value that comes back or the
 * exact error, given as a kind and a byte offset. Accepting tests check a value's type before they
 * read it through the matching accessor. Refusing tests go through refusal(), which turns the
 * thrown error into a return value, so that whole tables of bad texts can be compared row by row.
 * The last tests pin the limits on depth and size, with nested() building texts of a chosen depth.
 */
#include "privatecloud/StrictJson.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Kind = StrictJson::Error::Kind;
using Type = StrictJson::Value::Type;

// Errors print as their text in failure messages.
static void PrintTo(const StrictJson::Error& error, std::ostream* out)
{
    *out << error.what();
}

namespace {

// Parses the text only for its error: the exception is caught and handed back by value, so a
// caller can compare kind and offset in one expression. Anything thrown that is not a
// StrictJson::Error passes through and fails the test.
StrictJson::Error refusal(QByteArrayView text, const StrictJson::Limits& limits = StrictJson::Limits{})
{
    try {
        StrictJson::parse(text, limits);
    } catch (const StrictJson::Error& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a return value is still
    // needed. The offset -1 equals no offset expected in these tests, so an accepted text cannot
    // pass for a correct refusal.
    ADD_FAILURE() << "accepted: " << text.toByteArray().toStdString();
    return StrictJson::Error(Kind::trailingData, -1);
}

// Wraps a single 0 in the given number of containers: depth 2 gives [[0]] for brackets and
// {"k":{"k":0}} for braces. The 0 itself adds no level, so depth is the number of open containers
// at the innermost point.
QByteArray nested(int depth, char open, char close)
{
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += open == '{' ? QByteArray("{\"k\":") : QByteArray(1, open);
    text += "0";
    text += QByteArray(depth, close);
    return text;
}

}  // namespace

// Numbers keep the text they were written in, so a caller can tell an integer from the same
// value written with a fraction, an exponent or a sign.
TEST(StrictJsonTest, NumbersKeepTheirWrittenForm)
{
    // The 30-digit number is past the range of a 64-bit integer and the digits a double can hold,
    // so it survives only as text. The capital E and the plus sign of 1E+2 must also come back
    // unchanged.
    for (const char* text : {"1", "0", "-0", "1.0", "1e0", "1E+2", "-1.5e-3", "2147483648", "123456789012345678901234567890"}) {
        const StrictJson::Value value = StrictJson::parse(text);
        EXPECT_EQ(value.type(), Type::number) << text;
        EXPECT_EQ(value.numberText(), QByteArray(text));
    }
}

TEST(StrictJsonTest, StringsAreUnescapedAndDecoded)
{
    // Raw literals hand the backslash escapes to the parser untouched, while the rows with \x
    // bytes hold real UTF-8. The surrogate pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200
    // = 0x1F600. An escaped zero gives a string of one character, not an empty one, and 0x7f may
    // stand unescaped because the control characters JSON bars end at 0x1f.
    const struct {
        QByteArray json;
        QString expected;
    } cases[] = {
        {R"("plain")", u"plain"_s},
        {R"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"_s},
        {R"("\u00e9\u00E9")", u"\u00e9\u00e9"_s},
        {R"("\ud83d\ude00")", QString::fromUcs4(U"\U0001F600", 1)},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        {R"("\u0000")", QString(QChar(u'\0'))},
        {"\"\x7f\"", u"\x7f"_s},
    };
    for (const auto& c : cases) {
        const StrictJson::Value value = StrictJson::parse(c.json);
        ASSERT_TRUE(value.isString()) << c.json.toStdString();
        EXPECT_EQ(value.string(), c.expected) << c.json.toStdString();
    }
}

TEST(StrictJsonTest, ContainersKeepTheirMembersInFileOrder)
{
    // The text uses all four JSON white space characters, and "b" stands before "a" so that a
    // reader sorting its keys would fail here.
    const StrictJson::Value value = StrictJson::parse(" \r\n\t{ \"b\" : 1 , \"a\":[true,false,null,{}] } \n");
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(value.keys(), (QList<QString>{u"b"_s, u"a"_s}));
    // A missing member is reported as a null pointer, so this has to stop the test before the next
    // line dereferences it.
    ASSERT_NE(value.member(u"a"), nullptr);
    const auto& elements = value.member(u"a")->elements();
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_TRUE(elements[0].isBoolean() && elements[0].boolean());
    EXPECT_TRUE(elements[1].isBoolean() && !elements[1].boolean());
    EXPECT_TRUE(elements[2].isNull());
    EXPECT_TRUE(elements[3].isObject() && elements[3].keys().isEmpty());
    EXPECT_EQ(value.member(u"b")->numberText(), "1");
    EXPECT_EQ(value.member(u"c"), nullptr);
    EXPECT_EQ(value.member(u"a")->member(u"a"), nullptr);  // an array has no members
}

// Every way a text can break the grammar is refused, with the fault and where it was found.
TEST(StrictJsonTest, RefusesEverythingOutsideTheGrammar)
{
    // Offsets count bytes from 0. A text that ends early is reported at its length, a duplicate at
    // the opening quote of the second key (7 in the first such row), and a lone surrogate at the
    // backslash of the first escape. A bad hex digit or UTF-8 byte is reported where the sequence
    // breaks, so e0 80 fails at 2, while c0, which can start no sequence, fails at 1. A number cut
    // short is an invalidNumber even at the end of the text.
    const struct {
        // A byte array carries its own length, which lets one row hold a NUL after the braces; a
        // plain C string would end there and be accepted.
        QByteArray json;
        Kind kind;
        qsizetype offset;
    } cases[] = {
        {"", Kind::unexpectedEnd, 0},
        {"  \n", Kind::unexpectedEnd, 3},
        {"{", Kind::unexpectedEnd, 1},
        {"{\"a\":1", Kind::unexpectedEnd, 6},
        {"[1", Kind::unexpectedEnd, 2},
        {"\"abc", Kind::unexpectedEnd, 4},
        {"tru", Kind::unexpectedEnd, 3},
        // Duplicate keys, also when only their escapes differ.
        {R"({"a":1,"a":2})", Kind::duplicateKey, 7},
        {R"({"a":1,"\u0061":2})", Kind::duplicateKey, 7},
        {R"({"x":{"a":1,"b":2,"a":3}})", Kind::duplicateKey, 18},
        // Trailing data after the value.
        {"{} x", Kind::trailingData, 3},
        {"{}{}", Kind::trailingData, 2},
        {QByteArray("{}\0", 3), Kind::trailingData, 2},
        {"1 2", Kind::trailingData, 2},
        // Numbers outside the grammar.
        {"01", Kind::invalidNumber, 1},
        {"-", Kind::invalidNumber, 1},
        {"-a", Kind::invalidNumber, 1},
        {"1.", Kind::invalidNumber, 2},
        {"1.e3", Kind::invalidNumber, 2},
        {"1e", Kind::invalidNumber, 2},
        {"1e+", Kind::invalidNumber, 3},
        {".5", Kind::unexpectedCharacter, 0},
        {"+1", Kind::unexpectedCharacter, 0},
        {"NaN", Kind::unexpectedCharacter, 0},
        {"Infinity", Kind::unexpectedCharacter, 0},
        {"0x10", Kind::trailingData, 1},
        // Structure.
        {"[1,]", Kind::unexpectedCharacter, 3},
        {"[,1]", Kind::unexpectedCharacter, 1},
        {R"({"a":1,})", Kind::unexpectedCharacter, 7},
        {R"({"a" 1})", Kind::unexpectedCharacter, 5},
        {"{'a':1}", Kind::unexpectedCharacter, 1},
        {"{a:1}", Kind::unexpectedCharacter, 1},
        {"[1 2]", Kind::unexpectedCharacter, 3},
        {"nul1", Kind::unexpectedCharacter, 3},
        {"True", Kind::unexpectedCharacter, 0},
        {"\xef\xbb\xbf{}", Kind::unexpectedCharacter, 0},  // a byte order mark
        {"\x0c{}", Kind::unexpectedCharacter, 0},          // form feed is not white space
        // Strings.
        {"\"a\x01\"", Kind::controlCharacter, 2},
        {"\"a\tb\"", Kind::controlCharacter, 2},
        {"\"a\nb\"", Kind::controlCharacter, 2},
        {R"("\x")", Kind::invalidEscape, 1},
        {R"("\U0041")", Kind::invalidEscape, 1},
        {R"("\u12")", Kind::invalidEscape, 5},
        {R"("\u12g4")", Kind::invalidEscape, 5},
        {R"("\ud800")", Kind::loneSurrogate, 1},
        {R"("\udc00")", Kind::loneSurrogate, 1},
        {R"("\ude00\ud83d")", Kind::loneSurrogate, 1},
        {R"("\ud800\u0041")", Kind::loneSurrogate, 1},
        {R"("\ud800\ud800")", Kind::loneSurrogate, 1},
        {R"("\ud800x")", Kind::loneSurrogate, 1},
        // UTF-8: stray bytes, overlong forms, encoded surrogates, beyond U+10FFFF, cut sequences.
        {"\"\xff\"", Kind::invalidUtf8, 1},
        {"\"\x80\"", Kind::invalidUtf8, 1},
        {"\"\xc0\x80\"", Kind::invalidUtf8, 1},
        {"\"\xc1\xbf\"", Kind::invalidUtf8, 1},
        {"\"\xe0\x80\xaf\"", Kind::invalidUtf8, 2},
        {"\"\xed\xa0\x80\"", Kind::invalidUtf8, 2},
        {"\"\xf0\x80\x80\xaf\"", Kind::invalidUtf8, 2},
        {"\"\xf4\x90\x80\x80\"", Kind::invalidUtf8, 2},
        {"\"\xf5\x80\x80\x80\"", Kind::invalidUtf8, 1},
        {"\"\xe2\x82\"", Kind::invalidUtf8, 3},
        {"\"\xe2\x82", Kind::unexpectedEnd, 3},
        {"\xc3\xa9", Kind::unexpectedCharacter, 0},  // non-ASCII outside a string
    };
    for (const auto& c : cases) {
        const StrictJson::Error error = refusal(c.json);
        // Kind and offset are checked apart, so a failure shows whether the wrong rule fired or
        // the right one fired in the wrong place.
        EXPECT_EQ(error.kind(), c.kind) << c.json.toStdString() << ": " << error.what();
        EXPECT_EQ(error.offset(), c.offset) << c.json.toStdString() << ": " << error.what();
    }
}

// Nesting is capped before the reader descends, so even a huge pile of brackets ends quickly
// with a refusal instead of exhausting the stack.
TEST(StrictJsonTest, NestingIsCappedAtTheLimit)
{
    for (const char open : {'[', '{'}) {
        const char close = open == '[' ? ']' : '}';
        // With the default limits, 32 open containers are accepted and the 33rd is refused, for
        // arrays and objects alike.
        EXPECT_NO_THROW(StrictJson::parse(nested(32, open, close))) << open;
        EXPECT_EQ(refusal(nested(33, open, close)).kind(), Kind::tooDeep) << open;
        // The second member of Limits is the depth and the first the size; 1000 bytes leaves ample
        // room, so depth alone decides here.
        EXPECT_NO_THROW(StrictJson::parse(nested(3, open, close), StrictJson::Limits{1000, 3}));
        EXPECT_EQ(refusal(nested(4, open, close), StrictJson::Limits{1000, 3}).kind(), Kind::tooDeep);
    }
    // Offset 32 is the 33rd bracket, which shows that reading stopped there and not after the
    // other brackets. The expected kind also needs the default size limit to let 500000 bytes
    // through.
    const StrictJson::Error deep = refusal(QByteArray(500000, '['));
    EXPECT_EQ(deep, StrictJson::Error(Kind::tooDeep, 32));
}

TEST(StrictJsonTest, SizeIsCappedBeforeReading)
{
    const StrictJson::Limits limits{10, 32};
    // This text is exactly 10 bytes long, so the limit itself is still allowed.
    EXPECT_NO_THROW(StrictJson::parse("[1,2,3,45]", limits));
    // Refused for its size even though the text is not JSON at all.
    EXPECT_EQ(refusal("[1,2,3,4567]", limits), StrictJson::Error(Kind::tooLarge, 10));
    // White space after the value counts towards the size, although the braces alone would fit.
    EXPECT_EQ(refusal("{}         ", limits).kind(), Kind::tooLarge);
}
