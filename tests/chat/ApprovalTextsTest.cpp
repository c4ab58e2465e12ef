#include "chat/ApprovalTexts.h"

#include "providers/AIToolCall.h"
#include "support/Clock.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct DetailCase {
    const char* name;
    const char* arguments;
    QString expected;
};

AIToolCall call(const char* name, const char* arguments)
{
    return AIToolCall{u"call_0"_s, QString::fromUtf8(name), QString::fromUtf8(arguments)};
}

// 22:00 UTC is 23:00 in the user's zone (UTC+1): half an hour later is still today there, an hour
// and a half later is tomorrow there although it is still today in UTC.
class ApprovalTextsTest : public ::testing::Test {
protected:
    QString detail(const AIToolCall& toolCall, const QLocale& locale) const
    {
        return approvalTexts(toolCall, clock, locale, zone);
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(22, 0), Qt::UTC)};
    QTimeZone zone{3600};
    QLocale english{QLocale::English, QLocale::UnitedStates};
    QLocale german{QLocale::German, QLocale::Germany};
};

TEST_F(ApprovalTextsTest, DetailNamesWhatTheCallActsOn)
{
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
        // Any other ability shows the call's one-line summary; names are compared exactly.
        {"look_at_screen", "", u"look_at_screen"_s},
        {"forget", R"({"about": "my dog"})", u"forget(my dog)"_s},
        {"Search_Web", R"({"query": "x"})", u"Search_Web(x)"_s},
        {"remember", R"({"fact": "likes tea", "category": "food"})", u"remember(food, likes tea)"_s},
    };
    for (const DetailCase& c : cases)
        EXPECT_EQ(detail(call(c.name, c.arguments), english), c.expected) << c.name << ' ' << c.arguments;
}

TEST_F(ApprovalTextsTest, CalendarDetailShowsTitleAndStartInTheUsersZone)
{
    const std::vector<DetailCase> cases{
        {"create_calendar_event", R"({"title": "Dentist"})", u"Dentist"_s},
        {"create_calendar_event", R"({})", u"an event"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": "soon"})", u"Dentist"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 30, "duration_minutes": 45})",
         u"\u201CDentist\u201D at 11:30 PM"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": "30"})",
         u"\u201CDentist\u201D at 11:30 PM"_s},
        {"create_calendar_event", R"({"minutes_from_now": 30})", u"\u201Can event\u201D at 11:30 PM"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": -60})",
         u"\u201CDentist\u201D at 10:00 PM"_s},
        // Tomorrow in the user's zone, still today in UTC.
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 90})",
         u"\u201CDentist\u201D at Mar 11, 2026 12:30 AM"_s},
        {"create_calendar_event", R"({"title": "Dentist", "minutes_from_now": 1440})",
         u"\u201CDentist\u201D at Mar 11, 2026 11:00 PM"_s},
    };
    for (const DetailCase& c : cases)
        EXPECT_EQ(detail(call(c.name, c.arguments), english), c.expected) << c.arguments;
}

TEST_F(ApprovalTextsTest, CalendarStartFollowsTheLocale)
{
    EXPECT_EQ(detail(call("create_calendar_event", R"({"title": "Zahnarzt", "minutes_from_now": 30})"), german),
              u"\u201CZahnarzt\u201D at 23:30"_s);
    EXPECT_EQ(detail(call("create_calendar_event", R"({"title": "Zahnarzt", "minutes_from_now": 1440})"), german),
              u"\u201CZahnarzt\u201D at 11. M\u00E4rz 2026 23:00"_s);
}

TEST_F(ApprovalTextsTest, CalendarStartIsTakenWhenTheRequestIsMade)
{
    const AIToolCall event = call("create_calendar_event", R"({"title": "Call Mum", "minutes_from_now": 30})");
    const QString made = detail(event, english);
    clock.advance(std::chrono::minutes(45));
    EXPECT_EQ(made, u"\u201CCall Mum\u201D at 11:30 PM"_s);
    EXPECT_EQ(detail(event, english), u"\u201CCall Mum\u201D at Mar 11, 2026 12:15 AM"_s);
}

// Minutes far beyond any calendar are bounded as the calendar ability bounds them, rather than
// overflowing the conversion to milliseconds.
TEST_F(ApprovalTextsTest, AbsurdMinutesAreBounded)
{
    const std::vector<DetailCase> cases{
        {"create_calendar_event", R"({"title": "Forever", "minutes_from_now": 1e300})",
         u"\u201CForever\u201D at Oct 1, 285200672 3:00 PM"_s},
        {"create_calendar_event", R"({"title": "Forever", "minutes_from_now": "1e300"})",
         u"\u201CForever\u201D at Oct 1, 285200672 3:00 PM"_s},
        {"create_calendar_event", R"({"title": "Forever", "minutes_from_now": -1e300})",
         u"\u201CForever\u201D at Aug 18, -285196622 7:00 AM"_s},
    };
    for (const DetailCase& c : cases)
        EXPECT_EQ(detail(call(c.name, c.arguments), english), c.expected) << c.arguments;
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
