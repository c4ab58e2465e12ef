#include "localai/LocalModelService.h"

#include "store/LocalDataVault.h"
#include "support/Cancellation.h"
#include "support/Log.h"
#include "support/MainThread.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

QString changedFingerprintWarning(const QString& model)
{
    return u"The model "_s + model +
           u" on this computer is not the one Lumaret first installed: its published fingerprint changed. "
           "Delete it and set it up again if you did not update it yourself."_s;
}

const QString& unreadablePinsWarning()
{
    static const QString text = u"Lumaret couldn't read its list of model fingerprints, so it is not checking them. "
                                "Delete All Local Data resets it."_s;
    return text;
}

// Every name the model list mentions (an entry's "model" and its "name"), with or without a digest.
QSet<QString> listedNames(const QByteArray& answer)
{
    QSet<QString> names;
    const QJsonValue models = QJsonDocument::fromJson(answer).object().value(u"models"_s);
    for (const QJsonValue& value : models.toArray()) {
        const QJsonObject entry = value.toObject();
        for (const QString& key : {u"model"_s, u"name"_s}) {
            if (const QJsonValue name = entry.value(key); name.isString())
                names.insert(name.toString());
        }
    }
    return names;
}

// Writes of the pins file, one at a time, each with the pins current when it starts.
std::mutex pinsFileMutex;

}  // namespace

void LocalModelService::verifyModelFingerprints(std::stop_token stop)
{
    const std::optional<QByteArray> answer = fetchModelList(stop);
    if (!answer)
        return;
    const QMap<QString, QString> reported = modelDigests(*answer);
    if (reported.isEmpty())
        return;

    // A pins file that exists but cannot be read is neither trusted nor overwritten: nothing is
    // compared, and the user is told once why models are not checked.
    if (m_pinsFileUnreadable.load()) {
        if (!m_pinsFileUnreadableLogged.exchange(true))
            Log::aiProvider().error(u"Model pins file %1 could not be read; fingerprints are not checked",
                                    Log::pub(modelPinsFilePath()));
        onMain([this] {
            if (!integrityWarning())
                setIntegrityWarning(unreadablePinsWarning());
        });
        return;
    }

    const QSet<QString> listed = listedNames(*answer);
    struct Outcome {
        bool rewrite = false;
        QStringList changed;
    };
    // Compared and stored on the main thread, so two checks never interleave their pins.
    const Outcome outcome = MainThread::call(
        [this, &reported, &listed] {
            Outcome result;
            ModelDigestPins pins = modelPins();
            const std::optional<QString> warning = integrityWarning();
            bool clearsWarning = false;
            // A pinned model the runtime no longer lists was removed: its pin goes, so the model set
            // up again later is pinned anew and the warning that advised it can end.
            for (auto it = pins.digests.begin(); it != pins.digests.end();) {
                if (listed.contains(it.key())) {
                    ++it;
                    continue;
                }
                Log::aiProvider().info(u"Model %1 is no longer installed; its fingerprint pin is dropped",
                                       Log::pub(it.key()));
                clearsWarning = clearsWarning || warning == changedFingerprintWarning(it.key());
                it = pins.digests.erase(it);
                result.rewrite = true;
            }
            // Visited in ascending name order (the map's order).
            for (auto it = reported.begin(); it != reported.end(); ++it) {
                const QString& name = it.key();
                const QString& digest = it.value();
                if (isCloudModel(name) || digest.isEmpty())
                    continue;
                const auto pinned = pins.digests.constFind(name);
                if (pinned == pins.digests.constEnd()) {
                    pins.digests.insert(name, digest);
                    result.rewrite = true;
                } else if (*pinned != digest) {
                    result.changed.append(name);
                    Log::aiProvider().error(u"Model %1 changed fingerprint (%2 → %3)", Log::pub(name),
                                            Log::pub(*pinned), Log::pub(digest));
                }
            }
            setModelPins(std::move(pins));
            if (!result.changed.isEmpty())
                setIntegrityWarning(changedFingerprintWarning(result.changed.first()));
            else if (clearsWarning)
                setIntegrityWarning(std::nullopt);
            return result;
        },
        stop);

    if (outcome.rewrite) {
        const std::lock_guard lock(pinsFileMutex);
        try {
            writeProtectedFile(modelPins().toJson(), modelPinsFilePath());
        } catch (const std::exception& error) {
            // The pins in memory stay as they are; the next check that changes them writes again.
            Log::aiProvider().error(u"Could not write the model pins file %1: %2", Log::pub(modelPinsFilePath()),
                                    QString::fromUtf8(error.what()));
        }
    }
    if (!outcome.changed.isEmpty())
        breadcrumb(u"model fingerprint changed: "_s + outcome.changed.join(u", "_s));
}
