// The readers of the runtime's model list and of the model pins file: any bytes are read without a
// fault; every digest found is a non-empty text; pins that decode encode back to themselves; the
// local model names of a list are a part of its entries' names.

#include "FuzzSupport.h"

#include "localai/LocalModelService.h"
#include "localai/ModelDigestPins.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const QMap<QString, QString> digests = modelDigests(bytes);
    for (auto it = digests.begin(); it != digests.end(); ++it)
        FUZZ_CHECK(!it.value().isEmpty());

    if (const std::optional<ModelDigestPins> pins = ModelDigestPins::fromJson(bytes))
        FUZZ_CHECK(ModelDigestPins::fromJson(pins->toJson()) == pins);

    QList<QJsonObject> entries;
    for (const QJsonValue& entry : QJsonDocument::fromJson(bytes).object().value(QStringLiteral("models")).toArray())
        entries.append(entry.toObject());
    const QStringList names = LocalModelService::localModelNames(entries);
    FUZZ_CHECK(names.size() <= entries.size());
    for (const QString& name : names)
        FUZZ_CHECK(!LocalModelService::isCloudModel(name));
    return 0;
}
