#include "localai/LocalModelService.h"

#include "network/EgressSession.h"

#include <QtCore/QJsonValue>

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
