#include "system/BugReportService.h"

#include "network/EgressSession.h"

BugReportService::BugReportService(std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session))
{
}

BugReportService::~BugReportService() = default;
