#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <chrono>
#include <exception>
#include <optional>

class ProviderError;

// Small rules both providers and the stream parser share.
namespace ProviderSupport {

inline bool isSuccess(int statusCode) { return statusCode >= 200 && statusCode <= 299; }

// Drops spaces and tabs (only those) from both ends.
QByteArrayView trimBlanks(QByteArrayView text);
QString trimBlanks(const QString& text);

// A request timeout in seconds as the idle timeout; anything not positive and finite is 120 s.
std::chrono::milliseconds timeoutOf(double seconds);

// The JSON object in `bytes`; nothing for anything else.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes);
bool isArrayOfObjects(const QJsonValue& value);

// The failure a failing HTTP status stands for, the same for every provider: 401 and 403
// authenticationFailed, 429 rateLimited, any other serverError with the status.
ProviderError statusError(int statusCode);

// A failure of the network layer as a ProviderError: a cancellation gives cancelled, a ProviderError
// itself, a timed-out transfer networkTimeout, a computer that never answered the connection
// hostUnreachable, a ".local" name this computer has no way to look up cannotLookUpLocalNames,
// anything else networkUnavailable.
ProviderError transportError(const std::exception_ptr& error);

}  // namespace ProviderSupport
