/*
 * Counts access requests and records saves in memory under one mutex, so a test can read both back
 * while another thread calls the store.
 */
#include "platform/calendar/FakeCalendarStore.h"

bool FakeCalendarStore::requestWriteOnlyAccess()
{
    const std::lock_guard lock(m_mutex);
    ++m_accessRequests;
    return m_accessGranted;
}

void FakeCalendarStore::save(const CalendarEvent& event, const CalendarInfo& calendar)
{
    const std::lock_guard lock(m_mutex);
    // Throwing before the append keeps a failed save out of savedEvents().
    if (m_saveFailure)
        throw SaveError(*m_saveFailure);
    m_saved.push_back(SavedEvent{event, calendar});
}

int FakeCalendarStore::accessRequestCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_accessRequests;
}

std::vector<FakeCalendarStore::SavedEvent> FakeCalendarStore::savedEvents() const
{
    const std::lock_guard lock(m_mutex);
    return m_saved;
}
