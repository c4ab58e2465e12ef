#include "system/NotificationService.h"

using namespace Qt::StringLiterals;

QString NotificationService::approvalNeededIdentifier() { return u"approval-needed"_s; }

NotificationService::NotificationService(QObject* parent) : QObject(parent) {}

void NotificationService::refreshStatus() { setStatus(AuthorizationStatus::authorized); }

void NotificationService::setStatus(AuthorizationStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

bool NotificationService::ensureAuthorization()
{
    refreshStatus();
    return m_status == AuthorizationStatus::authorized || m_status == AuthorizationStatus::provisional;
}

void NotificationService::openSystemSettings() {}

void NotificationService::setApprovalNoticeGeneration(qint64 generation)
{
    if (m_approvalNoticeGeneration == generation)
        return;
    m_approvalNoticeGeneration = generation;
    Q_EMIT approvalNoticeGenerationChanged(generation);
}

void NotificationService::notifyApprovalNeeded(const QString& verb)
{
    Q_UNUSED(verb);
    setApprovalNoticeGeneration(m_approvalNoticeGeneration + 1);
}

void NotificationService::removeAllPendingRequests() {}

void NotificationService::removeAllDeliveredNotifications() {}

void NotificationService::removeDeliveredNotifications(const QStringList& identifiers)
{
    Q_UNUSED(identifiers);
}
