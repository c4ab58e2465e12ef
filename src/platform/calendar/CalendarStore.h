#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

// One event to add to a calendar.
struct CalendarEvent {
    QString title;
    QDateTime start;
    QDateTime end;
};

// A calendar that events can be added to.
struct CalendarInfo {
    QString identifier;
    QString title;
};

// The user's calendars, write-only: events are added, never read. The application uses
// ICalendarFileStore; tests use FakeCalendarStore. Calls block; they may be made on any thread.
class CalendarStore {
public:
    // The store refused to save an event.
    class SaveError : public std::runtime_error {
    public:
        explicit SaveError(const QString& description)
            : std::runtime_error(description.toStdString()), m_description(description)
        {
        }
        const QString& description() const { return m_description; }

    private:
        QString m_description;
    };

    virtual ~CalendarStore() = default;

    // Asks for the right to add events; false when it is not granted or the request failed.
    virtual bool requestWriteOnlyAccess() = 0;
    // The calendar new events go to; nothing when there is none.
    virtual std::optional<CalendarInfo> defaultCalendarForNewEvents() = 0;
    // Saves one event in `calendar` at once. Throws SaveError; a refused save changes nothing.
    virtual void save(const CalendarEvent& event, const CalendarInfo& calendar) = 0;

protected:
    CalendarStore() = default;
    CalendarStore(const CalendarStore&) = default;
    CalendarStore& operator=(const CalendarStore&) = default;
};
