#include "system/CrashReportService.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "network/EgressSession.h"
#include "support/Log.h"

using namespace Qt::StringLiterals;

namespace {

const QString reportingEnabledKey = u"crashReportingEnabled"_s;
const QString lastHandledKey = u"lastHandledCrashReportID"_s;

}  // namespace

CrashReportService::CrashReportService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent), m_settings(&settings), m_session(std::move(session))
{
}

CrashReportService::~CrashReportService() = default;

void CrashReportService::checkForCrashOnLaunch(const QDateTime& now)
{
    Q_UNUSED(now);
}

bool CrashReportService::isReportingEnabled() const
{
    return m_settings->repository().boolValue(reportingEnabledKey, false);
}

void CrashReportService::setReportingEnabled(bool enabled)
{
    m_settings->repository().setBool(enabled, reportingEnabledKey);
    if (!enabled)
        setPending(std::nullopt);
    Log::app().info(u"Crash reporting opt-in set to %1", enabled ? 1 : 0);
}

void CrashReportService::setPending(std::optional<PendingReport> report)
{
    if (m_pending == report)
        return;
    m_pending = std::move(report);
    Q_EMIT pendingChanged();
}

void CrashReportService::dismissPending()
{
    if (m_pending)
        m_settings->repository().setString(m_pending->id, lastHandledKey);
    setPending(std::nullopt);
}

void CrashReportService::sendPending()
{
    if (!m_pending)
        return;
    dismissPending();
    Log::app().info(u"Crash report acknowledged; no endpoint configured, nothing sent");
}
