#include "system/UpdateService.h"

#include "app/SettingsRepository.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(UpdateServiceTest, ThePreferencesAreKeptInTheDefaultsAndReadBackByANewService)
{
    InMemorySettingsRepository defaults;
    {
        UpdateService updates(defaults, false);
        EXPECT_TRUE(updates.automaticChecks());
        EXPECT_TRUE(updates.automaticDownloads());
        EXPECT_FALSE(updates.betaUpdatesEnabled());
        QSignalSpy beta(&updates, &UpdateService::betaUpdatesEnabledChanged);
        updates.setAutomaticChecks(false);
        updates.setAutomaticDownloads(false);
        updates.setBetaUpdatesEnabled(true);
        updates.setBetaUpdatesEnabled(true);
        EXPECT_EQ(beta.count(), 1);
    }
    EXPECT_TRUE(defaults.boolValue(u"ZaravelReceiveBetaUpdates"_s, false));
    UpdateService again(defaults, false);
    EXPECT_FALSE(again.automaticChecks());
    EXPECT_FALSE(again.automaticDownloads());
    EXPECT_TRUE(again.betaUpdatesEnabled());
}

TEST(UpdateServiceTest, ACheckInABuildWithoutUpdateConfigurationOnlySaysSo)
{
    InMemorySettingsRepository defaults;
    UpdateService updates(defaults, false);
    EXPECT_FALSE(updates.canCheckForUpdates());
    EXPECT_FALSE(updates.lastCheckDescription());
    QSignalSpy description(&updates, &UpdateService::lastCheckDescriptionChanged);
    updates.checkForUpdates();
    updates.checkForUpdates();
    EXPECT_EQ(updates.lastCheckDescription(), u"Updates aren't configured in this build."_s);
    EXPECT_EQ(description.count(), 1);
    EXPECT_FALSE(updates.lastCheckDate());
}
