/*
 * Stands in for a calendar that grants access, offers "Home" as its default and accepts saves
 * until a setter changes one of these; a test runs code against the CalendarStore overrides, then
 * checks the request count and the saved events.
 */
#pragma once

#include "platform/calendar/CalendarStore.h"

#include <mutex>
#include <vector>

// A calendar store for tests: answers with set values and keeps the saved events.
class FakeCalendarStore final : public CalendarStore {
public:
    struct SavedEvent {
        CalendarEvent event;
        CalendarInfo calendar;
    };

    bool requestWriteOnlyAccess() override;
    std::optional<CalendarInfo> defaultCalendarForNewEvents() override { return m_defaultCalendar; }
    void save(const CalendarEvent& event, const CalendarInfo& calendar) override;

    void setAccessGranted(bool granted) { m_accessGranted = granted; }
    void setDefaultCalendar(std::optional<CalendarInfo> calendar) { m_defaultCalendar = std::move(calendar); }
    // Every save throws SaveError with `description`.
    void setSaveFailure(std::optional<QString> description) { m_saveFailure = std::move(description); }

    int accessRequestCount() const;
    // Returns a copy, so later saves don't change a list the caller holds.
    std::vector<SavedEvent> savedEvents() const;

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    bool m_accessGranted = true;
    std::optional<CalendarInfo> m_defaultCalendar = CalendarInfo{QStringLiteral("fake"), QStringLiteral("Home")};
    // While this is empty, saves succeed.
    std::optional<QString> m_saveFailure;
    int m_accessRequests = 0;
    std::vector<SavedEvent> m_saved;
};
