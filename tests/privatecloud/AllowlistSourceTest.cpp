/*
 * Checks the sentence that a `Source` gives about the list in force, whether signed, expired or
 * built in. The one table of cases is run under an English, a German and a Japanese default
 * locale, so a description that took its month names or digit grouping from the default locale
 * would fail. Some dates are handed over in other zones, so one printed without conversion to UTC
 * would show the wrong day.
 */
#include "privatecloud/VeniceMeasurementAllowlist.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

namespace {

using Source = VeniceMeasurementAllowlist::Source;

// Sets this program's default locale for the life of the object.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    // A default-constructed QLocale is the default locale of that moment. Members are initialised
    // before the constructor body runs, so this holds the locale in force before `setDefault`
    // replaces it.
    QLocale m_previous;
};

TEST(AllowlistSourceTest, DescriptionsNameTheListInEnglishAndUTC)
{
    // 23:30 UTC on March 4 is already March 5 east of UTC and still March 4 west of it.
    const QDateTime lateOnMarch4(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc());
    const QDateTime sameInstantInTokyo = lateOnMarch4.toTimeZone(QTimeZone("Asia/Tokyo"));
    // Five hours earlier this is 19:15 on December 31, 2026, so day, month and year would all come
    // out wrong if New York time were printed.
    const QDateTime earlyOnJanuary1(QDate(2027, 1, 1), QTime(0, 15), QTimeZone::utc());
    const QDateTime sameInstantInNewYork = earlyOnJanuary1.toOffsetFromUtc(-5 * 3600);
    // If the local dates did not differ from the UTC dates, the cases below would pass without any
    // conversion.
    ASSERT_EQ(sameInstantInTokyo.date(), QDate(2026, 3, 5));
    ASSERT_EQ(sameInstantInNewYork.date(), QDate(2026, 12, 31));

    const struct {
        const char* name;
        Source source;
        QString expected;
    } cases[] = {
        {"a signed list", Source::signedList(7, lateOnMarch4),
         QStringLiteral("Version 7, signed by Zaravel, good until March 4, 2026")},
        {"a signed list whose date is given in Tokyo time", Source::signedList(7, sameInstantInTokyo),
         QStringLiteral("Version 7, signed by Zaravel, good until March 4, 2026")},
        {"a large version", Source::signedList(2147483647, earlyOnJanuary1),
         QStringLiteral("Version 2147483647, signed by Zaravel, good until January 1, 2027")},
        {"an expired list whose date is given in New York time", Source::expiredList(12, sameInstantInNewYork),
         QStringLiteral("Version 12 expired on January 1, 2027. Until a newer list arrives, this computer accepts only the "
                        "servers built into this version of Lumaret.")},
        {"the built-in list", Source::bundled(), QStringLiteral("Built into this version of Lumaret")},
    };
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Japanese, QLocale::Japan)}) {
        const DefaultLocale scoped(locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + locale.name().toStdString());
            EXPECT_EQ(c.source.description(), c.expected);
        }
    }
}

}  // namespace
