/*
 * Carries out desktop actions for the assistant: opens links, adds calendar events, and lists or
 * runs shortcuts through a ShortcutsRunner. Links and events are checked before a backend is
 * touched; a refused or failed step is thrown as a DesktopActionError, and success returns a
 * sentence for the user. The system parts come in as Backends, so the same checks run over
 * whichever ones the constructor is given. The calendar store is made on first need and then
 * shared by later calls, with a mutex around its creation.
 */
#include "agent/DesktopActionService.h"

#include "agent/DesktopActionError.h"
#include "agent/ShortcutsRunner.h"
#include "network/UrlHost.h"
#include "platform/calendar/ICalendarFileStore.h"
#include "platform/shortcuts/ShortcutsProcessCommand.h"
#include "support/Clock.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QDesktopServices>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Used as the limit on how far back an event may start.
constexpr qint64 oneDayInMilliseconds = 86'400'000;

}  // namespace

// Derives a medium format from the locale's long one by dropping the full weekday and shortening
// the month: "dddd, MMMM d, yyyy" becomes "MMM d, yyyy". The pattern needs four d's in a row, so
// the day of the month stays.
QString DesktopActionService::mediumDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(u"d{4}[,.]?\\s*"_s);
    format.remove(weekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

QString DesktopActionService::shortTimeFormat(const QLocale& locale)
{
    // The seconds go with the separator before them ("HH:mm:ss" -> "HH:mm", "h.mm.ss ap" ->
    // "h.mm ap"); quoted literal text is kept as it is.
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u's') {
            kept.append(c);
            continue;
        }
        // Takes the whole run of s as one field, so "ss" removes one separator and not two.
        while (i + 1 < format.size() && format.at(i + 1) == u's')
            ++i;
        // A fraction such as ".zzz" belongs to the seconds and goes with them.
        if (i + 2 < format.size() && format.at(i + 1) == u'.' && format.at(i + 2) == u'z') {
            ++i;
            while (i + 1 < format.size() && format.at(i + 1) == u'z')
                ++i;
        }
        // At the seconds of "HH:mm:ss" the kept text is "HH:mm:", which loses its last colon. A
        // letter, a space or a closing quote is not a separator and stays; removing a quote would
        // leave the literal text open.
        if (!kept.isEmpty() && !kept.back().isLetter() && !kept.back().isSpace() && kept.back() != u'\'')
            kept.chop(1);
    }
    return kept.trimmed();
}

// Turns relative minutes into a start time and a length. At 10:00:30, 30 minutes ahead gives
// 10:30:30, cut to 10:30:00. An offset that is not finite counts as 0, and a length of 45.9 is cut
// to 45 before the limits apply.
DesktopActionService::PlannedEvent DesktopActionService::planEvent(const QString& title, double minutesFromNow,
                                                                   double durationMinutes, const QDateTime& now)
{
    constexpr qint64 minute = 60'000;
    // Whole milliseconds kept inside the 64-bit range, then down to the minute the start falls in.
    const double offset = std::isfinite(minutesFromNow) ? std::clamp(minutesFromNow * minute, -9.0e18, 9.0e18) : 0.0;
    QDateTime start = now.addMSecs(static_cast<qint64>(offset));
    // The remainder is negative for times before 1970, so a minute is added and the remainder
    // taken again: -1 ms gives 59999, which still moves the start back to the beginning of its
    // minute.
    const qint64 intoMinute = ((start.toMSecsSinceEpoch() % minute) + minute) % minute;
    start = start.addMSecs(-intoMinute);
    const double length = std::isfinite(durationMinutes) ? std::trunc(durationMinutes) : 0.0;
    // The clamp comes before the cast, since converting a double beyond the 64-bit range is
    // undefined.
    const qint64 minutes = static_cast<qint64>(
        std::clamp(length, double(shortestEventMinutes), double(longestEventMinutes)));
    return PlannedEvent{title.trimmed(), start, minutes};
}

DesktopActionService::DesktopActionService(QObject* parent)
    : DesktopActionService(
          Backends{[](const QUrl& url) { return QDesktopServices::openUrl(url); },
                   []() -> std::unique_ptr<CalendarStore> { return std::make_unique<ICalendarFileStore>(); },
                   std::make_shared<ShortcutsProcessCommand>(), QString(), nullptr, QLocale()},
          parent)
{
}

// The clock and the runner are built from m_backends, not from the moved-from parameter, so
// m_backends must be declared before them in the class. A null clock means the system clock.
DesktopActionService::DesktopActionService(Backends backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
    , m_clock(m_backends.clock ? m_backends.clock : &Clock::system())
    , m_shortcuts(std::make_unique<ShortcutsRunner>(m_backends.shortcuts, m_backends.shortcutInputFolder))
{
}

DesktopActionService::~DesktopActionService() = default;

const QStringList& DesktopActionService::allowedLinkSchemes()
{
    static const QStringList schemes{u"https"_s, u"http"_s, u"mailto"_s};
    return schemes;
}

QString DesktopActionService::open(const QString& url)
{
    const QString trimmed = url.trimmed();
    const QUrl link(trimmed, QUrl::StrictMode);
    // Text without a scheme, such as a bare host name, ends here as an invalid address and not as
    // a disallowed scheme.
    if (trimmed.isEmpty() || !link.isValid() || link.scheme().isEmpty())
        throw DesktopActionError::invalidURL();
    const QString scheme = link.scheme().toLower();
    if (!allowedLinkSchemes().contains(scheme))
        throw DesktopActionError::disallowedScheme(scheme);
    const bool isMail = scheme == u"mailto"_s;
    // A mailto link has no host, so only web links must have one.
    if (!isMail && link.host().isEmpty())
        throw DesktopActionError::invalidURL();
    // A web link that carries a user name or password is never opened: what the user reads as the
    // host would not be where it leads.
    if (!isMail && !link.userInfo().isEmpty())
        throw DesktopActionError::invalidURL();

    const auto openURL = m_backends.openURL;
    // The lambda holds copies and not this object. A default stop token can never be stopped, and
    // an empty openURL counts as a failed open.
    const bool opened = MainThread::call([openURL, link] { return openURL && openURL(link); }, std::stop_token());
    if (!opened)
        throw DesktopActionError::openFailed();
    Log::app().info(u"Opened a link on the user's behalf"_s);
    // A web link is reported by its host alone; a mailto link, having none, is shown whole.
    const QString place = link.host().isEmpty() ? trimmed : UrlHost::asWritten(trimmed, link.host());
    return u"Opened "_s + place + u" in the default browser."_s;
}

CalendarStore* DesktopActionService::eventStore()
{
    // The lock covers making the store, so two threads cannot each make one; calls on the store
    // run outside it. If the factory returns null, the next call tries again.
    const std::lock_guard lock(m_eventStoreMutex);
    if (!m_eventStore && m_backends.makeEventStore)
        m_eventStore = m_backends.makeEventStore();
    return m_eventStore.get();
}

bool DesktopActionService::requestCalendarAccess()
{
    CalendarStore* store = eventStore();
    try {
        return store && store->requestWriteOnlyAccess();
    } catch (...) {
        return false;  // a failed request counts as no access
    }
}

QString DesktopActionService::addCalendarEvent(const QString& title, const QDateTime& start, qint64 durationMinutes)
{
    const QString trimmedTitle = title.trimmed();
    if (trimmedTitle.isEmpty() || !start.isValid())
        throw DesktopActionError::calendarEventInvalid();
    const QDateTime now = m_clock->now();
    // A start exactly 24 hours ago is refused, while one 23 hours and 59 minutes ago is still
    // accepted.
    if (start.msecsTo(now) >= oneDayInMilliseconds)
        throw DesktopActionError::calendarEventInPast();
    const qint64 minutes = std::clamp(durationMinutes, shortestEventMinutes, longestEventMinutes);

    // Access is asked for only after the event has passed its checks, so an invalid one never
    // reaches the store.
    if (!requestCalendarAccess())
        throw DesktopActionError::calendarAccessDenied();
    CalendarStore& store = *eventStore();  // there when access was granted
    const std::optional<CalendarInfo> calendar = store.defaultCalendarForNewEvents();
    if (!calendar)
        throw DesktopActionError::calendarUnavailable();
    // Only SaveError is translated; the description goes to the log, and the user gets the general
    // sentence.
    try {
        store.save(CalendarEvent{trimmedTitle, start, start.addSecs(minutes * 60)}, *calendar);
    } catch (const CalendarStore::SaveError& error) {
        Log::app().error(u"Calendar save failed: %1"_s, error.description());
        throw DesktopActionError::calendarSaveFailed();
    }
    Log::app().info(u"Created a calendar event on the user's behalf"_s);

    const QLocale& locale = m_backends.locale;
    const QDateTime localStart = start.toLocalTime();
    QString when = locale.toString(localStart.time(), shortTimeFormat(locale));
    // The date is added only when the event falls on another local day than now: "14:30" today,
    // but "10 Mar 2025 14:30" for another day in a locale with those formats.
    if (localStart.date() != now.toLocalTime().date())
        when = locale.toString(localStart.date(), mediumDateFormat(locale)) + u' ' + when;
    return u"Added “"_s + trimmedTitle + u"” to "_s + calendar->title + u" at "_s + when + u"."_s;
}

QStringList DesktopActionService::listShortcuts(std::stop_token token)
{
    return m_shortcuts->listShortcuts(std::move(token));
}

QString DesktopActionService::runShortcut(const QString& name, const std::optional<QString>& input,
                                          std::stop_token token)
{
    // The input stays optional, so the runner can tell no input from an empty one.
    return m_shortcuts->runShortcut(name, input, std::move(token));
}

bool DesktopActionService::hasShortcutsCommand() const { return m_shortcuts->hasCommand(); }
