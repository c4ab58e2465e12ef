#pragma once

#include "platform/calendar/CalendarStore.h"

#include <optional>
#include <vector>

// A calendar kept as one iCalendar (RFC 5545) file in the application's data folder. Its name is the
// file's calendar name (X-WR-CALNAME), "Calendar" when it has none. Events are added in place under a
// lock file and written atomically with mode 0600; a file that is not an iCalendar file is never
// overwritten.
class ICalendarFileStore final : public CalendarStore {
public:
    // The file is read whole; a larger one is neither read nor rewritten.
    static constexpr qint64 largestFileSize = 64 * 1024 * 1024;

    explicit ICalendarFileStore(QString filePath = defaultFilePath());

    // <data>/app.zaravel.Lumaret/calendar.ics
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }

    // Granted when the calendar's folder exists or can be made.
    bool requestWriteOnlyAccess() override;
    std::optional<CalendarInfo> defaultCalendarForNewEvents() override;
    void save(const CalendarEvent& event, const CalendarInfo& calendar) override;

    // The events of an iCalendar file, in file order; nothing when the file cannot be read, is larger
    // than largestFileSize or is not an iCalendar file. Times in UTC or local time; all-day dates
    // start at local midnight.
    static std::optional<std::vector<CalendarEvent>> readEvents(const QString& path);

private:
    QString m_filePath;
};
