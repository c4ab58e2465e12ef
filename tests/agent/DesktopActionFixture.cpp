#include "DesktopActionFixture.h"

#include "support/MainThread.h"

namespace DesktopTest {

DesktopActionFixture::DesktopActionFixture()
    : m_clock(QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::LocalTime))
{
    DesktopActionService::Backends backends;
    backends.openURL = [this](const QUrl& url) {
        m_opened.push_back(OpenedLink{url, MainThread::isCurrent()});
        return m_openerAnswer;
    };
    backends.makeEventStore = [this]() -> std::unique_ptr<CalendarStore> {
        auto store = std::make_unique<FakeCalendarStore>();
        store->setAccessGranted(m_accessGranted);
        m_calendar = store.get();
        ++m_calendarsMade;
        return store;
    };
    backends.shortcuts = m_shortcuts;
    backends.shortcutInputFolder = m_inputFolder.path();
    backends.clock = &m_clock;
    backends.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    m_service = std::make_unique<DesktopActionService>(std::move(backends));
}

FakeCalendarStore& DesktopActionFixture::calendar()
{
    if (!m_calendar)
        m_service->requestCalendarAccess();
    return *m_calendar;
}

}  // namespace DesktopTest
