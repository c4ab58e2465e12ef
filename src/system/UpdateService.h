#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

class SettingsRepository;

// Software updates. The build names no update feed and no update-signing key, so the service is
// not configured and never checks; the updater's preferences (automatic checks, installing in the
// background, the beta channel) are still kept, so they hold once a build is configured.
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

    UpdateService(SettingsRepository& defaults, bool startingUpdater, QObject* parent = nullptr);

    bool isConfigured() const { return false; }

    // The application's version and build: "1.2.0 (45)", "?" for a part that is unknown.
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
    void checkForUpdates();

Q_SIGNALS:
    void automaticChecksChanged(bool enabled);
    void automaticDownloadsChanged(bool enabled);
    void betaUpdatesEnabledChanged(bool enabled);
    void lastCheckDescriptionChanged();

private:
    SettingsRepository* m_defaults;
    bool m_betaUpdatesEnabled;
    std::optional<QString> m_lastCheckDescription;
};
