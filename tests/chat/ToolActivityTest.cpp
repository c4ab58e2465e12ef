/*
 * Checks the one-line text shown for a tool call, and the list of web hosts gathered from calls,
 * with results compared by exact value. Each test is a table of cases run by one loop, so a new
 * behaviour is covered by adding a row. The first test puts the same call through three phases: no
 * result yet, a good result and a failed one. The other two cover finding hosts in a URL argument
 * plus free text, and merging hosts into a list that may not exist yet.
 */
#include "chat/SourceDomains.h"
#include "chat/ToolActivityLine.h"

#include "providers/AIToolResult.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

TEST(ToolActivityLine, EveryAbilityInEveryPhase)
{
    // The tool name `x` matches no row and no expected line holds either result's text, so the
    // wording has to come from the call's own name and arguments. The result decides only which
    // phase is shown.
    const AIToolResult ok{u"1"_s, u"x"_s, u"fine"_s, false};
    const AIToolResult failed{u"1"_s, u"x"_s, u"Error: no"_s, true};
    struct Case {
        QString tool;
        QString arguments;
        QString started;
        QString finished;
        QString failedLine;
    };
    const std::vector<Case> cases{
        {u"search_web"_s, uR"({"query":"rain in Oslo"})"_s, u"Searching the web\u2026"_s,
         u"Searched the web for \u201Crain in Oslo\u201D"_s, u"Couldn't search the web"_s},
        {u"search_web"_s, u"{}"_s, u"Searching the web\u2026"_s, u"Searched the web for \u201C\u201D"_s,
         u"Couldn't search the web"_s},
        {u"read_web_page"_s, uR"({"url":"https://www.Example.COM/a?b"})"_s, u"Reading www.Example.COM\u2026"_s,
         u"Read www.Example.COM"_s, u"Couldn't read www.Example.COM"_s},
        {u"read_web_page"_s, uR"({"url":"https://user@Docs.example:8443/x"})"_s, u"Reading Docs.example\u2026"_s,
         u"Read Docs.example"_s, u"Couldn't read Docs.example"_s},
        {u"read_web_page"_s, uR"({"url":"not a url"})"_s, u"Reading a page\u2026"_s, u"Read a page"_s,
         u"Couldn't read a page"_s},
        {u"read_web_page"_s, uR"({"url":["https://a.example"]})"_s, u"Reading a page\u2026"_s, u"Read a page"_s,
         u"Couldn't read a page"_s},
        {u"read_web_page"_s, u"not json"_s, u"Reading a page\u2026"_s, u"Read a page"_s, u"Couldn't read a page"_s},
        {u"look_at_screen"_s, u"{}"_s, u"Looking at your screen\u2026"_s, u"Looked at your screen"_s,
         u"Couldn't read the screen"_s},
        {u"remember"_s, uR"({"note":"x"})"_s, u"Saving a note\u2026"_s, u"Remembered something"_s,
         u"Couldn't save that note"_s},
        {u"forget"_s, u"{}"_s, u"Forgot what you asked"_s, u"Forgot what you asked"_s, u"Couldn't forget that"_s},
        {u"open_link"_s, uR"({"url":"https://a.example"})"_s, u"Opening a link\u2026"_s, u"Opened a link"_s,
         u"Didn't open the link"_s},
        {u"create_calendar_event"_s, u"{}"_s, u"Adding a calendar event\u2026"_s, u"Added a calendar event"_s,
         u"Didn't add the event"_s},
        {u"run_shortcut"_s, uR"({"name":"Lights off"})"_s, u"Running \u201CLights off\u201D\u2026"_s,
         u"Ran \u201CLights off\u201D"_s, u"Didn't run \u201CLights off\u201D"_s},
        {u"run_shortcut"_s, u"{}"_s, u"Running \u201Ca shortcut\u201D\u2026"_s, u"Ran \u201Ca shortcut\u201D"_s,
         u"Didn't run \u201Ca shortcut\u201D"_s},
        {u"Search_Web"_s, u"{}"_s, u"Using Search_Web\u2026"_s, u"Used Search_Web"_s, u"Used Search_Web"_s},
    };
    for (const Case& c : cases) {
        // Several rows share a tool name, so the trace needs the arguments too to tell which one
        // failed.
        SCOPED_TRACE((c.tool + u" "_s + c.arguments).toStdString());
        // An absent result stands for a call still running; `forget` is the one row whose line
        // already reads as done at this point.
        EXPECT_EQ(toolActivityLine(c.tool, c.arguments, std::nullopt), c.started);
        EXPECT_EQ(toolActivityLine(c.tool, c.arguments, ok), c.finished);
        EXPECT_EQ(toolActivityLine(c.tool, c.arguments, failed), c.failedLine);
    }
}

TEST(SourceDomains, HostsFoundInTheArgumentAndTheText)
{
    struct Case {
        const char* name;
        std::optional<QString> url;
        QString text;
        QStringList hosts;
    };
    // Ten addresses against a limit of eight: site0 to site7 are expected, site8 and site9 are
    // dropped.
    QString tenSites;
    for (int i = 0; i < 10; ++i)
        tenSites += u"https://site%1.example/ "_s.arg(i);
    QStringList firstEight;
    for (int i = 0; i < 8; ++i)
        firstEight.append(u"site%1.example"_s.arg(i));
    const std::vector<Case> cases{
        {"nothing", std::nullopt, u"no addresses"_s, {}},
        {"argument first, same host once",
         u"https://WWW.Example.com/a"_s,
         u"see http://example.COM/b and https://other.example/c"_s,
         {u"example.com"_s, u"other.example"_s}},
        {"closing marks end an address",
         std::nullopt,
         u"(https://a.example) [https://b.example] <https://c.example> \"https://d.example\" 'https://e.example'"_s,
         {u"a.example"_s, u"b.example"_s, u"c.example"_s, u"d.example"_s, u"e.example"_s}},
        {"only one www. goes", std::nullopt, u"https://www.www.double.example"_s, {u"www.double.example"_s}},
        {"only the first eight addresses are read", std::nullopt, tenSites, firstEight},
        {"the argument comes on top of the eight", u"https://arg.example"_s, tenSites,
         QStringList{u"arg.example"_s} + firstEight},
        {"an argument without a host adds nothing", u"mailto:someone"_s, u"https://x.example"_s, {u"x.example"_s}},
        {"plain text is not an address", std::nullopt, u"ftp://files.example www.bare.example"_s, {}},
        {"any white space ends an address", std::nullopt,
         u"https://a.example\u00A0next https://b.example\u3000and https://c.example\u2003end"_s,
         {u"a.example"_s, u"b.example"_s, u"c.example"_s}},
        {"punctuation that ends a sentence is not part of the address", std::nullopt,
         u"See https://comma.example, then https://dot.example. Or https://colon.example/path: "
         u"https://semi.example; https://ask.example? https://shout.example! https://dots.example... "
         u"https://ellipsis.example\u2026"_s,
         {u"comma.example"_s, u"dot.example"_s, u"colon.example"_s, u"semi.example"_s, u"ask.example"_s,
          u"shout.example"_s, u"dots.example"_s, u"ellipsis.example"_s}},
        {"the argument loses a trailing full stop too", u"https://arg.example/page."_s, QString(),
         {u"arg.example"_s}},
        {"a dot inside the host stays", std::nullopt, u"https://a.b.example/x.html."_s, {u"a.b.example"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceDomains::extractURLs(c.url, c.text), c.hosts) << c.name;
}

TEST(SourceDomains, MergingKeepsTheFirstFourInOrder)
{
    struct Case {
        const char* name;
        // Absent and empty differ here: merging no hosts into an absent list must not turn it into
        // an empty one.
        std::optional<QStringList> existing;
        QStringList hosts;
        std::optional<QStringList> merged;
    };
    // The limit of four counts the existing hosts first: a, b, c merged with d, e, f gives a, b,
    // c, d. A known host is neither repeated nor moved, so merging b, a into a, b keeps a, b.
    const std::vector<Case> cases{
        {"no hosts leave an absent list absent", std::nullopt, {}, std::nullopt},
        {"first hosts create the list", std::nullopt, {u"a"_s, u"b"_s}, QStringList{u"a"_s, u"b"_s}},
        {"known hosts change nothing", QStringList{u"a"_s, u"b"_s}, {u"b"_s, u"a"_s}, QStringList{u"a"_s, u"b"_s}},
        {"six distinct hosts keep the first four", QStringList{u"a"_s, u"b"_s, u"c"_s},
         {u"d"_s, u"e"_s, u"f"_s}, QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
        {"a full list takes no more", QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"e"_s},
         QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceDomains::merged(c.existing, c.hosts), c.merged) << c.name;
}

}  // namespace
