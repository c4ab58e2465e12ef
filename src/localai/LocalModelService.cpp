#include "localai/LocalModelService.h"

#include "localai/RuntimeListener.h"
#include "localai/RuntimeLog.h"
#include "network/EgressSession.h"
#include "support/Clock.h"
#include "support/Constants.h"
#include "support/Log.h"
#include "support/MainThread.h"
#include "system/BreadcrumbFile.h"
#include "system/SetupBreadcrumbs.h"

#include "LocalAIBuildSettings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QStorageInfo>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

LocalModelService::Environment LocalModelService::Environment::system()
{
    Environment environment;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    environment.physicalMemory = pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
    // Only the other platform's processors count as its "Apple silicon"; on this one the test is
    // false, with the recommendations and the image-model offer that follow from it.
    environment.appleSilicon = false;
    environment.runtimeBaseUrl = QUrl(u"http://localhost:11434"_s);
    environment.runtimeListenAddress = u"127.0.0.1:11434"_s;
    environment.runtimePlaces = {u"/usr/local/bin/ollama"_s, u"/usr/bin/ollama"_s};
    // A runtime installed for this user alone (~/.local/bin, a version manager's folder) is found
    // where the user's shell finds it.
    environment.searchPath = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    environment.dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    environment.homeFolder = QDir::homePath();
    environment.freeSpace = [] () -> std::optional<qint64> {
        const QStorageInfo volume(QDir::homePath());
        if (!volume.isValid() || !volume.isReady() || volume.bytesAvailable() <= 0)
            return std::nullopt;
        return volume.bytesAvailable();
    };
    environment.listenerOwner = [] { return RuntimeListener::owner(11434); };
    environment.currentUser = uint(getuid());
    const QStringList arguments = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    environment.simulateFreshSetup = arguments.contains(u"--simulate-fresh-setup"_s);
    // A unit test never probes whatever runtime this computer runs.
    environment.refreshAtStart = !Constants::isRunningUnitTests();
    environment.release.version = QString::fromUtf16(LocalAIBuildSettings::runtimeVersion);
    environment.release.archiveUrl = QUrl(QString::fromUtf16(LocalAIBuildSettings::runtimeArchiveUrl));
    environment.release.archiveSha256 = QString::fromUtf16(LocalAIBuildSettings::runtimeArchiveSha256).toLower();
    environment.release.executableSha256 =
        QString::fromUtf16(LocalAIBuildSettings::runtimeExecutableSha256).toLower();
    environment.release.executableMember = QString::fromUtf16(LocalAIBuildSettings::runtimeExecutableMember);
    environment.release.maximumArchiveBytes = LocalAIBuildSettings::runtimeArchiveMaximumBytes;
    environment.breadcrumb = [](const QString& line) { writeSetupBreadcrumb(line); };
    environment.setupLogPath = SetupBreadcrumbs::logFilePath();
    environment.runtimeLogPath = BreadcrumbFile::logPath(QString(), u"local-ai-runtime.log"_s);
    return environment;
}

LocalModelService::LocalModelService(SettingsStore& settings, std::shared_ptr<EgressSession> session,
                                     Environment environment, QObject* parent)
    : QObject(parent), m_settings(&settings), m_session(std::move(session)), m_environment(std::move(environment))
{
    if (!m_environment.clock)
        m_environment.clock = &Clock::system();
    m_phase = Phase::of(Phase::Kind::unknown);
    startUp();
}

LocalModelService::~LocalModelService()
{
    m_setupTask.cancel();
    m_refreshTask.cancel();
    m_restartTask.cancel();
    m_visionSidecarTask.cancel();
    // A stopped worker ends at its next check; it must not outlive the service it works on. The
    // wait is bounded, as every wait at teardown is.
    std::unique_lock lock(m_workers->mutex);
    m_workers->ended.wait_for(lock, std::chrono::seconds(10), [this] { return m_workers->running == 0; });
}

Clock& LocalModelService::clock() const { return *m_environment.clock; }

void LocalModelService::onMain(std::function<void()> fn)
{
    if (MainThread::isCurrent()) {
        fn();
        return;
    }
    MainThread::post([self = QPointer<LocalModelService>(this), fn = std::move(fn)] {
        if (self)
            fn();
    });
}

void LocalModelService::breadcrumb(const QString& line) const
{
    if (m_environment.breadcrumb)
        m_environment.breadcrumb(line);
}

QUrl LocalModelService::runtimeUrl(const QString& path) const
{
    // Setting a path on an address that does not parse would make it look valid again.
    QUrl url = m_environment.runtimeBaseUrl;
    if (!url.isValid() || url.host().isEmpty())
        return {};
    url.setPath(path);
    return url;
}

QString LocalModelService::managedRuntimeFolder() const
{
    return QDir(m_environment.dataFolder).filePath(QString::fromUtf16(Constants::productWord) + u"/runtime"_s);
}

QString LocalModelService::managedRuntimePath() const
{
    return QDir(managedRuntimeFolder()).filePath(m_environment.release.executableMember);
}

QString LocalModelService::modelPinsFilePath() const
{
    return QDir(m_environment.dataFolder)
        .filePath(QString::fromUtf16(Constants::productWord) + u"/model-pins.json"_s);
}

QString LocalModelService::runtimeRecordFilePath() const
{
    return QDir(m_environment.dataFolder)
        .filePath(QString::fromUtf16(Constants::productWord) + u"/runtime-process.json"_s);
}

QString LocalModelService::recommendedModel() const
{
    return recommendedModel(m_environment.physicalMemory, m_environment.appleSilicon);
}

LocalModelService::Phase LocalModelService::phase() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_phase;
}

void LocalModelService::setPhase(Phase phase)
{
    {
        const std::lock_guard lock(m_stateMutex);
        if (phase == m_phase)
            return;
        m_phase = std::move(phase);
    }
    Q_EMIT phaseChanged();
}

std::optional<QString> LocalModelService::integrityWarning() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_integrityWarning;
}

void LocalModelService::setIntegrityWarning(std::optional<QString> warning)
{
    {
        const std::lock_guard lock(m_stateMutex);
        if (warning == m_integrityWarning)
            return;
        m_integrityWarning = std::move(warning);
    }
    Q_EMIT integrityWarningChanged();
}

ModelDigestPins LocalModelService::modelPins() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_modelPins;
}

void LocalModelService::setModelPins(ModelDigestPins pins)
{
    {
        const std::lock_guard lock(m_stateMutex);
        if (pins == m_modelPins)
            return;
        m_modelPins = std::move(pins);
    }
    Q_EMIT modelPinsChanged();
}

void LocalModelService::setVisionSidecar(VisionSidecarState state)
{
    if (state == m_visionSidecar)
        return;
    m_visionSidecar = std::move(state);
    Q_EMIT visionSidecarChanged();
}

void LocalModelService::setOnVisionSidecarInstalled(std::function<void()> callback)
{
    m_onVisionSidecarInstalled = std::move(callback);
}

void LocalModelService::forgetRuntimeLogs()
{
    if (const std::shared_ptr<ServeWatch> watch = serveWatch())
        watch->log->forget();
}

std::shared_ptr<LocalModelService::ServeWatch> LocalModelService::serveWatch() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_serveWatch;
}

void LocalModelService::setServeProcess(std::unique_ptr<QProcess> process, std::shared_ptr<RuntimeLog> log)
{
    if (process.get() == m_serveProcess.get())
        return;
    if (m_serveProcess)
        QObject::disconnect(m_serveProcess.get(), &QProcess::finished, this, nullptr);
    m_serveProcess = std::move(process);
    m_hasServeProcess.store(m_serveProcess != nullptr);
    std::shared_ptr<ServeWatch> watch;
    if (m_serveProcess) {
        watch = std::make_shared<ServeWatch>();
        watch->program = m_serveProcess->program();
        // A runtime handed over without a log gets one in memory, so that its logs can be forgotten.
        watch->log = log ? std::move(log) : std::make_shared<RuntimeLog>(QString());
    }
    {
        const std::lock_guard lock(m_stateMutex);
        m_serveWatch = watch;
    }
    if (QProcess* const child = m_serveProcess.get()) {
        // A child that ends on its own (it crashed, or was killed) is no longer ours to trust or to
        // end: the service lets it go as soon as its end is seen, and a wait for its server ends.
        connect(child, &QProcess::finished, this, [this, child, watch](int exitCode, QProcess::ExitStatus status) {
            watch->ended.request_stop();
            if (m_serveProcess.get() != child)
                return;
            if (status == QProcess::CrashExit && exitCode == SIGTERM && watch->killSent.load()) {
                // The kill went out just as the terminate request ended it.
                Log::aiProvider().info(u"The local AI runtime ended (signal %1), from the terminate request, before "
                                       u"the kill reached it"_s,
                                       exitCode);
            } else {
                Log::aiProvider().info(u"The local AI runtime ended (%1 %2)"_s,
                                       Log::pub(status == QProcess::CrashExit ? u"signal"_s : u"exit code"_s),
                                       exitCode);
            }
            if (!watch->log->isForgotten())
                breadcrumb(u"runtime ended"_s);
            // The process is inside its own signal here: it is deleted once that returns.
            m_serveProcess.release()->deleteLater();
            m_hasServeProcess.store(false);
            Q_EMIT serveProcessChanged(nullptr);
        });
    }
    Q_EMIT serveProcessChanged(m_serveProcess.get());
}
