/*
 * Checks how the JSON answer of an attestation endpoint is decoded into a
 * VeniceAttestationDocument. The tests fall into two groups: fields whose bad shape stops decoding
 * with a DecodeError, and fields that simply read as absent. The helpers run the decoder once and
 * turn its exception into a value, so a table of cases can compare either the decoded document or
 * the kind of error. The tables also fix which of two field names wins and which error is reported
 * when several fields are bad.
 */
#include "privatecloud/VeniceAttestationDocument.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include <functional>
#include <optional>
#include <variant>

using namespace Qt::StringLiterals;
using Document = VeniceAttestationDocument;
using DecodeError = VeniceAttestationDocument::DecodeError;
using ErrorKind = DecodeError::Kind;

namespace {

// The uncompressed secp256k1 generator point: a valid 65-byte key.
const QString keyHex =
    u"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"_s;
const QString addressHex = u"7e5f4552091a69125d5dfcb7b8c2659029395bdf"_s;
const QString instanceHex = u"00112233445566778899aabbccddeeff01234567"_s;

// For constants known to be good: fromHex skips characters that are not hex digits instead of
// reporting them. Leave off a 0x prefix here, since its zero would be taken as a digit.
QByteArray bytes(const QString& hex)
{
    return QByteArray::fromHex(hex.toLatin1());
}

QJsonObject object(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    // A typing error in a case's JSON would otherwise pass on as an empty object and look like a
    // document without fields. The check is not fatal, so the text is printed and the test goes
    // on.
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// The decoded document, or the decoding error.
std::variant<Document, DecodeError> decoded(const QJsonObject& json)
{
    // A DecodeError alone becomes a value. An exception of another type leaves this function and
    // fails the test through GoogleTest.
    try {
        return Document::decode(json);
    } catch (const DecodeError& error) {
        return error;
    }
}

Document decodedDocument(const QJsonObject& json)
{
    const std::variant<Document, DecodeError> result = decoded(json);
    // A decoding error is recorded as a failure with its text, and an empty document is returned
    // so that the remaining cases of a table still run.
    if (const DecodeError* error = std::get_if<DecodeError>(&result)) {
        ADD_FAILURE() << "decoding failed: " << error->what();
        return {};
    }
    return std::get<Document>(result);
}

// Gives nullopt when decoding succeeds, so a case that expects an error also fails if the bad
// value is accepted.
std::optional<ErrorKind> errorOf(const QJsonObject& json)
{
    const std::variant<Document, DecodeError> result = decoded(json);
    if (const DecodeError* error = std::get_if<DecodeError>(&result))
        return error->kind();
    return std::nullopt;
}

}  // namespace

TEST(VeniceAttestationDocumentTest, DecodesEveryFieldOfAFullDocument)
{
    // The signing address carries a 0x prefix and the key does not, so both spellings appear here.
    // The field named "unknown" has no counterpart in the expected document and must not disturb
    // decoding.
    QJsonObject json{
        {u"model"_s, u"e2ee-model"_s},
        {u"verified"_s, true},
        {u"nonce"_s, u"0a0b"_s},
        {u"intel_quote"_s, u"0102ff"_s},
        {u"signing_key"_s, keyHex},
        {u"signing_address"_s, u"0x"_s + addressHex},
        {u"nvidia_payload"_s, u"{\"nonce\": \"00\"}"_s},
        {u"tee_provider"_s, u"provider"_s},
        {u"tee_hardware"_s, u"hardware"_s},
        {u"gpu_evidence_omitted"_s, true},
        {u"info"_s, QJsonObject{{u"tcb_info"_s, QJsonObject{{u"app_compose"_s, u"services: {}"_s}}},
                                {u"instance_id"_s, instanceHex}}},
        {u"unknown"_s, u"ignored"_s},
    };

    Document expected;
    expected.model = u"e2ee-model"_s;
    expected.serverVerified = true;
    // This constructor reads up to the first zero byte. The test bytes therefore contain no 0x00;
    // a value with one would need its length passed as well.
    expected.echoedNonce = QByteArray("\x0a\x0b");
    expected.intelQuote = QByteArray("\x01\x02\xff");
    expected.signingPublicKey = bytes(keyHex);
    expected.signingAddress = bytes(addressHex);
    expected.nvidiaPayload = u"{\"nonce\": \"00\"}"_s;
    expected.teeProvider = u"provider"_s;
    expected.teeHardware = u"hardware"_s;
    expected.gpuEvidenceOmitted = true;
    expected.configurationText = u"services: {}"_s;
    expected.instanceID = bytes(instanceHex);
    EXPECT_EQ(decodedDocument(json), expected);

    // An empty object decodes to the empty document: nothing is required at this stage.
    EXPECT_EQ(decodedDocument(QJsonObject()), Document());
}

TEST(VeniceAttestationDocumentTest, TheQuoteComesFromHexFirstThenFromBase64)
{
    // A non-empty string in intel_quote settles the matter, with or without 0x and in either
    // letter case. An empty string or a number there falls through to quote_b64, where "QUJD"
    // decodes to "ABC" and "QUI=" to "AB". Without its padding the latter, "QUI", gives no quote,
    // and so do a space, a line break and the URL alphabet's "-_8=".
    const struct {
        const char* json;
        std::optional<QByteArray> quote;
    } cases[] = {
        {R"({"intel_quote": "0xABcd01"})", QByteArray("\xab\xcd\x01")},
        {R"({"intel_quote": "0X0a"})", QByteArray("\x0a")},
        {R"({"intel_quote": "", "quote_b64": "QUJD"})", QByteArray("ABC")},
        {R"({"intel_quote": 12, "quote_b64": "QUI="})", QByteArray("AB")},
        {R"({"quote_b64": "QUJD"})", QByteArray("ABC")},
        {R"({"intel_quote": "0a", "quote_b64": "QUJD"})", QByteArray("\x0a")},
        // Base64 that is not standard and padded gives no quote rather than an error.
        {R"({"quote_b64": "QU JD"})", std::nullopt},
        {R"({"quote_b64": "QUJD\n"})", std::nullopt},
        {R"({"quote_b64": "QUI"})", std::nullopt},
        {R"({"quote_b64": "-_8="})", std::nullopt},
        {R"({"quote_b64": "Q@JD"})", std::nullopt},
        {R"({"quote_b64": ""})", std::nullopt},
        {R"({"quote_b64": ["QUJD"]})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodedDocument(object(c.json)).intelQuote, c.quote) << c.json;
}

TEST(VeniceAttestationDocumentTest, TheSigningKeyIsReadFromOneOfTwoNames)
{
    // 130 digits, so 65 bytes beginning 0x04, which is the shape the decoder accepts. The
    // coordinates are filler, there to tell this key from keyHex.
    const QString otherKeyHex = u"04"_s + QString(128, u'a');
    // The second name is read when signing_key is absent or is not a string. An empty string in
    // signing_key still counts as given, so the key is absent even beside a good
    // signing_public_key. That differs from intel_quote, where an empty string gives way to the
    // other field.
    const struct {
        const char* name;
        QJsonObject json;
        std::optional<QByteArray> key;
    } cases[] = {
        {"both names: signing_key wins",
         {{u"signing_key"_s, keyHex}, {u"signing_public_key"_s, otherKeyHex}}, bytes(keyHex)},
        {"signing_key a number", {{u"signing_key"_s, 7}, {u"signing_public_key"_s, otherKeyHex}}, bytes(otherKeyHex)},
        {"signing_key null", {{u"signing_key"_s, QJsonValue::Null}, {u"signing_public_key"_s, keyHex}}, bytes(keyHex)},
        {"signing_key empty, even beside the other name",
         {{u"signing_key"_s, u""_s}, {u"signing_public_key"_s, otherKeyHex}}, std::nullopt},
        {"only signing_public_key", {{u"signing_public_key"_s, keyHex}}, bytes(keyHex)},
        {"prefix and upper case", {{u"signing_key"_s, u"0X"_s + keyHex.toUpper()}}, bytes(keyHex)},
        {"neither", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodedDocument(c.json).signingPublicKey, c.key) << c.name;
}

TEST(VeniceAttestationDocumentTest, TheStatedAddressIsTwentyBytesOrAbsent)
{
    // The prefix is added after toUpper, so the case is a lowercase 0x followed by uppercase
    // digits.
    EXPECT_EQ(decodedDocument({{u"signing_address"_s, u"0x"_s + addressHex.toUpper()}}).signingAddress,
              bytes(addressHex));
    // An empty string reads as absent, while a bare "0x" is an error in the next test: the prefix
    // alone already counts as a stated address.
    EXPECT_EQ(decodedDocument({{u"signing_address"_s, u""_s}}).signingAddress, std::nullopt);
    EXPECT_EQ(decodedDocument({{u"signing_address"_s, 20}}).signingAddress, std::nullopt);
}

// Several cases carry more than one fault, and the error kind shows which field was judged first.
// A bad quote hides a bad key and address, and a bad key hides a bad address.
TEST(VeniceAttestationDocumentTest, ShapeErrorsComeInTheOrderQuoteKeyAddress)
{
    const QString goodQuote = u"0102"_s;
    const QString badQuote = u"zz"_s;
    const QString shortKey = u"04"_s + QString(126, u'1');           // 64 bytes
    const QString compressedLengthKey = u"02"_s + QString(128, u'1');  // 65 bytes, wrong prefix
    // Takes the 64 digits of the x coordinate after the leading 04. The prefix 02 stands for an
    // even y, which holds as y ends in b8. The result is 33 bytes: a real key, but in a form the
    // decoder refuses.
    const QString compressedKey = keyHex.mid(2, 64).prepend(u"02"_s);   // a valid compressed point
    const QString longKey = keyHex + u"00"_s;
    const QString badAddress = u"0x"_s + QString(38, u'1');  // 19 bytes

    // A bad intel_quote is an error even beside good base64, because the fallback is for an empty
    // or non-string value and not for a faulty one. The address cases of 19 and 21 bytes enclose
    // the accepted length of 20.
    const struct {
        const char* name;
        QJsonObject json;
        std::optional<ErrorKind> error;
    } cases[] = {
        {"a quote that is not hex", {{u"intel_quote"_s, badQuote}}, ErrorKind::noQuote},
        {"a quote of odd length", {{u"intel_quote"_s, u"abc"_s}}, ErrorKind::noQuote},
        {"a bad quote beside good base64", {{u"intel_quote"_s, badQuote}, {u"quote_b64"_s, u"QUJD"_s}}, ErrorKind::noQuote},
        {"a bad quote before a bad key and address",
         {{u"intel_quote"_s, badQuote}, {u"signing_key"_s, shortKey}, {u"signing_address"_s, badAddress}},
         ErrorKind::noQuote},
        {"a key of 64 bytes", {{u"intel_quote"_s, goodQuote}, {u"signing_key"_s, shortKey}}, ErrorKind::malformedSigningKey},
        {"a key of 65 bytes beginning 0x02", {{u"signing_key"_s, compressedLengthKey}}, ErrorKind::malformedSigningKey},
        {"a compressed key", {{u"signing_key"_s, compressedKey}}, ErrorKind::malformedSigningKey},
        {"a key of 66 bytes", {{u"signing_key"_s, longKey}}, ErrorKind::malformedSigningKey},
        {"a key that is not hex", {{u"signing_public_key"_s, u"04zz"_s}}, ErrorKind::malformedSigningKey},
        {"a bad key before a bad address", {{u"signing_key"_s, shortKey}, {u"signing_address"_s, badAddress}},
         ErrorKind::malformedSigningKey},
        {"an address of 19 bytes", {{u"signing_key"_s, keyHex}, {u"signing_address"_s, badAddress}},
         ErrorKind::malformedSigningAddress},
        {"an address of 21 bytes", {{u"signing_address"_s, addressHex + u"00"_s}}, ErrorKind::malformedSigningAddress},
        {"an address that is not hex", {{u"signing_address"_s, u"0xzz"_s}}, ErrorKind::malformedSigningAddress},
        {"a bare 0x address", {{u"signing_address"_s, u"0x"_s}}, ErrorKind::malformedSigningAddress},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.json), c.error) << c.name;

    // Errors compare by kind, which the comparisons in the service tests depend on as well.
    EXPECT_EQ(DecodeError(ErrorKind::noQuote), DecodeError(ErrorKind::noQuote));
    EXPECT_FALSE(DecodeError(ErrorKind::noQuote) == DecodeError(ErrorKind::malformedSigningKey));
}

TEST(VeniceAttestationDocumentTest, TheConfigurationTextIsReadFromAnObjectOrItsText)
{
    // The line breaks, the indentation and the final newline must come through unchanged, since
    // the configuration text is later hashed as bytes.
    const QString compose = u"services:\n  relay:\n    hostname: node-1\n"_s;
    const QJsonObject tcbInfo{{u"app_compose"_s, compose}, {u"other"_s, 1}};
    // toJson without a format writes indented JSON, so the text form holds line breaks of its own
    // and the compose text's newlines as escapes. Decoding it must still give the same string as
    // the object form.
    const QString tcbText = QString::fromUtf8(QJsonDocument(tcbInfo).toJson());

    // Only tcb_info may be given as text. The last case wraps the whole info object in a string,
    // and there nothing is read. Text that does not parse to an object gives an absent
    // configuration, not a decoding error.
    const struct {
        const char* name;
        QJsonObject json;
        std::optional<QString> text;
    } cases[] = {
        {"an object", {{u"info"_s, QJsonObject{{u"tcb_info"_s, tcbInfo}}}}, compose},
        {"the text of the same object", {{u"info"_s, QJsonObject{{u"tcb_info"_s, tcbText}}}}, compose},
        {"text that is not JSON", {{u"info"_s, QJsonObject{{u"tcb_info"_s, u"{\"app_compose\": "_s}}}}, std::nullopt},
        {"text of an array", {{u"info"_s, QJsonObject{{u"tcb_info"_s, u"[\"app_compose\"]"_s}}}}, std::nullopt},
        {"an empty app_compose",
         {{u"info"_s, QJsonObject{{u"tcb_info"_s, QJsonObject{{u"app_compose"_s, u""_s}}}}}}, std::nullopt},
        {"app_compose not a string",
         {{u"info"_s, QJsonObject{{u"tcb_info"_s, QJsonObject{{u"app_compose"_s, 3}}}}}}, std::nullopt},
        {"tcb_info a number", {{u"info"_s, QJsonObject{{u"tcb_info"_s, 3}}}}, std::nullopt},
        {"tcb_info beside info, not inside it", {{u"info"_s, QJsonObject()}, {u"tcb_info"_s, tcbInfo}}, std::nullopt},
        {"info the text of an object",
         {{u"info"_s, QString::fromUtf8(QJsonDocument(QJsonObject{{u"tcb_info"_s, tcbInfo}}).toJson())}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodedDocument(c.json).configurationText, c.text) << c.name;
}

TEST(VeniceAttestationDocumentTest, TheInstanceIdentifierIsFortyLowercaseHexDigits)
{
    // This field is stricter than the quote, key and address: a 0x prefix or one uppercase digit
    // makes it absent. left(39) plus one character keeps the length at 40, so those cases test the
    // character alone, while left(38) and the added "00" test the length alone.
    const struct {
        QJsonValue id;
        std::optional<QByteArray> expected;
    } cases[] = {
        {instanceHex, bytes(instanceHex)},
        {instanceHex.left(39) + u'F', std::nullopt},
        {u"0x"_s + instanceHex, std::nullopt},
        {instanceHex.left(38), std::nullopt},
        {instanceHex + u"00"_s, std::nullopt},
        {instanceHex.left(39) + u'g', std::nullopt},
        {instanceHex.left(39) + u'\u00e9', std::nullopt},
        {QJsonValue(40), std::nullopt},
    };
    for (const auto& c : cases) {
        const QJsonObject json{{u"info"_s, QJsonObject{{u"instance_id"_s, c.id}}}};
        // For the case whose id is a number, toString gives an empty string, so its failure
        // message is blank.
        EXPECT_EQ(decodedDocument(json).instanceID, c.expected) << c.id.toString().toStdString();
    }
    // Beside the info object, not inside it: not read.
    EXPECT_EQ(decodedDocument({{u"instance_id"_s, instanceHex}}).instanceID, std::nullopt);
}

TEST(VeniceAttestationDocumentTest, OtherFieldsOfAnotherTypeReadAsMissing)
{
    // The string "true" is not taken for the boolean, so neither flag is set by it. Comparing with
    // a default document covers the whole group at once.
    const Document wrongTypes = decodedDocument(object(R"({
        "model": 5, "verified": "true", "gpu_evidence_omitted": "true", "nonce": 12,
        "nvidia_payload": {"nonce": "00"}, "tee_provider": false, "tee_hardware": null})"));
    EXPECT_EQ(wrongTypes, Document());

    // Empty strings of the right type are treated differently by field: an empty nonce is present
    // with no bytes, whereas an empty nvidia_payload is absent.
    const Document empties = decodedDocument(object(R"({
        "model": "", "verified": false, "nonce": "", "nvidia_payload": "", "tee_provider": "", "tee_hardware": ""})"));
    EXPECT_EQ(empties.model, QString());
    EXPECT_EQ(empties.echoedNonce, QByteArray());
    EXPECT_EQ(empties.nvidiaPayload, std::nullopt);
    EXPECT_EQ(empties.teeProvider, QString());
    EXPECT_EQ(empties.teeHardware, QString());

    // A nonce that is not hex is absent (the verifier refuses it as not live), never an error.
    EXPECT_EQ(decodedDocument(object(R"({"nonce": "zz"})")).echoedNonce, std::nullopt);
    // The nonce takes the 0x prefix and uppercase digits, unlike the instance identifier.
    EXPECT_EQ(decodedDocument(object(R"({"nonce": "0xA0"})")).echoedNonce, QByteArray("\xa0"));
}

TEST(VeniceAttestationDocumentTest, ContainsNonLowercaseHexLooksAtEveryCharacter)
{
    // The digit from another script is U+0661, whose low byte is 0x61, the code of "a"; a check
    // that cut characters to eight bits would let it pass. The neighbours are 0x2F before "0",
    // 0x3A after "9" and 0x60 before "a", and "g" follows "f". An empty text has no offending
    // character, so the answer is false.
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {u""_s, false},
        {u"0123456789abcdef"_s, false},
        {u"0123456789abcdeF"_s, true},
        {u"0x00"_s, true},
        {u"g"_s, true},
        {u"00 "_s, true},
        {u"a\u0661"_s, true},  // a digit of another script
        // The neighbours of the digit and letter ranges.
        {u"/"_s, true},
        {u":"_s, true},
        {u"`"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsNonLowercaseHex(c.text), c.expected) << c.text.toStdString();
}
