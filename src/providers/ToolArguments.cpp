#include "providers/ToolArguments.h"

#include "providers/AIToolCall.h"
#include "support/TextLimits.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLocale>
#include <QtCore/QVariant>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

using namespace Qt::StringLiterals;

namespace {

QJsonObject argumentsObject(const QString& argumentsJSON)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(argumentsJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// A number as plain decimal text, never with an exponent: whole numbers without a decimal point
// (30 stays "30", 1e16 becomes "10000000000000000"), others with the shortest digits that read back
// as the same value. A whole number that the JSON parser kept as a 64-bit integer is written exactly.
QString plainNumber(const QJsonValue& value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return QString::number(variant.toLongLong());
    const double number = value.toDouble();
    if (number == 0)
        return u"0"_s;  // also for -0
    if (!std::isfinite(number))
        return QString::number(number);
    return QString::number(number, 'f', QLocale::FloatingPointShortest);
}

// The value as one readable piece of text: strings unchanged, numbers in decimal, booleans as
// 1 or 0, arrays and objects as compact JSON, null as "null".
QString describe(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return plainNumber(value);
    case QJsonValue::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return u"null"_s;
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::optional<double> numberFromText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QChar first = text.front();
    if (first == u' ' || first == u'\t' || first == u'\n' || first == u'\v' || first == u'\f' || first == u'\r')
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;  // trailing text, or a NUL inside the text
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<QString> toolStringArgument(const QString& key, const QString& argumentsJSON)
{
    const QJsonValue value = argumentsObject(argumentsJSON).value(key);
    switch (value.type()) {
    case QJsonValue::String:
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return describe(value);
    default:
        return std::nullopt;
    }
}

std::optional<double> toolNumberArgument(const QString& key, const QString& argumentsJSON)
{
    const QJsonValue value = argumentsObject(argumentsJSON).value(key);
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble()) ? std::optional(value.toDouble()) : std::nullopt;
    case QJsonValue::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::String:
        return numberFromText(value.toString());
    default:
        return std::nullopt;
    }
}

QString AIToolCall::summaryLine() const
{
    const QJsonObject arguments = argumentsObject(argumentsJSON);
    if (arguments.isEmpty())
        return name;
    QStringList keys = arguments.keys();
    // Ordered by Unicode scalar value (UTF-16 order differs above the surrogates).
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    QStringList values;
    values.reserve(keys.size());
    for (const QString& key : keys) {
        QString text = describe(arguments.value(key));
        text.replace(u'\n', u' ');
        values.append(TextLimits::truncatedToCharacters(text, 80));
    }
    return name + u'(' + values.join(u", "_s) + u')';
}
