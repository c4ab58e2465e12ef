#pragma once

#include "agent/DesktopActionService.h"
#include "platform/calendar/FakeCalendarStore.h"
#include "platform/shortcuts/FakeShortcutsCommand.h"
#include "support/Clock.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>

#include <atomic>
#include <memory>
#include <vector>

namespace DesktopTest {

// A desktop-action service over fakes: a recording link opener, a fake calendar made on first use,
// a fake Shortcuts command, a manual clock at 09:00 local time and the US English locale.
class DesktopActionFixture {
public:
    struct OpenedLink {
        QUrl url;
        bool onMainThread = false;
    };

    DesktopActionFixture();

    DesktopActionService& service() { return *m_service; }
    ManualClock& clock() { return m_clock; }
    FakeShortcutsCommand& shortcuts() { return *m_shortcuts; }
    const TestSupport::TemporaryFolder& inputFolder() const { return m_inputFolder; }

    // The calendar the service made, made now when it made none yet.
    FakeCalendarStore& calendar();
    int calendarsMade() const { return m_calendarsMade; }
    // Settings for the calendar the service will make.
    void setCalendarAccess(bool granted) { m_accessGranted = granted; }

    void setOpenerAnswer(bool opened) { m_openerAnswer = opened; }
    const std::vector<OpenedLink>& openedLinks() const { return m_opened; }

private:
    ManualClock m_clock;
    TestSupport::TemporaryFolder m_inputFolder;
    std::shared_ptr<FakeShortcutsCommand> m_shortcuts = std::make_shared<FakeShortcutsCommand>();
    FakeCalendarStore* m_calendar = nullptr;
    std::atomic<int> m_calendarsMade = 0;
    bool m_accessGranted = true;
    bool m_openerAnswer = true;
    std::vector<OpenedLink> m_opened;
    std::unique_ptr<DesktopActionService> m_service;
};

}  // namespace DesktopTest
