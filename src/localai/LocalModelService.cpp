#include "localai/LocalModelService.h"

#include "network/EgressSession.h"
#include "support/Task.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QStorageInfo>

#include <stdexcept>

using namespace Qt::StringLiterals;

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

void LocalModelService::startSetup()
{
    switch (phase().kind) {
    case Phase::Kind::downloadingRuntime:
    case Phase::Kind::downloadingModel:
    case Phase::Kind::startingRuntime:
        return;
    default:
        break;
    }
    Phase refused = Phase::of(Phase::Kind::failed);
    refused.message = u"This build of Lumaret can't download the local AI runtime: no verified download is "
                      u"configured. Add your own AI service or a model on another computer in Settings → AI."_s;
    setPhase(std::move(refused));
}

QString LocalModelService::recommendedModel(quint64 physicalMemory, bool appleSilicon)
{
    const double gibibytes = double(physicalMemory) / double(1ULL << 30);
    if (appleSilicon) {
        if (gibibytes >= 30)
            return u"qwen2.5:14b"_s;
        if (gibibytes >= 14)
            return u"qwen2.5:7b"_s;
    }
    return gibibytes >= 7 ? u"llama3.2:3b"_s : u"llama3.2:1b"_s;
}

void LocalModelService::setServeProcess(std::unique_ptr<QProcess> process)
{
    if (process.get() == m_serveProcess.get())
        return;
    m_serveProcess = std::move(process);
    Q_EMIT serveProcessChanged(m_serveProcess.get());
}

LocalModelService::Phase LocalModelService::phase() const
{
    const std::lock_guard lock(m_phaseMutex);
    return m_phase;
}

void LocalModelService::setPhase(Phase phase)
{
    {
        const std::lock_guard lock(m_phaseMutex);
        if (phase == m_phase)
            return;
        m_phase = std::move(phase);
    }
    Q_EMIT phaseChanged();
}

bool LocalModelService::isCloudModel(const QString& name)
{
    const QString lowered = name.trimmed().toLower();
    const qsizetype colon = lowered.lastIndexOf(u':');
    if (colon < 0)
        return lowered.endsWith(u"-cloud"_s);
    const QString tag = lowered.mid(colon + 1).trimmed();
    if (tag == u"cloud"_s)
        return true;
    if (tag.contains(u'/'))
        return false;
    return tag.endsWith(u"-cloud"_s);
}

QStringList LocalModelService::localModelNames(const QList<QJsonObject>& models)
{
    QStringList names;
    for (const QJsonObject& entry : models) {
        const QJsonValue name = entry.value(u"name"_s);
        if (!name.isString() || isCloudModel(name.toString()))
            continue;
        const auto namesRemote = [&entry](const QString& key) {
            const QJsonValue value = entry.value(key);
            return value.isString() && !value.toString().trimmed().isEmpty();
        };
        if (namesRemote(u"remote_host"_s) || namesRemote(u"remote_model"_s))
            continue;
        names.append(name.toString());
    }
    return names;
}

QString LocalModelService::visionSidecarModel() { return u"gemma3:4b"_s; }

qint64 LocalModelService::downloadSize(const QString& model)
{
    if (model == visionSidecarModel())
        return 3'543'348'019;
    return 0;
}

void LocalModelService::setVisionSidecar(VisionSidecarState state)
{
    if (state == m_visionSidecar)
        return;
    m_visionSidecar = std::move(state);
    Q_EMIT visionSidecarChanged();
}

void LocalModelService::installVisionSidecar()
{
    using Kind = VisionSidecarState::Kind;
    if (m_visionSidecar.kind != Kind::available && m_visionSidecar.kind != Kind::failed)
        return;
    const QString model = visionSidecarModel();
    const std::optional<qint64> freeBytes = m_freeSpace ? m_freeSpace() : [] {
        const QStorageInfo volume(QDir::homePath());
        return volume.isValid() && volume.isReady() ? std::optional<qint64>(volume.bytesAvailable()) : std::nullopt;
    }();
    constexpr qint64 headroom = 2LL * 1024 * 1024 * 1024;
    if (freeBytes && *freeBytes < downloadSize(model) + headroom) {
        setVisionSidecar(VisionSidecarState::failed(u"Not enough free disk space for the image model."_s));
        return;
    }
    setVisionSidecar(VisionSidecarState::of(Kind::downloading));
    ModelPull pull = m_modelPull;
    if (!pull) {
        pull = [session = m_session](const QString& name, std::stop_token stop) {
            if (!session)
                throw std::runtime_error("no session for the runtime");
            HttpRequest request;
            request.url = QUrl(u"http://localhost:11434/api/pull"_s);
            request.method = "POST";
            request.headers.set("Content-Type", "application/json");
            request.body = QJsonDocument(QJsonObject{{u"model"_s, name}, {u"stream"_s, false}})
                               .toJson(QJsonDocument::Compact);
            // The runtime answers once the whole model is in; a large model takes long, but the
            // connection stays idle only while nothing arrives at all.
            request.timeout = std::chrono::minutes(30);
            const HttpResponse response = session->send(request, stop);
            if (response.statusCode < 200 || response.statusCode > 299)
                throw std::runtime_error("the runtime refused the pull");
            const QJsonObject answer = QJsonDocument::fromJson(response.body).object();
            if (answer.contains(u"error"_s))
                throw std::runtime_error("the runtime reported an error");
        };
    }
    Task::start(
        this, [pull = std::move(pull), model](std::stop_token stop) { pull(model, stop); },
        [this](TaskOutcome<void> outcome) {
            if (outcome.succeeded()) {
                setVisionSidecar(VisionSidecarState::of(Kind::installed));
                if (m_onVisionSidecarInstalled)
                    m_onVisionSidecarInstalled();
                return;
            }
            setVisionSidecar(VisionSidecarState::failed(
                u"The image model didn't download. Check your connection and try again."_s));
        });
}
