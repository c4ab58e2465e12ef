/*
 * Checks the wording an approval card shows for a tool call: the detail line, the text passed on
 * as input, and the footnote. The detail tests go through a fixture that plans the call at a fixed
 * clock time, takes the calendar event from that plan, and words it with a chosen locale and a
 * fixed zone. Expected dates and times therefore follow from the fixture's members and not from
 * the machine's own clock or zone. The other tests call the planning, time format, input and
 * footnote functions directly.
 */
#include "chat/ApprovalTexts.h"

#include "providers/AIToolCall.h"
#include "agent/ToolRegistry.h"
#include "support/TextLimits.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The arguments are the raw text of the call, not parsed JSON, so a row can also hold an empty
// string or text that is no JSON at all.
struct DetailCase {
    const char* name;
    const char* arguments;
    QString expected;
};

AIToolCall call(const char* name, const char* arguments)
{
    // The id is the same for each call, since no test here looks at it; the arguments are passed
    // on unparsed.
    return AIToolCall{u"call_0"_s, QString::fromUtf8(name), QString::fromUtf8(arguments)};
}

// 22:00 UTC is 23:00 in the user's zone (UTC+1): half an hour later is still the 10th there, an
// hour and a half later is the 11th there although it is still the 10th in UTC.
class ApprovalTextsTest : public ::testing::Test {
protected:
    // The detail as the card shows it for a call planned at the clock's time.
    QString detail(const AIToolCall& toolCall, const QLocale& locale) const
    {
        // The event comes from the plan, so the card words the start that was planned instead of
        // counting the minutes a second time.
        return approvalTexts(toolCall, ToolRegistry::plan(toolCall, now).calendarEvent, locale, zone);
    }

    // The 40 seconds matter: 30 minutes later is 22:30:40 UTC, and the card must still say 11:30
    // PM, because the start is put on a whole minute.
    QDateTime now{QDate(2026, 3, 10), QTime(22, 0, 40), Qt::UTC};
    // The offset is in seconds and fixed, so no change to summer time can move the expected hours.
    QTimeZone zone{3600};
    QLocale english{QLocale::English, QLocale::UnitedStates};
    QLocale german{QLocale::German, QLocale::Germany};
    QLocale cLocale{QLocale::c()};
};

TEST_F(ApprovalTextsTest, DetailNamesWhatTheCallActsOnInTheUsersWords)
{
    const QString screen = u"The text on your screen now, read on this computer. Lumaret's own windows are left out."_s;
    // Three kinds of fallback are kept apart here. A number is turned into text, so 42 appears in
    // the quotes; a missing or unreadable query leaves the quotes empty; a url that is a list or
    // null gives way to general words such as "a page". Addresses keep their letter case, query
    // and fragment exactly as given.
    const std::vector<DetailCase> cases{
        {"search_web", R"({"query": "weather in Oslo"})", u"\u201Cweather in Oslo\u201D"_s},
        {"search_web", R"({"query": 42})", u"\u201C42\u201D"_s},
        {"search_web", R"({})", u"\u201C\u201D"_s},
        {"search_web", "not json", u"\u201C\u201D"_s},
        {"read_web_page", R"({"url": "HTTPS://WWW.Example.com/A?b=1#top"})", u"HTTPS://WWW.Example.com/A?b=1#top"_s},
        {"read_web_page", R"({"url": "not a url"})", u"not a url"_s},
        {"read_web_page", R"({"url": ["https://example.com"]})", u"a page"_s},
        {"open_link", R"({"url": "mailto:someone@example.com"})", u"mailto:someone@example.com"_s},
        {"open_link", R"({"url": null})", u"a link"_s},
        {"run_shortcut", R"({"name": "Morning Routine"})", u"\u201CMorning Routine\u201D"_s},
        {"run_shortcut", R"({"input": "text only"})", u"\u201Ca shortcut\u201D"_s},
        // No ability's card shows the name the model calls it by.
        {"look_at_screen", "", screen},
        {"look_at_screen", "{}", screen},
        {"forget", R"({"about": "my dog"})", u"Every note about \u201Cmy dog\u201D"_s},
        {"remember", R"({"fact": "likes tea", "category": "food"})", u"\u201Clikes tea\u201D"_s},
        // A name outside the catalogue (never asked about) keeps the call's summary; names are
        // compared exactly.
        {"Search_Web", R"({"query": "x"})", u"Search_Web(x)"_s},
    };
    for (const DetailCase& c : cases)
        EXPECT_EQ(detail(call(c.name, c.arguments), english), c.expected) << c.name << ' ' << c.arguments;
}

// The start is counted once, to the minute; the card shows its date, time and length.
TEST_F(ApprovalTextsTest, CalendarDetailShowsTheDateTimeAndLengthOfTheEvent)
{
    // Without usable minutes, missing or "soon", just the title is shown, because there is no
    // start to name. Minutes given as the string "30" count like the number, and a missing length
    // becomes 30 minutes. With -60 the start is 23:00 less an hour, 10:00 PM; 90.9 loses its
    // fraction and reads 1 hour 30 minutes; 5000 is cut to 1440 minutes, 24 hours.
    const std::vector<DetailCase> cases{
        {"create_calendar_event", R"({"title": "Dentist"})", u"Dentist"_s},
        {"create_calendar_event", R"({})", u"an event"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": "soon"})", u"Dentist"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 30, "duration_minutes": 45})",
         u"\u201CDentist\u201D on Mar 10, 2026 at 11:30 PM, for 45 minutes"_s},
        {"create_calendar_event", R"({"title": " Dentist ", "minutes_from_now": "30"})",
         u"\u201CDentist\u201D on Mar 10, 2026 at 11:30 PM, for 30 minutes"_s},
        {"create_calendar_event", R"({"title": "", "minutes_from_now": 30, "duration_minutes": 60})",
         u"\u201Can event\u201D on Mar 10, 2026 at 11:30 PM, for 1 hour"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": -60, "duration_minutes": 90.9})",
         u"\u201CDentist\u201D on Mar 10, 2026 at 10:00 PM, for 1 hour 30 minutes"_s},
        // The 11th in the user's zone, still the 10th in UTC; lengths kept within 5 minutes and a day.
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 90, "duration_minutes": 1})",
         u"\u201CDentist\u201D on Mar 11, 2026 at 12:30 AM, for 5 minutes"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 1440, "duration_minutes": 5000})",
         u"\u201CDentist\u201D on Mar 11, 2026 at 11:00 PM, for 24 hours"_s},
    };
    for (const DetailCase& c : cases)
        EXPECT_EQ(detail(call(c.name, c.arguments), english), c.expected) << c.arguments;
}

TEST_F(ApprovalTextsTest, CalendarTimeFollowsTheLocaleWithoutSeconds)
{
    // 1440 minutes is exactly one day, so the event falls on the 11th at 23:00. Only the date and
    // time change with the locale; the words around them stay English.
    const AIToolCall event = call("create_calendar_event", R"({"title": "Zahnarzt", "minutes_from_now": 1440})");
    EXPECT_EQ(detail(event, german), u"\u201CZahnarzt\u201D on 11. M\u00E4rz 2026 at 23:00, for 30 minutes"_s);
    // The C locale's short time carries seconds; the card never does.
    EXPECT_EQ(detail(event, cLocale), u"\u201CZahnarzt\u201D on 11 Mar 2026 at 23:00, for 30 minutes"_s);
}

TEST(ShortTimeFormat, DropsTheSecondsAndTheirSeparatorOnly)
{
    // The locales differ in their separators, order and day period marks; Finnish, for one, writes
    // a dot between hours and minutes where the others use a colon.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Finnish, QLocale::Finland),
                                  QLocale(QLocale::Chinese, QLocale::China)}) {
        const QString format = DesktopActionService::shortTimeFormat(locale);
        // With 9:05:42 the digits "42" can come only from the seconds and "05" only from the
        // minutes, so the two checks below cannot be met by the hour.
        const QString shown = locale.toString(QTime(9, 5, 42), format);
        EXPECT_FALSE(shown.contains(u"42"_s)) << locale.name().toStdString() << ' ' << shown.toStdString();
        EXPECT_TRUE(shown.contains(u"05"_s)) << locale.name().toStdString() << ' ' << shown.toStdString();
        // A format that lost its seconds but kept the separator before them would end in a colon
        // or dot, as in "9:05:".
        EXPECT_FALSE(shown.endsWith(u':') || shown.endsWith(u'.')) << shown.toStdString();
    }
}

// Minutes far beyond any calendar are bounded as the calendar ability bounds them, rather than
// overflowing the conversion to milliseconds.
TEST_F(ApprovalTextsTest, AbsurdMinutesAreBounded)
{
    // The value comes as a number, as a string and as a negative, since each has to be bounded
    // before it becomes an integer. The bound of 9.0e18 milliseconds lies just under the largest
    // qint64, about 9.22e18, and is 150 trillion minutes; taking the absolute value lets the
    // negative row share the check.
    for (const char* arguments : {R"({"title": "Forever", "minutes_from_now": 1e300})",
                                  R"({"title": "Forever", "minutes_from_now": "1e300"})",
                                  R"({"title": "Forever", "minutes_from_now": -1e300})"}) {
        const auto event = ToolRegistry::plan(call("create_calendar_event", arguments), now).calendarEvent;
        // Asserted, not expected, because the next line reads through the event.
        ASSERT_TRUE(event) << arguments;
        EXPECT_TRUE(event->start.isValid()) << arguments;
        // The bound, give or take the minute the start is put on.
        EXPECT_LE(std::abs(std::abs(now.msecsTo(event->start)) / 60'000 - qint64(9.0e18 / 60'000)), 1) << arguments;
    }
}

TEST(ApprovalInput, IsTheTextAScriptIsGivenAsPlainLines)
{
    struct Case {
        const char* name;
        const char* arguments;
        std::optional<QString> expected;
    };
    // Control characters each become one space, except line breaks and tabs: the bell and the
    // space after it give two spaces, and the escape before "[31m" gives one. Markup stays as
    // plain characters. An empty input counts as none, like a missing one, and a tool that runs no
    // script has none even when its arguments hold an "input".
    const std::vector<Case> cases{
        {"run_shortcut", R"({"name": "hello", "input": "Buy milk\nand bread"})", u"Buy milk\nand bread"_s},
        {"run_shortcut", R"({"name": "hello", "input": "<b>not bold</b>"})", u"<b>not bold</b>"_s},
        {"run_shortcut", R"({"name": "hello", "input": "bell\u0007 and\tescape\u001b[31m"})",
         u"bell  and\tescape [31m"_s},
        {"run_shortcut", R"({"name": "hello", "input": 42})", u"42"_s},
        {"run_shortcut", R"({"name": "hello", "input": ""})", std::nullopt},
        {"run_shortcut", R"({"name": "hello"})", std::nullopt},
        {"open_link", R"({"url": "https://example.com", "input": "x"})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(approvalInput(call(c.name, c.arguments)), c.expected) << c.arguments;

    const QString longInput = QString(inputCharacterLimit + 500, u'a');
    // The joined string is a temporary that lives until the end of this statement, long enough for
    // call() to copy it into a QString.
    const std::optional<QString> cut =
        approvalInput(call("run_shortcut", ("{\"name\": \"x\", \"input\": \"" + longInput.toStdString() + "\"}").c_str()));
    ASSERT_TRUE(cut);
    // The text is cut to the limit and the ellipsis is added after it, hence one character more
    // than the limit.
    EXPECT_EQ(TextLimits::characterCount(*cut), inputCharacterLimit + 1);
    EXPECT_TRUE(cut->endsWith(QChar(0x2026)));
}

struct FootnoteCase {
    const char* tool;
    bool ownKey;
    std::optional<QString> expected;
};

TEST(ApprovalFootnote, SaysWhereTheWordsOrThePageGo)
{
    const QString builtIn = u"These words go to Brave Search through Zaravel's search service."_s;
    const QString ownKey = u"These words go to Brave Search with your own key."_s;
    const QString page = u"Lumaret downloads this page from your computer, and its text joins this chat."_s;
    // The key matters only to the search; the page footnote is the same with or without it.
    // "Search_web" gets no footnote because names are compared exactly.
    const std::vector<FootnoteCase> cases{
        {"search_web", true, ownKey},
        {"search_web", false, builtIn},
        {"read_web_page", true, page},
        {"read_web_page", false, page},
        {"open_link", false, std::nullopt},
        {"create_calendar_event", true, std::nullopt},
        {"run_shortcut", false, std::nullopt},
        {"look_at_screen", false, std::nullopt},
        {"Search_web", true, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const FootnoteCase& c : cases)
        EXPECT_EQ(approvalFootnote(QString::fromUtf8(c.tool), c.ownKey), c.expected) << c.tool << ' ' << c.ownKey;
}

}  // namespace
