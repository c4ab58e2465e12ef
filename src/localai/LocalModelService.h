#pragma once

#include <QtCore/QObject>
#include <QtCore/QProcess>

#include <functional>
#include <memory>

class EgressSession;
class SettingsStore;

// The local model runtime: finding, setting up, starting and restarting it.
class LocalModelService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QProcess* serveProcess READ serveProcess NOTIFY serveProcessChanged)

public:
    // `session` carries the runtime's set-up traffic.
    LocalModelService(SettingsStore& settings, std::shared_ptr<EgressSession> session, QObject* parent = nullptr);
    ~LocalModelService() override;

    // Run when the runtime's image model has been installed.
    const std::function<void()>& onVisionSidecarInstalled() const { return m_onVisionSidecarInstalled; }
    void setOnVisionSidecarInstalled(std::function<void()> callback);

    // Starts the runtime again when the settings point at it and one was set up. This build sets
    // up no runtime, so there is nothing to restart. Never fails its caller.
    void restartIfConfigured();

    // The runtime child process the application started, or null.
    QProcess* serveProcess() const { return m_serveProcess.get(); }
    // Takes ownership of `process` (null: none); a previous process is released.
    void setServeProcess(std::unique_ptr<QProcess> process);

Q_SIGNALS:
    void serveProcessChanged(QProcess* process);

private:
    SettingsStore* m_settings;
    std::shared_ptr<EgressSession> m_session;
    std::function<void()> m_onVisionSidecarInstalled;
    std::unique_ptr<QProcess> m_serveProcess;
};
