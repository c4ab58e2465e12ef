#include "localai/LocalModelService.h"

#include "app/ProviderError.h"

bool LocalModelService::isServerUp(std::stop_token) { return false; }

void LocalModelService::waitForServer(int, std::stop_token) { throw ProviderError::networkTimeout(); }

bool LocalModelService::isListenerTrusted() const { return true; }

std::optional<QString> LocalModelService::findRuntime() const { return std::nullopt; }

void LocalModelService::startRuntime(const QString&, std::stop_token)
{
    throw ProviderError::networkUnavailable();
}

void LocalModelService::verifyRuntimeAtLaunch(const QString&, std::stop_token) {}

std::optional<QString> LocalModelService::runtimeStderrLine(const QByteArray&) { return std::nullopt; }

void LocalModelService::stopRuntime(std::chrono::milliseconds)
{
    if (m_serveProcess && m_serveProcess->state() != QProcess::NotRunning) {
        m_serveProcess->terminate();
        if (!m_serveProcess->waitForFinished(3000)) {
            m_serveProcess->kill();
            m_serveProcess->waitForFinished(1000);
        }
    }
    setServeProcess(nullptr);
}
