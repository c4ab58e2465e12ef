// Markdown stripped for speech: code fences, inline markup, markers at line starts, rules, and
// paragraphs joined with no empty line between them.
#include "RenderingTestSupport.h"

#include "rendering/SpeakableText.h"

#include <gtest/gtest.h>

using SpeakableText::makeSpeakableText;
using SpeakableText::rewriteCodeFencesForSpeech;

namespace {

struct SpeechCase {
    const char* name;
    QString text;
    bool speakCode;
    QString expected;
};

void PrintTo(const SpeechCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpeakableTextTest : public ::testing::TestWithParam<SpeechCase> {};

TEST_P(SpeakableTextTest, Cleans)
{
    EXPECT_EQ(makeSpeakableText(GetParam().text, GetParam().speakCode), GetParam().expected);
}

const QString placeholder = QStringLiteral("\u2026there's a code example here\u2026");

const SpeechCase speechCases[] = {
    {"code block replaced", "Look:\n```swift\nlet a = 1\n```\nDone.", false, "Look:\n" + placeholder + "\nDone."},
    {"code block spoken", "Look:\n```swift\nlet a = 1\n```\nDone.", true, "Look:\nlet a = 1.\nDone."},
    {"two blocks", "```\na\n```\nmid\n```py\nb\n```", false, placeholder + "\nmid\n" + placeholder},
    {"unclosed fence stays with its accents", "a\n```py\nprint(1)", false, "a\n```py\nprint(1)"},
    {"inline code", "run `ls -l` now", false, "run ls -l now"},
    {"image disappears, link keeps its text", "![cat](c.png) see [the docs](https://x.org)", false, "see the docs"},
    {"heading markers", "## Title\ntext", false, "Title\ntext"},
    {"bold and italic", "**bold** and *it* and __b__ and _i_", false, "bold and it and b and i"},
    {"snake case loses its underscores", "snake_case_name and `snake_case_name`", false, "snakecasename and snakecasename"},
    {"strikethrough", "~~old~~ new", false, "old new"},
    {"quote markers", "> quoted\n>\nnext", false, "quoted\nnext"},
    // A list item ends in a pause as a paragraph does: the items are not read as one sentence.
    {"bullets and numbers", "- one\n* two\n+ three\n1. four\n22. five", false, "one.\ntwo.\nthree.\nfour.\nfive"},
    {"a list after its introduction", "Fruit:\n- apples are red\n- bananas are yellow\n- cherries are dark.", false,
     "Fruit:\napples are red.\nbananas are yellow.\ncherries are dark."},
    {"a paragraph before a list", "Intro\n\n- item", false, "Intro.\nitem"},
    {"numbers written with a parenthesis", "Steps:\n1) open the box\n2) take the cake.\n 10) eat it", false,
     "Steps:\nopen the box.\ntake the cake.\neat it"},
    // A colon leads on into what follows; at the end of an item it would join the next item.
    {"an item ending in a colon", "- Ingredients:\n  - flour\n1) Then :\n2. Done\n3) Also\uff1a\n- last", false,
     "Ingredients.\nflour.\nThen.\nDone.\nAlso.\nlast"},
    {"a colon inside an item or after a paragraph stays", "Note: read this:\n- at 10:30 we eat\n- then: rest", false,
     "Note: read this:\nat 10:30 we eat.\nthen: rest"},
    {"a parenthesis after a number inside a line is not a marker", "See (2) and 3) below", false,
     "See (2) and 3) below"},
    {"an item's own stop is kept and its next line stays with it",
     "1. First step!\n2. Second step\n   goes on here\n\nAfter the list", false,
     "First step!\nSecond step\ngoes on here.\nAfter the list"},
    {"nested items", "- outer\n  - inner\n- next", false, "outer.\ninner.\nnext"},
    {"items around a code block", "Steps:\n\n- build it\n\n```sh\nmake all\n```\n\n- run it", false,
     "Steps:\nbuild it.\n" + placeholder + "\nrun it"},
    {"asterisk rule removed", "a\n***\nb", false, "a.\nb"},
    {"spaced hyphens are a rule", "a\n- - -\nb", false, "a.\nb"},
    {"bold across a line break stays", "**a\nb**", false, "**a\nb**"},
    {"runs of blank lines", "a\n\n\n\n\nb", false, "a.\nb"},
    {"only whitespace, images and empty markup", "  \n![](x.png)\n****\n  ", false, ""},
    {"trimmed", "\n\n  text  \n\n", false, "text"},
    // Speech servers stop at an empty line: paragraphs are joined by one line break, each ending
    // in a sentence stop so that the voice still pauses.
    {"paragraphs end in a stop", "# Heading One\n\nFirst paragraph\n\nSecond one", false,
     "Heading One.\nFirst paragraph.\nSecond one"},
    {"a paragraph's own stop is kept", "Why?\n\nBecause!\n\nSee: this\n\n\u201cQuoted.\u201d\n\n(Aside.)\n\nEnd", false,
     "Why?\nBecause!\nSee: this.\n\u201cQuoted.\u201d\n(Aside.)\nEnd"},
    {"a line of spaces and tabs is empty", "one\n \t \ntwo", false, "one.\ntwo"},
    {"other line breaks", "one\r\n\r\ntwo\r\rthree\u2029\u2029four\u2028five", false, "one.\ntwo.\nthree.\nfour\nfive"},
    {"code block between paragraphs", "Here is a long code block:\n\n```cpp\nint a;\n\n  int b;\n```\n\nThat was it.", true,
     "Here is a long code block:\nint a;\nint b;\nThat was it."},
    {"placeholder between paragraphs", "Here is a long code block:\n\n```cpp\nint a;\n```\n\nThat was it.", false,
     "Here is a long code block:\n" + placeholder + "\nThat was it."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeakableTextTest, ::testing::ValuesIn(speechCases));

TEST(SpeakableText, FenceRewriteAlone)
{
    EXPECT_EQ(rewriteCodeFencesForSpeech(QStringLiteral("no fences"), false), QStringLiteral("no fences"));
    EXPECT_EQ(rewriteCodeFencesForSpeech(QStringLiteral("```c++\nx\n```"), true), QStringLiteral("x\n"));
    // The info word stops at a character outside its set, which then belongs to the body.
    EXPECT_EQ(rewriteCodeFencesForSpeech(QStringLiteral("```c#\nx```"), true), QStringLiteral("#\nx"));
}

}  // namespace
