/*
 * Stateless helpers that bring input and failures into one form for the provider code: blanks
 * trimmed, timeouts in milliseconds, JSON checked for shape, failures as ProviderError.
 * statusError serves replies that arrived with a failing status, transportError transfers that
 * threw. The JSON helpers report a mismatch in their return value and leave the reaction to the
 * caller.
 */
#include "providers/ProviderSupport.h"

#include "app/ProviderError.h"
#include "network/NetworkError.h"
#include "support/Cancellation.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <cmath>

namespace ProviderSupport {

namespace {
// One body serves both overloads. For a QByteArrayView the result still points into the caller's
// bytes, which must outlive it. Text of blanks alone ends with begin equal to end and gives an
// empty result.
template <typename Text>
Text trimmed(const Text& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}
}  // namespace

QByteArrayView trimBlanks(QByteArrayView text) { return trimmed(text); }

QString trimBlanks(const QString& text) { return trimmed(text); }

std::chrono::milliseconds timeoutOf(double seconds)
{
    // NaN fails the isfinite test, as both infinities do. A value of 0.25 gives 250 ms.
    if (!std::isfinite(seconds) || seconds <= 0)
        seconds = 120;
    return std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
}

std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    // An empty array passes, so a caller that needs a first element checks for one itself.
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return false;
    }
    return true;
}

ProviderError statusError(int statusCode)
{
    switch (statusCode) {
    case 401:
    case 403:
        return ProviderError::authenticationFailed();
    case 429:
        return ProviderError::rateLimited();
    default:
        return ProviderError::serverError(statusCode);
    }
}

ProviderError transportError(const std::exception_ptr& error)
{
    // Rethrowing recovers the type held in the exception_ptr, which must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return ProviderError::cancelled();
    } catch (const ProviderError& providerError) {
        // Passed on unchanged, so a failure mapped earlier keeps its kind.
        return providerError;
    } catch (const NetworkError& networkError) {
        switch (networkError.kind()) {
        case NetworkError::Kind::timedOut:
            return ProviderError::networkTimeout();
        // A name that resolves to nothing is a computer that cannot be reached: the same words for a
        // service, and for a computer of the network the words of one that did not respond.
        case NetworkError::Kind::cannotFindHost:
        case NetworkError::Kind::hostUnreachable:
            return ProviderError::hostUnreachable();
        case NetworkError::Kind::cannotLookUpLocalNames:
            return ProviderError::cannotLookUpLocalNames();
        default:
            return ProviderError::networkUnavailable();
        }
    } catch (...) {
        return ProviderError::networkUnavailable();
    }
}

}  // namespace ProviderSupport
