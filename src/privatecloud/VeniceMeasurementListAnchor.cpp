#include "privatecloud/VeniceMeasurementListAnchor.h"

#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumServerIDBytes = 96;
// Integers above 2^53 are not exact in a JSON number as Qt reads it.
constexpr double largestExactInteger = 9007199254740992.0;

// A JSON number that is a whole number of at least 1 that a double holds exactly.
std::optional<std::int64_t> positiveInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 1 || number > largestExactInteger || std::floor(number) != number)
        return std::nullopt;
    return std::int64_t(number);
}

}  // namespace

std::optional<QString> VeniceMeasurementListAnchor::encode() const
{
    QJsonObject markObjects;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        // Versions are written as exact JSON integers; one beyond that cannot be written faithfully.
        if (double(it.value().version) > largestExactInteger || it.value().version < 1)
            return std::nullopt;
        markObjects.insert(it.key(), QJsonObject{{u"sha256"_s, it.value().sha256},
                                                 {u"version"_s, qint64(it.value().version)}});
    }
    QStringList ids(revoked.cbegin(), revoked.cend());
    std::sort(ids.begin(), ids.end());
    // QJsonObject keeps its keys sorted, so the text is the same for equal anchors.
    const QJsonObject object{{u"marks"_s, markObjects}, {u"revoked"_s, QJsonArray::fromStringList(ids)}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<VeniceMeasurementListAnchor> VeniceMeasurementListAnchor::decode(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue markValue = object.value(u"marks"_s);
    const QJsonValue revokedValue = object.value(u"revoked"_s);
    if (!markValue.isObject() || !revokedValue.isArray())
        return std::nullopt;

    VeniceMeasurementListAnchor anchor;
    const QJsonObject markObjects = markValue.toObject();
    for (auto it = markObjects.constBegin(); it != markObjects.constEnd(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject mark = it.value().toObject();
        const std::optional<std::int64_t> version = positiveInteger(mark.value(u"version"_s));
        const QJsonValue digest = mark.value(u"sha256"_s);
        if (!version || !digest.isString())
            return std::nullopt;
        anchor.marks.insert(it.key(), Mark{*version, digest.toString()});
    }
    for (const QJsonValue& id : revokedValue.toArray()) {
        if (!id.isString() || !isValidServerID(id.toString()))
            return std::nullopt;
        anchor.revoked.insert(id.toString());
    }
    return anchor;
}

QString VeniceMeasurementListAnchor::sha256Hex(QByteArrayView bytes)
{
    return Hex::encodeToString(Crypto::sha256(bytes));
}

bool VeniceMeasurementListAnchor::isValidServerID(QStringView id)
{
    // Only ASCII is allowed, so the length in UTF-16 units is the length in bytes.
    if (id.isEmpty() || id.size() > maximumServerIDBytes)
        return false;
    const auto lowerOrDigit = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    };
    if (!lowerOrDigit(id.front()))
        return false;
    return std::all_of(id.begin(), id.end(), [&](QChar c) { return lowerOrDigit(c) || c == u'-' || c == u'.'; });
}
