#include "system/CrashReportService.h"

#include "network/EgressSession.h"

CrashReportService::CrashReportService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent), m_settings(&settings), m_session(std::move(session))
{
}

CrashReportService::~CrashReportService() = default;

void CrashReportService::checkForCrashOnLaunch(const QDateTime& now)
{
    Q_UNUSED(now);
}
