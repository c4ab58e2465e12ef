#include "documents/RTFTextReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(RTFTextReaderTest, KeepsTheVisibleTextOnly)
{
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
    };
    const Case cases[] = {
        {"formatting words are dropped, with the space that ends them",
         R"({\rtf1\ansi\deff0 {\b Bold} and \i italic\i0  text\i0.})", u"Bold and italic text."_s},
        {"tables of fonts, colours and styles, document information and \\* groups are hidden",
         R"({\rtf1\ansi{\fonttbl{\f0\fswiss Helvetica;}{\f1 Times;}}{\colortbl;\red255\green0\blue0;})"
         R"({\stylesheet{\s0 Normal;}}{\info{\title Secret title}{\author Someone}})"
         R"({\*\generator Writer 1.0;}{\*\unknowndestination hidden}Body})",
         u"Body"_s},
        {"nested groups keep their text and restore the outer state",
         R"({\rtf1{\b outer {\i inner {\ul deepest}} back} {\*\x{\y hidden {\z too}}} end})",
         u"outer inner deepest back  end"_s},
        {"an embedded picture is dropped, binary data included",
         "{\\rtf1 before {\\pict\\pngblip\\picw10 89504e470d0a}{\\*\\shppict{\\pict\\bin4 ab}c}}after}",
         u"before after"_s},
        {"paragraphs, lines and tabs", R"({\rtf1 one\par two\line three\tab four\
five})", u"one\ntwo\nthree\tfour\nfive"_s},
        {"raw line ends are not text", "{\\rtf1 spl\r\nit\nword}", u"splitword"_s},
        {"hexadecimal escapes in code page 1252", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93quoted\'94 \'80})",
         u"caf\u00e9 \u201cquoted\u201d \u20ac"_s},
        {"another code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", u"\u041f\u0440\u0438\u0432\u0435\u0442"_s},
        {"unicode escapes skip one fallback character by default", R"({\rtf1 na\u239?ve \u8364?5})",
         u"na\u00efve \u20ac5"_s},
        {"\\uc sets how many fallback characters follow", R"({\rtf1\uc2 \u20320\'c4\'e3\u22909\'ba\'c3!})",
         u"\u4f60\u597d!"_s},
        {"\\uc0 skips nothing", R"({\rtf1\uc0 \u233 x})", u"\u00e9x"_s},
        {"\\uc is kept per group", R"({\rtf1 {\uc3 \u233 abcd}\u233 ef})", u"\u00e9d\u00e9f"_s},
        {"a group ends the fallback skip", R"({\rtf1\uc4 \u233{}ab})", u"\u00e9ab"_s},
        {"negative values stand for code units above 32767, pairs make one character",
         R"({\rtf1 \u-10179?\u-8704? \u-3?})", u"\U0001F600 \ufffd"_s},
        {"escaped symbols", R"({\rtf1 \{braces\} back\\slash non\~breaking opt\-ional hy\_phen})",
         u"{braces} back\\slash non\u00a0breaking optional hy\u2011phen"_s},
        {"typographic words", R"({\rtf1 \ldblquote a\rdblquote \emdash  b\endash c\bullet })",
         u"\u201ca\u201d\u2014 b\u2013c\u2022"_s},
        {"field instructions are hidden, their results kept",
         R"({\rtf1 see {\field{\*\fldinst HYPERLINK "https://example.com"}{\fldrslt the site}} now})",
         u"see the site now"_s},
        {"text after the document's end is not read", R"({\rtf1 inside} outside {more})", u"inside"_s},
        {"a document that is never closed keeps what it has", R"({\rtf1 {\b unfinished)", u"unfinished"_s},
        {"white space before the header", " \r\n{\\rtf1 ok}", u"ok"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> text = RTFTextReader::plainText(c.rtf);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

TEST(RTFTextReaderTest, RefusesWhatIsNotRTF)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("plain words"), QByteArray("{\\rt"),
                                    QByteArray("{\\pard hello}")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_FALSE(RTFTextReader::plainText(bytes).has_value());
    }
}

TEST(RTFTextReaderTest, ReadsHostileNestingAndNumbersWithoutHarm)
{
    // A hundred thousand open groups, a parameter far beyond 32 bits, a control word far beyond 32
    // letters and a \bin that claims more bytes than there are.
    QByteArray deep = "{\\rtf1 a" + QByteArray(100000, '{') + "b" + QByteArray(100000, '}') + "c}";
    EXPECT_EQ(RTFTextReader::plainText(deep), u"abc"_s);
    const std::optional<QString> huge = RTFTextReader::plainText("{\\rtf1 x\\u99999999999999999999? y}");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->size(), 4);  // x, one character, the space and y
    EXPECT_EQ(RTFTextReader::plainText("{\\rtf1 a\\" + QByteArray(5000, 'q') + " b}"), u"ab"_s);
    EXPECT_EQ(RTFTextReader::plainText("{\\rtf1 a\\bin999999 hidden}"), u"a"_s);
    EXPECT_EQ(RTFTextReader::plainText("{\\rtf1 end\\"), u"end"_s);
    // An escape cut short is dropped; what follows it is text.
    EXPECT_EQ(RTFTextReader::plainText("{\\rtf1 half\\'4"), u"half4"_s);
}

}  // namespace
