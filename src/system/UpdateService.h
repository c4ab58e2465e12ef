#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

class SettingsRepository;

// Software updates. The update feed and the key that verifies update signatures are build settings;
// a build without both (or with a feed address that contains "example") is not configured: an
// immediate check only says so and nothing is contacted. This build has no updater back end, so
// the service never contacts anything; the updater's preferences (automatic checks, installing in
// the background, the beta channel) are still kept, so they hold once a build has an updater.
class UpdateService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    Q_PROPERTY(bool automaticChecks READ automaticChecks NOTIFY automaticChecksChanged)
    Q_PROPERTY(bool automaticDownloads READ automaticDownloads NOTIFY automaticDownloadsChanged)
    Q_PROPERTY(bool betaUpdatesEnabled READ betaUpdatesEnabled NOTIFY betaUpdatesEnabledChanged)

public:
    // Where the updater's preferences are kept in the user defaults.
    static constexpr char16_t automaticChecksKey[] = u"updaterAutomaticallyChecks";
    static constexpr char16_t automaticDownloadsKey[] = u"updaterAutomaticallyDownloads";
    static constexpr char16_t betaUpdatesKey[] = u"ZaravelReceiveBetaUpdates";

    // The beta channel's name.
    static constexpr char16_t betaChannel[] = u"beta";

    // Where updates come from.
    struct Source {
        QString feedUrl;
        QString signingPublicKey;
        // True when both are given and the feed is not a placeholder ("example" in it).
        bool isConfigured() const;
    };
    // The source this build was configured with.
    static Source buildSource();

    UpdateService(SettingsRepository& defaults, bool startingUpdater, QObject* parent = nullptr);
    UpdateService(SettingsRepository& defaults, bool startingUpdater, Source source, QObject* parent = nullptr);

    // Whether this build can update itself: a configured source and an updater to use it.
    bool isConfigured() const { return m_isConfigured; }

    // The application's version and build: "1.2.0 (45)"; the version alone ("1.2.0") when the build
    // number is unknown, "?" for an unknown version.
    static QString versionDescription();

    // Whether the updater looks for updates by itself (on unless the user turned it off).
    bool automaticChecks() const;
    void setAutomaticChecks(bool enabled);
    // Whether updates are downloaded and installed in the background (on unless turned off).
    bool automaticDownloads() const;
    void setAutomaticDownloads(bool enabled);
    // The beta channel opt-in (off unless turned on).
    bool betaUpdatesEnabled() const { return m_betaUpdatesEnabled; }
    void setBetaUpdatesEnabled(bool enabled);

    // Whether a user-initiated check can start now: never in a build without update configuration.
    bool canCheckForUpdates() const { return isConfigured(); }
    // When the updater last checked; never in this build.
    std::optional<QDateTime> lastCheckDate() const { return std::nullopt; }
    // A sentence about the last check asked for, when there is one to tell.
    const std::optional<QString>& lastCheckDescription() const { return m_lastCheckDescription; }
    // A check the user asked for. In a build without update configuration it only says so.
    void checkNow();
    void checkForUpdates() { checkNow(); }

    // The channels besides the default one that may be offered, read from the defaults at the
    // moment of the call: {"beta"} with the opt-in on, none otherwise.
    QSet<QString> allowedChannels() const;

Q_SIGNALS:
    void automaticChecksChanged(bool enabled);
    void automaticDownloadsChanged(bool enabled);
    void betaUpdatesEnabledChanged(bool enabled);
    void lastCheckDescriptionChanged();

private:
    SettingsRepository* m_defaults;
    Source m_source;
    bool m_isConfigured = false;
    bool m_betaUpdatesEnabled;
    std::optional<QString> m_lastCheckDescription;
};
