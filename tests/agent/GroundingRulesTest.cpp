#include "agent/GroundingRules.h"
#include "agent/ToolRegistry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

QList<AITool> named(const QStringList& names)
{
    QList<AITool> tools;
    for (const QString& name : names)
        tools.append(AITool{name, u"does it"_s, {}, AITool::Risk::safe(), {}, {}});
    return tools;
}

// The first words of each paragraph, enough to tell them apart.
QStringList paragraphOpenings(const QString& rules)
{
    QStringList openings;
    for (const QString& paragraph : rules.split(u"\n\n"_s)) {
        // The formatting guide holds blank lines of its own; its later pieces are not paragraphs.
        if (!openings.isEmpty() && openings.last() == u"Formatting:"_s)
            continue;
        openings.append(paragraph.section(u' ', 0, 0));
    }
    return openings;
}

struct Case {
    QStringList offered;
    QStringList openings;
    const char16_t* cannotAdd;
};

TEST(GroundingRules, ParagraphsFollowTheOfferedToolsByExactName)
{
    const QString noCalendar = u"You cannot add to the user's to-do list, reminders, or calendar in this conversation."_s;
    const QString withCalendar = u"You cannot add to the user's to-do list or reminders in this conversation."_s;
    const std::vector<Case> cases{
        {{}, {u"You"_s, u"Anything"_s, u"You"_s, u"You"_s, u"Always"_s, u"You"_s, u"Formatting:"_s}, u"calendar"},
        {{u"remember"_s, u"forget"_s, u"search_web"_s, u"read_web_page"_s, u"look_at_screen"_s, u"open_link"_s,
          u"create_calendar_event"_s, u"run_shortcut"_s},
         {u"You"_s, u"Anything"_s, u"When"_s, u"When"_s, u"You"_s, u"Always"_s, u"Formatting:"_s},
         u"reminders"},
        {{u"search_web"_s}, {u"You"_s, u"Anything"_s, u"You"_s, u"When"_s, u"You"_s, u"Always"_s, u"You"_s, u"Formatting:"_s},
         u"calendar"},
        {{u"create_calendar_event"_s}, {u"You"_s, u"Anything"_s, u"You"_s, u"You"_s, u"Always"_s, u"You"_s, u"Formatting:"_s},
         u"reminders"},
        // A name that differs only in case is another tool.
        {{u"Search_Web"_s, u"READ_WEB_PAGE"_s, u"Look_At_Screen"_s},
         {u"You"_s, u"Anything"_s, u"You"_s, u"You"_s, u"Always"_s, u"You"_s, u"Formatting:"_s},
         u"calendar"},
    };
    for (const Case& c : cases) {
        const QString rules = groundingRules(named(c.offered));
        SCOPED_TRACE(c.offered.join(u',').toStdString());
        EXPECT_EQ(paragraphOpenings(rules), c.openings);
        EXPECT_TRUE(rules.contains(QStringView(c.cannotAdd) == u"calendar" ? noCalendar : withCalendar));
        EXPECT_EQ(rules.contains(u"call read_web_page with that exact URL"_s), c.offered.contains(u"read_web_page"_s));
        EXPECT_EQ(rules.contains(u"You have no way to open links"_s), !c.offered.contains(u"read_web_page"_s));
        EXPECT_EQ(rules.contains(u"you MUST call search_web"_s), c.offered.contains(u"search_web"_s));
        EXPECT_EQ(rules.contains(u"You cannot see the user's screen."_s), !c.offered.contains(u"look_at_screen"_s));
        EXPECT_FALSE(rules.startsWith(u'\n'));
        EXPECT_FALSE(rules.endsWith(u'\n'));
        EXPECT_FALSE(rules.contains(u"\n\n\n"_s));
    }
}

TEST(GroundingRules, FormattingGuideIsTheLastParagraphWithItsOwnLines)
{
    const QString rules = groundingRules(ToolRegistry::catalogue());
    const qsizetype start = rules.indexOf(u"Formatting: your answers render natively."_s);
    ASSERT_GT(start, 0);
    const QStringList lines = rules.mid(start).split(u'\n');
    ASSERT_GE(lines.size(), 10);
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], u"```stat"_s);
    EXPECT_EQ(lines[3], u"$32M | Asking price | +12%"_s);
    EXPECT_EQ(lines[4], u"7.1% | Cap rate"_s);
    EXPECT_EQ(lines[5], u"```"_s);
    EXPECT_TRUE(lines[6].startsWith(u"renders as large standout numbers (use for the 1\u20134 numbers"_s));
    EXPECT_EQ(lines[7], QString());
    EXPECT_EQ(lines[8], u"```facts"_s);
    const QStringList blocks{u"```stat"_s, u"```facts"_s, u"```compare"_s, u"```timeline"_s,
                             u"```chart"_s, u"```market"_s, u"```weather"_s};
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(u"```"_s) && line.size() > 3)
            found.append(line);
    }
    EXPECT_EQ(found, blocks);
    EXPECT_EQ(lines.last(), u"Use at most one or two of these per answer, and only when they genuinely fit the content "
                            u"\u2014 prose stays prose."_s);
    EXPECT_EQ(lines[lines.size() - 2], QString());
    EXPECT_TRUE(lines[lines.size() - 3].startsWith(u"You CAN show charts and tables"_s));
    EXPECT_TRUE(rules.contains(u"high: 90\u00b0F\nlow: 72\u00b0F\nrain: 40%\nwind: WNW 10\u201315 mph\n```\n"_s));
}

}  // namespace
