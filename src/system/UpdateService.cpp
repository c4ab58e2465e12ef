/*
 * Keeps the update preferences in the settings store and reports that updates are not configured.
 * The constructor fixes m_isConfigured to false whatever the source holds, which leads checkNow()
 * to its fixed sentence. Automatic checks and downloads are read from the store on each call,
 * while the beta choice is also held in m_betaUpdatesEnabled, so its setter has two copies to keep
 * in step. Setters announce changes through signals.
 */
#include "system/UpdateService.h"

#include "app/SettingsRepository.h"
#include "support/Log.h"

#include "UpdateBuildSettings.h"

#include <QtCore/QCoreApplication>

using namespace Qt::StringLiterals;

bool UpdateService::Source::isConfigured() const
{
    // The match is case-sensitive and covers the whole address, so "example" in a path also makes
    // the source count as not configured.
    return !feedUrl.isEmpty() && !signingPublicKey.isEmpty() && !feedUrl.contains(u"example"_s);
}

UpdateService::Source UpdateService::buildSource()
{
    return Source{QString::fromUtf16(UpdateBuildSettings::feedUrl),
                  QString::fromUtf16(UpdateBuildSettings::signingPublicKey)};
}

UpdateService::UpdateService(SettingsRepository& defaults, bool startingUpdater, QObject* parent)
    : UpdateService(defaults, startingUpdater, buildSource(), parent)
{
}

UpdateService::UpdateService(SettingsRepository& defaults, bool startingUpdater, Source source, QObject* parent)
    : QObject(parent),
      m_defaults(&defaults),
      m_source(std::move(source)),
      m_betaUpdatesEnabled(defaults.boolValue(QString::fromUtf16(betaUpdatesKey), false))
{
    // There is no updater back end in this build: even a configured source cannot be checked, so
    // the service counts as not configured and never contacts anything.
    m_isConfigured = false;
    // The source is consulted only for this notice; its result does not reach m_isConfigured.
    if (m_source.isConfigured())
        Log::app().notice(u"An update feed is configured, but this build has no updater to use it");
    if (startingUpdater)
        Log::app().info(u"Updater started (configured: %1, beta: %2)", m_isConfigured ? 1 : 0,
                        m_betaUpdatesEnabled ? 1 : 0);
    else
        Log::app().info(u"Updater not started (configured: %1, beta: %2)", m_isConfigured ? 1 : 0,
                        m_betaUpdatesEnabled ? 1 : 0);
}

QString UpdateService::versionDescription()
{
    // The version is "1.2.0" or "1.2.0+45" with the build after the plus sign.
    const QString version = QCoreApplication::applicationVersion();
    // For "1.2.0+45" the plus is at 5: left(5) gives "1.2.0", mid(6) gives "45", and the result is
    // "1.2.0 (45)".
    const qsizetype plus = version.lastIndexOf(u'+');
    const QString shortVersion = plus < 0 ? version : version.left(plus);
    const QString build = plus < 0 ? QString() : version.mid(plus + 1);
    return (shortVersion.isEmpty() ? u"?"_s : shortVersion) + u" ("_s + (build.isEmpty() ? u"?"_s : build) + u")"_s;
}

bool UpdateService::automaticChecks() const
{
    return m_defaults->boolValue(QString::fromUtf16(automaticChecksKey), true);
}

void UpdateService::setAutomaticChecks(bool enabled)
{
    // The old value has to be read before the write, or `changed` would always be false. The write
    // and the log line happen even when nothing changes; only the signal depends on it.
    const bool changed = enabled != automaticChecks();
    m_defaults->setBool(enabled, QString::fromUtf16(automaticChecksKey));
    Log::app().info(u"Automatic update checks set to %1", enabled ? 1 : 0);
    if (changed)
        Q_EMIT automaticChecksChanged(enabled);
}

bool UpdateService::automaticDownloads() const
{
    return m_defaults->boolValue(QString::fromUtf16(automaticDownloadsKey), true);
}

void UpdateService::setAutomaticDownloads(bool enabled)
{
    // An unset preference reads as true, so turning downloads on for the first time stores nothing
    // and emits nothing.
    if (enabled == automaticDownloads())
        return;
    m_defaults->setBool(enabled, QString::fromUtf16(automaticDownloadsKey));
    Q_EMIT automaticDownloadsChanged(enabled);
}

void UpdateService::setBetaUpdatesEnabled(bool enabled)
{
    // The member and the stored value are compared separately because the store may have been
    // changed elsewhere. If only the member differs, the signal is emitted without a write; if
    // only the store differs, it is written without a signal.
    if (enabled != m_betaUpdatesEnabled) {
        m_betaUpdatesEnabled = enabled;
        Q_EMIT betaUpdatesEnabledChanged(enabled);
    }
    if (enabled != m_defaults->boolValue(QString::fromUtf16(betaUpdatesKey), false)) {
        m_defaults->setBool(enabled, QString::fromUtf16(betaUpdatesKey));
        Log::app().info(u"Beta updates set to %1", enabled ? 1 : 0);
    }
}

QSet<QString> UpdateService::allowedChannels() const
{
    // Reads the store, not m_betaUpdatesEnabled, so a change made directly in the settings counts
    // at once.
    if (m_defaults->boolValue(QString::fromUtf16(betaUpdatesKey), false))
        return {QString::fromUtf16(betaChannel)};
    return {};
}

void UpdateService::checkNow()
{
    if (isConfigured())
        return;
    const QString sentence = u"Updates aren't configured in this build."_s;
    // An empty optional never equals a string, so the first call stores the sentence and emits the
    // signal; repeated calls stay silent.
    if (m_lastCheckDescription == sentence)
        return;
    m_lastCheckDescription = sentence;
    Q_EMIT lastCheckDescriptionChanged();
}
