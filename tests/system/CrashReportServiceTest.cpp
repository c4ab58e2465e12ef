#include "system/CrashReportService.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const CrashReportService::PendingReport report{u"Lumaret-2026-12-12-101500.crash"_s,
                                               QDateTime(QDate(2026, 12, 12), QTime(10, 15), Qt::UTC),
                                               u"Thread 0 crashed in ~/src"_s};

}  // namespace

TEST(CrashReportServiceTest, DismissingOrSendingRecordsTheReportAsHandledAndSendsNothing)
{
    for (const bool send : {false, true}) {
        auto defaults = std::make_shared<InMemorySettingsRepository>();
        SettingsStore settings(defaults);
        CrashReportService service(settings, nullptr);
        service.setPending(report);
        QSignalSpy changes(&service, &CrashReportService::pendingChanged);
        if (send)
            service.sendPending();
        else
            service.dismissPending();
        EXPECT_FALSE(service.pending());
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(defaults->string(u"lastHandledCrashReportID"_s), report.id);
    }
}

TEST(CrashReportServiceTest, TurningReportingOffDropsThePendingReportAndTheOptInIsStored)
{
    auto defaults = std::make_shared<InMemorySettingsRepository>();
    SettingsStore settings(defaults);
    CrashReportService service(settings, nullptr);
    EXPECT_FALSE(service.isReportingEnabled());
    service.setReportingEnabled(true);
    EXPECT_TRUE(defaults->boolValue(u"crashReportingEnabled"_s, false));
    service.setPending(report);
    service.setReportingEnabled(false);
    EXPECT_FALSE(service.pending());
    EXPECT_FALSE(defaults->boolValue(u"crashReportingEnabled"_s, true));
    // Turning it off with nothing pending records nothing as handled.
    EXPECT_FALSE(defaults->string(u"lastHandledCrashReportID"_s));
}
