#include "support/OtherDesktopWords.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The scan of shown texts finds the other desktop's places, keys and connection tools, and leaves
// this desktop's words alone.
TEST(OtherDesktopWords, FindsTheOtherDesktopsWordsAndOnlyThose)
{
    struct Case {
        QString text;
        std::optional<QString> word;
    };
    const Case cases[] = {
        {u"Open System Settings to allow it."_s, u"System Settings"_s},
        {u"Install LuLu (free) or Little Snitch."_s, u"LuLu"_s},
        {u"Little Snitch answers which hosts."_s, u"Little Snitch"_s},
        {u"nettop -p Zaravel -J bytes_in"_s, u"nettop"_s},
        {u"The Terminal works too."_s, u"The Terminal"_s},
        {u"Open the Terminal."_s, u"the Terminal"_s},
        {u"mitmproxy --mode local:Zaravel"_s, u"--mode local"_s},
        {u"Click its icon in the menu bar."_s, u"menu bar"_s},
        {u"Quit it (the llama in the system tray, or its service)."_s, u"llama in the"_s},
        {u"Settings > AI sets one up."_s, u"Settings >"_s},
        {u"Run this on your Mac instead."_s, u"Mac"_s},
        // This desktop's words.
        {u"Settings \u2192 AI sets one up."_s, std::nullopt},
        {u"Install OpenSnitch; ss -tnp | grep Lumaret; sudo nethogs."_s, std::nullopt},
        {u"Run it in a terminal."_s, std::nullopt},
        {u"runtime unpack failed (no bin/ollama in the archive)"_s, std::nullopt},
        {u"mitmproxy --mode transparent"_s, std::nullopt},
        {u"Click its icon in your desktop's panel."_s, std::nullopt},
        // Another computer of the network, which may be a Mac.
        {u"If that computer is a Mac, run this there instead:"_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TestSupport::otherDesktopWord(c.text), c.word) << c.text.toStdString();
}

}  // namespace
