#include "localai/LocalModelService.h"

#include "localai/LocalSetupError.h"

#include <QtCore/QJsonValue>

using namespace Qt::StringLiterals;

QString LocalModelService::visionSidecarModel() { return u"gemma3:4b"_s; }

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

qint64 LocalModelService::downloadSize(const QString& model)
{
    if (model == visionSidecarModel())
        return 3'543'348'019;
    return 0;
}

std::optional<QString> LocalModelService::modelsByDiskSize(const QString&, qint64) { return std::nullopt; }

QString LocalModelService::pickModelForDisk() const { return recommendedModel(); }

std::optional<qint64> LocalModelService::freeDiskSpace() const
{
    return m_environment.freeSpace ? m_environment.freeSpace() : std::nullopt;
}

bool LocalModelService::hasIdentityKey(const QString&) { return false; }

QString LocalModelService::pullFailureMessage(const QString& errorText, const QString& model)
{
    return u"Couldn't download the model "_s + model + u": "_s + errorText;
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

bool LocalModelService::isLocalRuntimeURL(const QString&) { return false; }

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

std::optional<QStringList> LocalModelService::installedModels(std::stop_token) { return std::nullopt; }

bool LocalModelService::isModelInstalled(const QString&, std::stop_token) { return false; }
