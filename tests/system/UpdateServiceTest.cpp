/*
 * Checks the update service where no updater is at work: which preferences it keeps, how it words
 * the version and the result of a check, and when a source counts as configured. Settings live in
 * an in-memory repository that the test owns and lends to the service, so values can outlast one
 * service or change without its knowledge. Several tests count signals, because the service must
 * stay quiet when a value is set again unchanged.
 */
#include "system/UpdateService.h"

#include "app/SettingsRepository.h"
#include "network/NetworkLedger.h"

#include <QtCore/QCoreApplication>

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
        // Sets the value it already has; the count of 1 below shows that the repeat sends no
        // signal.
        updates.setBetaUpdatesEnabled(true);
        EXPECT_EQ(beta.count(), 1);
    }
    // Reads the key straight from the repository with false as the fallback, so true can only come
    // from a stored value.
    EXPECT_TRUE(defaults.boolValue(u"ZaravelReceiveBetaUpdates"_s, false));
    UpdateService again(defaults, false);
    EXPECT_FALSE(again.automaticChecks());
    EXPECT_FALSE(again.automaticDownloads());
    EXPECT_TRUE(again.betaUpdatesEnabled());
}

TEST(UpdateServiceTest, TheVersionTextShowsTheVersionAndTheBuildWithAQuestionMarkForWhatIsMissing)
{
    // The application version is global to the process, so it is kept here and put back at the end
    // for the tests that run after this one.
    const QString kept = QCoreApplication::applicationVersion();
    // The plus sign parts version and build: `1.2.0+45` gives "1.2.0 (45)". An empty side becomes
    // a question mark, whether the sign is there, as in `0.1.0+`, or not.
    const std::pair<QString, QString> cases[] = {
        {u"1.2.0+45"_s, u"1.2.0 (45)"_s}, {u"0.1.0"_s, u"0.1.0 (?)"_s}, {u"0.1.0+"_s, u"0.1.0 (?)"_s},
        {u"+7"_s, u"? (7)"_s},            {QString(), u"? (?)"_s},
    };
    for (const auto& [version, expected] : cases) {
        QCoreApplication::setApplicationVersion(version);
        EXPECT_EQ(UpdateService::versionDescription(), expected) << version.toStdString();
    }
    QCoreApplication::setApplicationVersion(kept);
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
    // Two checks give the same text, so the change is told once. No check took place, which is why
    // the date below stays unset.
    EXPECT_EQ(description.count(), 1);
    EXPECT_FALSE(updates.lastCheckDate());
}

TEST(UpdateServiceTest, ASourceIsConfiguredOnlyWithAFeedAndAKeyAndNoPlaceholder)
{
    struct Case {
        const char* name;
        UpdateService::Source source;
        bool configured;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"no key", {u"https://updates.zaravel.app/appcast.xml"_s, QString()}, false},
        {"no feed", {QString(), u"cGs="_s}, false},
        {"placeholder feed", {u"https://updates.example.com/appcast.xml"_s, u"cGs="_s}, false},
        {"both", {u"https://updates.zaravel.app/appcast.xml"_s, u"cGs="_s}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.source.isConfigured(), c.configured);
    }
    // This build is configured with empty values.
    EXPECT_FALSE(UpdateService::buildSource().isConfigured());
}

TEST(UpdateServiceTest, AServiceWithoutAnUpdaterContactsNothingWhateverTheUserDoes)
{
    // The ledger is shared by the whole process and may already hold entries, so the test compares
    // its revision before and after and expects no fixed number.
    const quint64 revision = NetworkLedger::shared().revision();
    InMemorySettingsRepository defaults;
    for (const UpdateService::Source& source :
         {UpdateService::buildSource(), UpdateService::Source{u"https://updates.zaravel.app/appcast.xml"_s, u"cGs="_s}}) {
        UpdateService updates(defaults, true, source);
        EXPECT_FALSE(updates.isConfigured()) << "there is no updater to use the source";
        updates.setAutomaticChecks(true);
        updates.setBetaUpdatesEnabled(true);
        updates.checkNow();
        EXPECT_EQ(updates.lastCheckDescription(), u"Updates aren't configured in this build."_s);
    }
    // Runs work that the calls may have queued, so that a request made a little later would also
    // show in the ledger.
    QCoreApplication::processEvents();
    EXPECT_EQ(NetworkLedger::shared().revision(), revision) << "no request was made or refused";
}

TEST(UpdateServiceTest, TheAllowedChannelsFollowTheStoredOptInNotTheShownOne)
{
    InMemorySettingsRepository defaults;
    UpdateService updates(defaults, true);
    EXPECT_EQ(updates.allowedChannels(), QSet<QString>());
    updates.setBetaUpdatesEnabled(true);
    EXPECT_EQ(updates.allowedChannels(), QSet<QString>{u"beta"_s});
    // Cleared behind the service's back: the shown opt-in stays, the answer follows the defaults.
    defaults.remove(u"ZaravelReceiveBetaUpdates"_s);
    // The service keeps showing its remembered value, while `allowedChannels()` reads the
    // repository at each call. With the key gone the beta channel is no longer allowed.
    EXPECT_TRUE(updates.betaUpdatesEnabled());
    EXPECT_EQ(updates.allowedChannels(), QSet<QString>());
}
