// Reading attestation documents: any JSON object either decodes, with every field it gives in its
// fixed shape, or fails with one of the three shape errors, the same way every time. A decoded
// document then goes through the verifier for the model it names and the nonce it echoes, pinned
// to the quote's own chain and quoting enclave so the hardware checks can pass, against a list
// that holds the quote's image without any reviewed configuration: it is always refused with a
// verifier failure, and a failure from the hardware check or later only after the report data was
// seen to bind the key and the nonce.

#include "FuzzSupport.h"

#include "privatecloud/Secp256k1.h"
#include "privatecloud/TDXQuote.h"
#include "privatecloud/VeniceAttestationDocument.h"
#include "privatecloud/VeniceAttestationVerifier.h"
#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QTimeZone>

namespace {

using Kind = VeniceAttestationVerifier::Failure::Kind;

std::optional<VeniceAttestationDocument> decode(const QJsonObject& object)
{
    try {
        return VeniceAttestationDocument::decode(object);
    } catch (const VeniceAttestationDocument::DecodeError& error) {
        FUZZ_CHECK(error.kind() != VeniceAttestationDocument::DecodeError::Kind::notJSON);
        FUZZ_CHECK(error.what() != nullptr);
        return std::nullopt;
    }
}

void checkShape(const QJsonObject& object, const VeniceAttestationDocument& document)
{
    if (document.signingPublicKey)
        FUZZ_CHECK(document.signingPublicKey->size() == 65 && document.signingPublicKey->at(0) == 0x04);
    if (document.signingAddress)
        FUZZ_CHECK(document.signingAddress->size() == 20);
    if (document.instanceID)
        FUZZ_CHECK(document.instanceID->size() == 20);
    if (document.nvidiaPayload)
        FUZZ_CHECK(!document.nvidiaPayload->isEmpty());
    if (document.configurationText)
        FUZZ_CHECK(!document.configurationText->isEmpty());
    const QJsonValue hexQuote = object.value(QLatin1StringView("intel_quote"));
    if (hexQuote.isString() && !hexQuote.toString().isEmpty())
        FUZZ_CHECK(document.intelQuote.has_value());
    FUZZ_CHECK(document.model == object.value(QLatin1StringView("model")).toString());
}

// The pins of the quote's own chain and quoting enclave, so the hardware checks can pass; pins no
// certificate has when the quote does not parse.
VeniceAttestationVerifier::Pins pinsFor(const std::optional<TDXQuote>& quote)
{
    VeniceAttestationVerifier::Pins pins;
    pins.quote = {QString(64, u'0'), QString(64, u'0'), 2};
    pins.nvidiaRootSha256 = QString(64, u'0');
    if (quote) {
        pins.quote.intelRootSha256 = Hex::encodeToString(Crypto::sha256(quote->certificateChain.last()));
        pins.quote.quotingEnclaveMRSigner = Hex::encodeToString(quote->qeReport.sliced(128, 32));
    }
    return pins;
}

// A list naming the model with the quote's image and no reviewed configuration.
VeniceMeasurementAllowlist allowlistFor(const QString& model, const std::optional<TDXQuote>& quote)
{
    VeniceMeasurementAllowlist allowlist;
    if (quote) {
        VeniceMeasurementAllowlist::Stack stack;
        stack.label = QStringLiteral("Fuzz stack");
        stack.mrtd = Hex::encodeToString(quote->report.mrtd);
        stack.rtmr0 = Hex::encodeToString(quote->report.rtmr0);
        stack.rtmr1 = Hex::encodeToString(quote->report.rtmr1);
        stack.rtmr2 = Hex::encodeToString(quote->report.rtmr2);
        stack.requiresGPUEvidence = true;
        allowlist.stacks.insert(model, {stack});
    }
    return allowlist;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QJsonParseError parseError{};
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return 0;
    const QJsonObject object = json.object();

    const std::optional<VeniceAttestationDocument> document = decode(object);
    FUZZ_CHECK(decode(object) == document);
    if (!document)
        return 0;
    checkShape(object, *document);

    std::optional<TDXQuote> quote;
    if (document->intelQuote) {
        try {
            quote = TDXQuote::parse(*document->intelQuote);
        } catch (const TDXQuote::ParseError&) {
        }
    }
    const QByteArray nonce = document->echoedNonce.value_or(QByteArray(32, '\0'));
    const QDateTime at(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

    try {
        VeniceAttestationVerifier::verify(*document, document->model, nonce, allowlistFor(document->model, quote), at,
                                          pinsFor(quote));
    } catch (const VeniceAttestationVerifier::Failure& failure) {
        FUZZ_CHECK(!failure.describe().isEmpty());
        FUZZ_CHECK(failure.fallbackNotice().endsWith(QStringLiteral(", so this reply is from the model on your computer.")));
        FUZZ_CHECK(failure.kind() != Kind::wrongModel);
        if (!document->intelQuote)
            FUZZ_CHECK(failure.kind() == Kind::noQuote);
        else if (!document->signingPublicKey)
            FUZZ_CHECK(failure.kind() == Kind::noSigningKey);
        else if (!document->echoedNonce)
            FUZZ_CHECK(failure.kind() == Kind::nonceMismatch);

        switch (failure.kind()) {
        case Kind::quote:
        case Kind::measurementsNotAllowed:
        case Kind::configuration:
        case Kind::gpuEvidence:
        case Kind::gpuEvidenceMissing: {
            FUZZ_CHECK(quote.has_value());
            const QByteArray address = signingAddress(*document->signingPublicKey).value();
            FUZZ_CHECK(quote->report.reportData == address + QByteArray(12, '\0') + nonce);
            FUZZ_CHECK(!document->signingAddress || *document->signingAddress == address);
            break;
        }
        case Kind::quoteMalformed:
            FUZZ_CHECK(!quote.has_value());
            break;
        default:
            break;
        }
        return 0;
    }
    // No configuration is reviewed, so nothing can verify.
    FUZZ_CHECK(false);
    return 0;
}
