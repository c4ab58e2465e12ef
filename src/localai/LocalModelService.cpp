#include "localai/LocalModelService.h"

#include "network/EgressSession.h"

LocalModelService::LocalModelService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent)
    : QObject(parent), m_settings(&settings), m_session(std::move(session))
{
}

LocalModelService::~LocalModelService() = default;

void LocalModelService::setOnVisionSidecarInstalled(std::function<void()> callback)
{
    m_onVisionSidecarInstalled = std::move(callback);
}

void LocalModelService::restartIfConfigured() {}

void LocalModelService::setServeProcess(std::unique_ptr<QProcess> process)
{
    if (process.get() == m_serveProcess.get())
        return;
    m_serveProcess = std::move(process);
    Q_EMIT serveProcessChanged(m_serveProcess.get());
}
