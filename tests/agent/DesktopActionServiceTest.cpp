#include "DesktopPrinters.h"
#include "DesktopActionFixture.h"
#include "WorkerCall.h"

#include "agent/DesktopActionError.h"
#include "platform/calendar/ICalendarFileStore.h"

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;
using DesktopTest::DesktopActionFixture;
using DesktopTest::onWorker;

namespace {

template <typename Work>
std::variant<QString, DesktopActionError> outcomeOf(Work work)
{
    try {
        return work();
    } catch (const DesktopActionError& error) {
        return error;
    }
}

// ---- Links

TEST(DesktopLinks, OpensWebAndMailLinksAndRefusesTheRest)
{
    using E = DesktopActionError;
    struct Row {
        QString text;
        std::variant<QString, DesktopActionError> expected;
    };
    const Row rows[] = {
        {u"  https://example.com/a?b=c\n"_s, u"Opened example.com in the default browser."_s},
        {u"HTTPS://Example.com/Page"_s, u"Opened Example.com in the default browser."_s},
        {u"http://[FE80::1]:8080/"_s, u"Opened FE80::1 in the default browser."_s},
        {u"http://example.org"_s, u"Opened example.org in the default browser."_s},
        {u" Mailto:someone@example.com "_s, u"Opened Mailto:someone@example.com in the default browser."_s},
        {u"ftp://files.example.com/x"_s, E::disallowedScheme(u"ftp"_s)},
        {u"FTP://files.example.com/x"_s, E::disallowedScheme(u"ftp"_s)},
        {u"javascript:alert(1)"_s, E::disallowedScheme(u"javascript"_s)},
        {u"file:///etc/passwd"_s, E::disallowedScheme(u"file"_s)},
        {u"example.com"_s, E::invalidURL()},
        {u"http:relative/path"_s, E::invalidURL()},
        {u"   "_s, E::invalidURL()},
        {u"https://exa mple.com/"_s, E::invalidURL()},
        // What the user would read as the host is not where such a link leads.
        {u"https://bank.example@evil.example/"_s, E::invalidURL()},
        {u"https://user:secret@example.com/"_s, E::invalidURL()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        DesktopActionFixture fixture;
        const auto outcome = outcomeOf([&] { return onWorker([&] { return fixture.service().open(row.text); }); });
        EXPECT_EQ(outcome, row.expected);
        const bool opened = std::holds_alternative<QString>(row.expected);
        ASSERT_EQ(fixture.openedLinks().size(), opened ? 1u : 0u);
        if (opened) {
            EXPECT_EQ(fixture.openedLinks()[0].url, QUrl(row.text.trimmed()));
            EXPECT_TRUE(fixture.openedLinks()[0].onMainThread);
        }
    }
}

TEST(DesktopLinks, NoApplicationToOpenTheLinkIsOpenFailed)
{
    DesktopActionFixture fixture;
    fixture.setOpenerAnswer(false);
    EXPECT_EQ(outcomeOf([&] { return onWorker([&] { return fixture.service().open(u"https://example.com"_s); }); }),
              (std::variant<QString, DesktopActionError>(DesktopActionError::openFailed())));
}

// ---- Calendar events

class DesktopCalendar : public ::testing::Test {
protected:
    // The clock's part follows the locale's data ("11:00 AM", with a narrow space in newer data).
    static QString elevenAM()
    {
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(QTime(11, 0), QLocale::ShortFormat);
    }
    QDateTime now() { return fixture.clock().now(); }
    std::variant<QString, DesktopActionError> add(const QString& title, const QDateTime& start, qint64 minutes = 30)
    {
        return outcomeOf([&] {
            return onWorker([&] { return fixture.service().addCalendarEvent(title, start, minutes); });
        });
    }

    DesktopActionFixture fixture;
};

TEST_F(DesktopCalendar, AddsTheEventWithTheTrimmedTitleAndSaysWhen)
{
    const QDateTime later = now().addSecs(2 * 3600);
    EXPECT_EQ(add(u"  Dentist \n"_s, later), (std::variant<QString, DesktopActionError>(
                                                  u"Added “Dentist” to Home at "_s + elevenAM() + u"."_s)));
    const auto saved = fixture.calendar().savedEvents();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].event.title, u"Dentist"_s);
    EXPECT_EQ(saved[0].event.start, later);
    EXPECT_EQ(saved[0].event.end, later.addSecs(30 * 60));
    EXPECT_EQ(saved[0].calendar.title, u"Home"_s);
}

TEST_F(DesktopCalendar, AnEventOnAnotherDayNamesTheDate)
{
    const QDateTime tomorrow = now().addDays(1).addSecs(2 * 3600);
    EXPECT_EQ(add(u"Dentist"_s, tomorrow), (std::variant<QString, DesktopActionError>(
                                               u"Added “Dentist” to Home at Mar 11, 2026 "_s + elevenAM() + u"."_s)));
}

TEST_F(DesktopCalendar, DurationIsKeptBetweenFiveMinutesAndOneDay)
{
    const std::pair<qint64, qint64> rows[] = {{0, 5}, {-30, 5}, {4, 5}, {5, 5}, {30, 30}, {1440, 1440}, {2000, 1440}};
    const QDateTime start = now().addSecs(600);
    for (const auto& [asked, kept] : rows) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(std::holds_alternative<QString>(add(u"Block"_s, start, asked)));
        EXPECT_EQ(fixture.calendar().savedEvents().back().event.end, start.addSecs(kept * 60));
    }
}

TEST_F(DesktopCalendar, AStartUpToADayAgoIsAcceptedAndOlderIsInThePast)
{
    EXPECT_TRUE(std::holds_alternative<QString>(add(u"Earlier"_s, now().addSecs(-23 * 3600))));
    EXPECT_EQ(add(u"Earlier"_s, now().addSecs(-24 * 3600)),
              (std::variant<QString, DesktopActionError>(DesktopActionError::calendarEventInPast())));
    EXPECT_EQ(add(u"Earlier"_s, now().addDays(-3)),
              (std::variant<QString, DesktopActionError>(DesktopActionError::calendarEventInPast())));
    EXPECT_EQ(fixture.calendar().savedEvents().size(), 1u);
}

TEST_F(DesktopCalendar, ABlankTitleOrNoTimeFailsBeforeAskingForAccess)
{
    const std::pair<QString, QDateTime> rows[] = {
        {QString(), now()}, {u"   \t"_s, now()}, {u"\n"_s, now()}, {u"Lunch"_s, QDateTime()}};
    for (const auto& [title, start] : rows) {
        EXPECT_EQ(add(title, start),
                  (std::variant<QString, DesktopActionError>(DesktopActionError::calendarEventInvalid())));
    }
    EXPECT_EQ(fixture.calendarsMade(), 0);
}

TEST_F(DesktopCalendar, CalendarRefusalsBecomeTheirErrors)
{
    {
        DesktopActionFixture denied;
        denied.setCalendarAccess(false);
        const auto outcome = outcomeOf([&] {
            return onWorker([&] { return denied.service().addCalendarEvent(u"A"_s, now().addSecs(60), 30); });
        });
        EXPECT_EQ(outcome, (std::variant<QString, DesktopActionError>(DesktopActionError::calendarAccessDenied())));
        EXPECT_TRUE(denied.calendar().savedEvents().empty());
    }
    fixture.calendar().setDefaultCalendar(std::nullopt);
    EXPECT_EQ(add(u"A"_s, now().addSecs(60)),
              (std::variant<QString, DesktopActionError>(DesktopActionError::calendarUnavailable())));
    fixture.calendar().setDefaultCalendar(CalendarInfo{u"id"_s, u"Work"_s});
    fixture.calendar().setSaveFailure(u"disk full"_s);
    EXPECT_EQ(add(u"A"_s, now().addSecs(60)),
              (std::variant<QString, DesktopActionError>(DesktopActionError::calendarSaveFailed())));
    EXPECT_TRUE(fixture.calendar().savedEvents().empty());
}

TEST_F(DesktopCalendar, TheCalendarIsMadeOnceAndAskedForAccessEveryTime)
{
    add(u"One"_s, now().addSecs(60));
    add(u"Two"_s, now().addSecs(120));
    EXPECT_EQ(fixture.calendarsMade(), 1);
    EXPECT_EQ(fixture.calendar().accessRequestCount(), 2);
    EXPECT_EQ(fixture.calendar().savedEvents().size(), 2u);
}

TEST(DesktopCalendarFile, AnAddedEventIsInTheCalendarFile)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(u"data/calendar.ics"_s);
    DesktopActionService::Backends backends;
    backends.makeEventStore = [path]() -> std::unique_ptr<CalendarStore> {
        return std::make_unique<ICalendarFileStore>(path);
    };
    DesktopActionService service(std::move(backends));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(2);

    const QString result = onWorker([&] { return service.addCalendarEvent(u"Review, part 2; notes"_s, start, 45); });

    EXPECT_TRUE(result.startsWith(u"Added “Review, part 2; notes” to Calendar at "_s)) << result.toStdString();
    const auto events = ICalendarFileStore::readEvents(path);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->at(0).title, u"Review, part 2; notes"_s);
    EXPECT_EQ(events->at(0).start, start.addMSecs(-start.time().msec()));
    EXPECT_EQ(events->at(0).end, events->at(0).start.addSecs(45 * 60));
}

}  // namespace
