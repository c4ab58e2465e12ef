#include "localai/ModelDigestPins.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// A pins file holds a line per model; a larger one is not ours and is not read into memory.
constexpr qint64 pinsFileMaximumBytes = 1LL << 20;

}  // namespace

std::optional<ModelDigestPins> ModelDigestPins::fromJson(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue digests = document.object().value(u"digests"_s);
    if (!digests.isObject())
        return std::nullopt;
    ModelDigestPins pins;
    const QJsonObject members = digests.toObject();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        pins.digests.insert(it.key(), it.value().toString());
    }
    return pins;
}

QByteArray ModelDigestPins::toJson() const
{
    QJsonObject members;
    for (auto it = digests.begin(); it != digests.end(); ++it)
        members.insert(it.key(), it.value());
    return QJsonDocument(QJsonObject{{u"digests"_s, members}}).toJson(QJsonDocument::Compact);
}

ModelDigestPins::Loaded ModelDigestPins::load(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    QFile file(path);
    // The size is checked before anything is read, and the read itself is bounded, so a file that
    // grows meanwhile is still refused.
    if (!info.isFile() || info.size() > pinsFileMaximumBytes || !file.open(QIODevice::ReadOnly))
        return {{}, true};
    const QByteArray bytes = file.read(pinsFileMaximumBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > pinsFileMaximumBytes)
        return {{}, true};
    if (std::optional<ModelDigestPins> pins = fromJson(bytes))
        return {std::move(*pins), false};
    // Valid JSON of another shape without pins (no "digests") starts empty and is replaced by the
    // first check that pins a model; anything else is damaged and left alone.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject() && !document.object().contains(u"digests"_s))
        return {};
    return {{}, true};
}

QMap<QString, QString> modelDigests(const QByteArray& answer)
{
    QMap<QString, QString> digests;
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return digests;
    const QJsonValue models = document.object().value(u"models"_s);
    if (!models.isArray())
        return digests;
    const QJsonArray entries = models.toArray();
    for (const QJsonValue& value : entries) {
        if (!value.isObject())
            return {};
    }
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonValue model = entry.value(u"model"_s);
        const QJsonValue name = model.isString() ? model : entry.value(u"name"_s);
        if (!name.isString())
            continue;
        const QJsonValue digest = entry.value(u"digest"_s);
        if (!digest.isString() || digest.toString().isEmpty())
            continue;
        digests.insert(name.toString(), digest.toString());
    }
    return digests;
}
