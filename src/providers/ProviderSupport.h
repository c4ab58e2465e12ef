#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <chrono>
#include <optional>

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

}  // namespace ProviderSupport
