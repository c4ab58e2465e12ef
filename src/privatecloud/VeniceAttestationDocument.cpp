/*
 * Turns the relay's JSON object into typed fields, treating bad input in two ways. Hexadecimal
 * quotes, signing keys and signing addresses that are present but malformed stop the decoding with
 * a DecodeError, while the remaining fields quietly fall back to absent, false or empty. Small
 * helpers read one key with a type check, the field decoders build on them, and decode() puts the
 * results together. A document without a quote or key still decodes, so callers must test the
 * optionals before use.
 */
#include "privatecloud/VeniceAttestationDocument.h"

#include "privatecloud/PEMCertificates.h"

#include "support/Encoding.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QJsonValue>

namespace {

// One prefix byte plus 32 bytes each for X and Y.
constexpr qsizetype publicKeyLength = 65;
constexpr char uncompressedPointPrefix = 0x04;
constexpr qsizetype addressLength = 20;
// Two hex digits for each of the 20 bytes.
constexpr qsizetype instanceIDTextLength = 40;

// The value of `key` when it is a JSON string; nothing for a missing key or any other type.
std::optional<QString> stringValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The value of `key` when it is a non-empty JSON string.
std::optional<QString> nonEmptyString(const QJsonObject& object, QLatin1StringView key)
{
    // Empty text counts as missing, which lets decodeQuote() go on to its second key when the
    // first is "".
    std::optional<QString> text = stringValue(object, key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// Only a JSON true gives true: the string "true" and the number 1 both read as false.
bool boolValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

std::optional<QByteArray> decodeQuote(const QJsonObject& object)
{
    // The hex form takes precedence. If it is present but unreadable, decoding fails at once and
    // does not fall back to "quote_b64".
    if (const std::optional<QString> hex = nonEmptyString(object, QLatin1StringView("intel_quote"))) {
        std::optional<QByteArray> quote = dataFromHex(*hex);
        if (!quote)
            throw VeniceAttestationDocument::DecodeError(VeniceAttestationDocument::DecodeError::Kind::noQuote);
        return quote;
    }
    // This path throws no DecodeError itself; the result of Base64::decode is passed on as it is.
    if (const std::optional<QString> base64 = nonEmptyString(object, QLatin1StringView("quote_b64")))
        return Base64::decode(QStringView(*base64));  // standard alphabet, padded, no white space
    return std::nullopt;
}

std::optional<QByteArray> decodeSigningKey(const QJsonObject& object)
{
    // "signing_key" wins whenever it is a string, even an empty one.
    std::optional<QString> text = stringValue(object, QLatin1StringView("signing_key"));
    // The second name is consulted only if the first is missing or not a string.
    if (!text)
        text = stringValue(object, QLatin1StringView("signing_public_key"));
    if (!text || text->isEmpty())
        return std::nullopt;

    std::optional<QByteArray> key = dataFromHex(*text);
    // The length is tested before the first byte is read, so empty data cannot cause an access out
    // of range. A compressed key of 33 bytes is refused here.
    if (!key || key->size() != publicKeyLength || key->at(0) != uncompressedPointPrefix)
        throw VeniceAttestationDocument::DecodeError(
            VeniceAttestationDocument::DecodeError::Kind::malformedSigningKey);
    return key;
}

std::optional<QByteArray> decodeSigningAddress(const QJsonObject& object)
{
    const std::optional<QString> text = nonEmptyString(object, QLatin1StringView("signing_address"));
    if (!text)
        return std::nullopt;
    // Missing or empty text has already returned as absent; text that decodes to 19 bytes, for
    // instance, throws.
    std::optional<QByteArray> address = dataFromHex(*text);
    if (!address || address->size() != addressLength)
        throw VeniceAttestationDocument::DecodeError(
            VeniceAttestationDocument::DecodeError::Kind::malformedSigningAddress);
    return address;
}

// "info"."tcb_info"."app_compose", where "tcb_info" is an object or the text of one.
std::optional<QString> decodeConfigurationText(const QJsonObject& info)
{
    const QJsonValue tcbValue = info.value(QLatin1StringView("tcb_info"));
    QJsonObject tcbInfo;
    if (tcbValue.isObject()) {
        tcbInfo = tcbValue.toObject();
    } else if (tcbValue.isString()) {
        // The text must itself parse to an object. Broken JSON, or valid JSON such as [1], gives
        // no configuration text and no error.
        QJsonParseError error{};
        const QJsonDocument parsed = QJsonDocument::fromJson(tcbValue.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !parsed.isObject())
            return std::nullopt;
        tcbInfo = parsed.object();
    } else {
        return std::nullopt;
    }
    // The text is handed on exactly as received, because the quote holds a hash of it and a
    // trimmed space or changed line break would alter that hash.
    return nonEmptyString(tcbInfo, QLatin1StringView("app_compose"));
}

// Exactly 40 lowercase hex digits, nothing else: the identifier is compared in that form later.
std::optional<QByteArray> decodeInstanceID(const QJsonObject& info)
{
    const std::optional<QString> text = stringValue(info, QLatin1StringView("instance_id"));
    // The length test also rules out empty text, which containsNonLowercaseHex() would let
    // through. An identifier with an uppercase digit is treated as absent, not converted.
    if (!text || text->size() != instanceIDTextLength || containsNonLowercaseHex(*text))
        return std::nullopt;
    return dataFromHex(*text);
}

}  // namespace

const char* VeniceAttestationDocument::DecodeError::what() const noexcept
{
    // The messages are string literals, so the pointer stays valid even after the exception is
    // gone. decode() receives an already parsed object and does not throw notJSON itself.
    switch (m_kind) {
    case Kind::notJSON:
        return "attestation document: not a JSON object";
    case Kind::noQuote:
        return "attestation document: the quote is not hexadecimal";
    case Kind::malformedSigningKey:
        return "attestation document: the signing key is not an uncompressed secp256k1 point";
    case Kind::malformedSigningAddress:
        return "attestation document: the signing address is not 20 bytes";
    }
    return "attestation document";
}

VeniceAttestationDocument VeniceAttestationDocument::decode(const QJsonObject& object)
{
    VeniceAttestationDocument document;
    document.intelQuote = decodeQuote(object);
    document.signingPublicKey = decodeSigningKey(object);
    document.signingAddress = decodeSigningAddress(object);

    const QJsonValue infoValue = object.value(QLatin1StringView("info"));
    // If "info" is missing or is not an object, both fields taken from it stay absent.
    if (infoValue.isObject()) {
        const QJsonObject info = infoValue.toObject();
        document.configurationText = decodeConfigurationText(info);
        document.instanceID = decodeInstanceID(info);
    }

    document.model = stringValue(object, QLatin1StringView("model")).value_or(QString());
    document.serverVerified = boolValue(object, QLatin1StringView("verified"));
    // A nonce that is not hexadecimal ends up absent, so callers cannot tell it from a missing
    // one.
    if (const std::optional<QString> nonce = stringValue(object, QLatin1StringView("nonce")))
        document.echoedNonce = dataFromHex(*nonce);
    document.nvidiaPayload = nonEmptyString(object, QLatin1StringView("nvidia_payload"));
    // These two keep an empty string as a present value, unlike the payload above, where empty
    // means absent.
    document.teeProvider = stringValue(object, QLatin1StringView("tee_provider"));
    document.teeHardware = stringValue(object, QLatin1StringView("tee_hardware"));
    document.gpuEvidenceOmitted = boolValue(object, QLatin1StringView("gpu_evidence_omitted"));
    return document;
}

bool containsNonLowercaseHex(QStringView text)
{
    // Works on UTF-16 units and accepts only the two ASCII ranges, so "A", a space or a full-width
    // digit makes the result true.
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f')))
            return true;
    }
    return false;
}
