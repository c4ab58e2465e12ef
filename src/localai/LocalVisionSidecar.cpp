/*
 * Fetches the image model through the local runtime and records the progress in the vision sidecar
 * state. installVisionSidecar checks the state and the disk, then hands the blocking pull to a
 * task. pullVisionSidecar leaves the state alone: its result, or what it throws, reaches the
 * completion callback, which sets the final state.
 */
#include "localai/LocalModelService.h"

#include "app/UserPresentableError.h"
#include "network/EgressSession.h"
#include "support/Log.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

using namespace Qt::StringLiterals;

namespace {

// Room left on the disk besides the image model's download.
constexpr qint64 diskHeadroom = 2LL << 30;
// The pull of a large model may go quiet for long while the runtime verifies what it fetched.
constexpr std::chrono::seconds pullIdleTimeout{3600};

}  // namespace

void LocalModelService::installVisionSidecar()
{
    using Kind = VisionSidecarState::Kind;
    // A call during a download is ignored, so no second pull starts, while a failed one may be
    // retried.
    if (m_visionSidecar.kind != Kind::available && m_visionSidecar.kind != Kind::failed)
        return;
    const QString model = visionSidecarModel();
    const std::optional<qint64> freeBytes = freeDiskSpace();
    // Unknown free space doesn't block the download. For a 5 GiB model, 7 GiB free is just enough.
    if (freeBytes && *freeBytes < downloadSize(model) + diskHeadroom) {
        setVisionSidecar(VisionSidecarState::failed(u"Not enough free disk space for the image model."_s));
        return;
    }
    setVisionSidecar(VisionSidecarState::of(Kind::downloading));
    // The outcome reaches the service only while it exists.
    m_visionSidecarTask = Task::start(
        this, counted([this, model](std::stop_token stop) { return pullVisionSidecar(model, stop); }),
        [this](TaskOutcome<bool> outcome) {
            if (outcome.succeeded() && outcome.value()) {
                // Set before the callback runs, so that it already finds the model marked as
                // installed.
                setVisionSidecar(VisionSidecarState::of(Kind::installed));
                if (m_onVisionSidecarInstalled)
                    m_onVisionSidecarInstalled();
                return;
            }
            setVisionSidecar(
                VisionSidecarState::failed(u"The image model didn't download. Check your connection and try again."_s));
        });
}

bool LocalModelService::pullVisionSidecar(const QString& model, std::stop_token stop)
{
    HttpRequest request;
    request.url = runtimeUrl(u"/api/pull"_s);
    request.method = "POST";
    request.timeout = pullIdleTimeout;
    request.body = QJsonDocument(QJsonObject{{u"model"_s, model}}).toJson(QJsonDocument::Compact);
    try {
        StreamedResponse response = m_session->stream(request, stop);
        // Reading to the end waits for the pull to finish; an error can arrive as a line within
        // the stream, and lines that aren't JSON objects are skipped.
        while (const std::optional<QByteArray> line = response.lines.next(stop)) {
            const QJsonDocument document = QJsonDocument::fromJson(*line);
            if (!document.isObject())
                continue;
            const QJsonValue error = document.object().value(u"error"_s);
            if (error.isString()) {
                Log::aiProvider().error(u"Sidecar pull error: %1", Log::pub(error.toString()));
                return false;
            }
        }
    } catch (const CancelledError&) {
        // Passed on so that a cancelled pull isn't logged and returned as a failed one.
        throw;
    } catch (const UserPresentableError& e) {
        Log::aiProvider().error(u"Sidecar pull failed: %1", e.localizedDescription());
        return false;
    } catch (const std::exception& e) {
        Log::aiProvider().error(u"Sidecar pull failed: %1", QString::fromUtf8(e.what()));
        return false;
    }
    // A stream that ends without an error doesn't prove success, so the model is looked up. This
    // is outside the try block, so exceptions here go to the task.
    const bool installed = isModelInstalled(model, stop);
    if (installed)
        Log::aiProvider().info(u"Vision sidecar ready: %1", Log::pub(model));
    return installed;
}
