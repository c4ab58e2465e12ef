#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

class CalendarStore;
class Clock;
class ShortcutsCommand;
class ShortcutsRunner;

// Carries out the abilities that act outside the application: opens web and mail links in their
// default applications, adds events to the default calendar and runs the user's Shortcuts. It
// decides nothing about whether an action may run; it checks its input, does the action and returns
// a short sentence for the model, or throws DesktopActionError (CancelledError when stopped).
//
// The operations are called on a chat turn's worker and block until done; opening a link hops to the
// main thread by itself. The calendar is made on first use and kept.
class DesktopActionService : public QObject {
    Q_OBJECT

public:
    struct Backends {
        // Opens a link in the application the desktop assigns to it; false when none would. Called on
        // the main thread.
        std::function<bool(const QUrl&)> openURL;
        // Makes the calendar store on first use.
        std::function<std::unique_ptr<CalendarStore>()> makeEventStore;
        std::shared_ptr<ShortcutsCommand> shortcuts;
        // Where a Shortcut's input file is made; the user's runtime folder when empty.
        QString shortcutInputFolder;
        // The system clock when none is given.
        Clock* clock = nullptr;
        // Formats the start time of an added event.
        QLocale locale;
    };

    // An event as it will be added: the start in whole minutes and the length within the bounds
    // addCalendarEvent keeps. Made once, before the user is asked, so that the event added is the
    // one the approval card showed however long the answer took.
    struct PlannedEvent {
        QString title;  // trimmed
        QDateTime start;
        qint64 durationMinutes = 0;
        friend bool operator==(const PlannedEvent&, const PlannedEvent&) = default;
    };
    static constexpr qint64 shortestEventMinutes = 5;
    static constexpr qint64 longestEventMinutes = 1440;
    // The event that starts `minutesFromNow` after `now`, at the whole minute, and lasts
    // `durationMinutes` (the fraction dropped, then kept within the bounds). Minutes far beyond any
    // calendar are bounded rather than overflowing.
    static PlannedEvent planEvent(const QString& title, double minutesFromNow, double durationMinutes,
                                  const QDateTime& now);

    // The locale's medium date: its long form without the weekday, with the month abbreviated. The
    // approval card words an event's start the same way as the result of adding it.
    static QString mediumDateFormat(const QLocale& locale);
    // The locale's short time without seconds (some locales' short form, the C locale's among
    // them, carries them).
    static QString shortTimeFormat(const QLocale& locale);

    // The desktop's own link handling, the iCalendar file calendar and our `shortcuts` command.

    explicit DesktopActionService(QObject* parent = nullptr);
    explicit DesktopActionService(Backends backends, QObject* parent = nullptr);
    ~DesktopActionService() override;

    // Opens a https, http or mailto link.
    virtual QString open(const QString& url);
    // Adds an event of `durationMinutes` (kept within 5 minutes and one day) at `start`.
    virtual QString addCalendarEvent(const QString& title, const QDateTime& start, qint64 durationMinutes);
    // Whether events may be added; asks the calendar every time.
    bool requestCalendarAccess();

    QStringList listShortcuts(std::stop_token token);
    virtual QString runShortcut(const QString& name, const std::optional<QString>& input, std::stop_token token);
    // Whether the Shortcuts command is there to be started.
    bool hasShortcutsCommand() const;

    static const QStringList& allowedLinkSchemes();

private:
    CalendarStore* eventStore();

    Backends m_backends;
    Clock* m_clock;
    std::unique_ptr<ShortcutsRunner> m_shortcuts;
    std::mutex m_eventStoreMutex;
    std::unique_ptr<CalendarStore> m_eventStore;
};
