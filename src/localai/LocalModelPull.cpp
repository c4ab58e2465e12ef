#include "localai/LocalModelService.h"

#include "app/ProviderError.h"
#include "network/EgressSession.h"
#include "support/Cancellation.h"
#include "support/Log.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A pull may go quiet for a long while between lines (a slow registry); this is the longest.
constexpr auto pullIdleTimeout = std::chrono::seconds(3600);
// The answer is read line by line and never held whole, so this only bounds a runaway answer.
constexpr qint64 pullAnswerMaximumBytes = 1LL << 30;

// The whole percent of a progress line: completed ÷ total, then × 100, cut toward zero. Nothing for
// a line without a usable total and completed, or a percent that does not fit a whole number.
std::optional<int> progressPercent(const QJsonObject& line)
{
    const QJsonValue total = line.value(u"total"_s);
    const QJsonValue completed = line.value(u"completed"_s);
    if (!total.isDouble() || !completed.isDouble())
        return std::nullopt;
    const double t = total.toDouble();
    if (!(t > 0))
        return std::nullopt;
    const double percent = std::trunc((completed.toDouble() / t) * 100.0);
    if (!std::isfinite(percent) || percent < double(std::numeric_limits<int>::min()) ||
        percent > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(percent);
}

}  // namespace

void LocalModelService::pullModel(const QString& model, std::stop_token stop)
{
    breadcrumb(u"pull "_s + model);
    onMain([this] { setPhase(Phase::downloadingModel()); });

    HttpRequest request;
    request.url = runtimeUrl(u"/api/pull"_s);
    // Setting a path makes a broken address look valid again, so the address is checked first.
    if (!m_environment.runtimeBaseUrl.isValid() || !request.url.isValid())
        throw ProviderError::networkUnavailable();
    request.method = "POST";
    request.timeout = pullIdleTimeout;
    request.maxResponseBytes = pullAnswerMaximumBytes;
    request.body = QJsonDocument(QJsonObject{{u"model"_s, model}}).toJson(QJsonDocument::Compact);

    const auto fail = [this, &model](const QString& text) {
        Log::aiProvider().error(u"Model pull error: %1", text);
        breadcrumb(u"pull "_s + model + u" error: "_s + text);
        throw ProviderError::localSetupFailed(pullFailureMessage(text, model));
    };

    // An error answer speaks through its lines; one that does not is still an error.
    StreamedResponse response = m_session->stream(request, stop);
    const bool refused = response.statusCode < 200 || response.statusCode > 299;
    bool answered = false;  // a line of the runtime's own (a JSON object) arrived
    bool finished = false;  // the runtime's closing {"status":"success"} arrived
    for (;;) {
        throwIfStopRequested(stop);
        const std::optional<QByteArray> line = response.lines.next(stop);
        if (!line)
            break;
        throwIfStopRequested(stop);
        const QJsonDocument document = QJsonDocument::fromJson(*line);
        if (!document.isObject())
            continue;
        answered = true;
        const QJsonObject object = document.object();
        if (const QJsonValue error = object.value(u"error"_s); error.isString())
            fail(error.toString());
        if (object.value(u"status"_s) == u"success"_s)
            finished = true;
        if (const std::optional<int> percent = progressPercent(object))
            onMain([this, p = *percent] { setPhase(Phase::downloadingModel(p)); });
    }
    // A refusal without an error line (a proxy's or another server's page), or an answer of
    // nothing but plain text, downloaded nothing.
    if (refused)
        fail(u"the local AI server refused the download (HTTP "_s + QString::number(response.statusCode) + u")"_s);
    if (!answered)
        fail(u"the local AI server did not answer as Ollama does"_s);
    // An answer that stops before the runtime says it succeeded downloaded part of the model at most.
    if (!finished)
        fail(u"the download ended before it finished"_s);
    Log::aiProvider().info(u"Model pull complete: %1", Log::pub(model));
}
