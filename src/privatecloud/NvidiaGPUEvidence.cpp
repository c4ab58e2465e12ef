/*
 * Turns evidence JSON into one record per GPU and then checks each record offline. parse only
 * decodes and checks the shape; it does no cryptography, so its result proves nothing until verify
 * has returned. verify takes the GPUs in list order and stops at the first failure, checking
 * nonces, then the certificate chain, then the report's signature with the leaf certificate's key.
 * Errors from the certificate code become a Failure with the GPU's index.
 */
#include "NvidiaGPUEvidence.h"

#include "EcdsaSignature.h"
#include "PrivateCloudBuildSettings.h"
#include "support/Encoding.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include <optional>

namespace {

using Failure = NvidiaGPUEvidence::Failure;

// A report is the measurements request (a 4-byte header, then the nonce) and the response,
// closed by a raw P-384 signature over everything before it.
constexpr qsizetype kNonceOffset = 4;
constexpr qsizetype kSignatureLength = 96;
constexpr qsizetype kMinimumExtra = 100;  // a report must be longer than the nonce plus this

const char* kindText(Failure::Kind kind)
{
    switch (kind) {
    case Failure::Kind::nonceMismatch: return "nonceMismatch";
    case Failure::Kind::nonceNotInReport: return "nonceNotInReport";
    case Failure::Kind::signatureInvalid: return "signatureInvalid";
    case Failure::Kind::certificateChain: return "certificateChain";
    case Failure::Kind::malformedPayload: return "malformedPayload";
    case Failure::Kind::noEvidence: return "noEvidence";
    }
    return "unknown";
}

[[noreturn]] void malformed()
{
    throw Failure(Failure::Kind::malformedPayload);
}

// A missing key yields an undefined value, which is no string, so absent and wrongly typed entries
// fail alike.
QString requiredString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        malformed();
    return value.toString();
}

// A leading "0x" is accepted: dataFromHex strips it, so "0x0aff" and "0aff" give the same bytes.
QByteArray requiredHex(const QJsonObject& object, QLatin1StringView key)
{
    std::optional<QByteArray> bytes = dataFromHex(requiredString(object, key));
    if (!bytes)
        malformed();
    return *bytes;
}

QByteArray requiredBase64(const QJsonObject& object, QLatin1StringView key)
{
    std::optional<QByteArray> bytes = Base64::decode(QStringView(requiredString(object, key)));
    if (!bytes)
        malformed();
    return *bytes;
}

QString optionalString(const QJsonObject& object, QLatin1StringView key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

}  // namespace

NvidiaGPUEvidence::Failure::Failure(Kind kind, int gpuIndex, QString reason)
    : m_kind(kind)
    , m_gpuIndex(gpuIndex)
    , m_reason(std::move(reason))
{
    // The text is built here because what() may not throw and returns a pointer into this object.
    // Index 2 with reason "x" gives "certificateChain for GPU 2: x".
    m_what = QByteArray(kindText(kind));
    if (kind != Kind::malformedPayload && kind != Kind::noEvidence)
        m_what += " for GPU " + QByteArray::number(gpuIndex);
    if (!m_reason.isEmpty())
        m_what += ": " + m_reason.toUtf8();
}

const char* NvidiaGPUEvidence::Failure::what() const noexcept
{
    return m_what.constData();
}

NvidiaGPUEvidence NvidiaGPUEvidence::parse(QStringView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        malformed();
    const QJsonObject top = document.object();

    NvidiaGPUEvidence evidence;
    evidence.nonce = requiredHex(top, QLatin1StringView("nonce"));
    const QJsonValue list = top.value(QLatin1StringView("evidence_list"));
    if (!list.isArray())
        malformed();
    evidence.architecture = optionalString(top, QLatin1StringView("arch"), QStringLiteral("unknown"));

    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject())
            malformed();
        const QJsonObject item = entry.toObject();
        GPU gpu;
        gpu.report = requiredBase64(item, QLatin1StringView("evidence"));
        // The field is Base64 around PEM text whose blocks are Base64 again, hence the second
        // decoding in certificates(). An empty chain is let through here and refused by
        // verifyChain.
        const QByteArray certificateText = requiredBase64(item, QLatin1StringView("certificate"));
        gpu.nonce = requiredHex(item, QLatin1StringView("nonce"));
        // An entry without its own value takes the set's, which must therefore be read before the
        // loop.
        gpu.architecture = optionalString(item, QLatin1StringView("arch"), evidence.architecture);
        // Invalid UTF-8 turns into replacement characters; the PEM blocks around it still count.
        gpu.certificateChain = PEMCertificates::certificates(QString::fromUtf8(certificateText));
        evidence.gpus.append(std::move(gpu));
    }
    if (evidence.gpus.isEmpty())
        throw Failure(Failure::Kind::noEvidence);
    return evidence;
}

void NvidiaGPUEvidence::verify(QByteArrayView expectedNonce, const QDateTime& at, const QString& nvidiaRootSha256) const
{
    if (QByteArrayView(nonce) != expectedNonce)
        throw Failure(Failure::Kind::nonceMismatch, -1);

    const qsizetype n = expectedNonce.size();
    for (qsizetype i = 0; i < gpus.size(); ++i) {
        const GPU& gpu = gpus.at(i);
        const int index = int(i);
        if (QByteArrayView(gpu.nonce) != expectedNonce)
            throw Failure(Failure::Kind::nonceMismatch, index);

        // The length test runs first and keeps the later slices in range. With a 32-byte nonce a
        // report needs at least 133 bytes; less the 96 of the signature, 37 stay signed, which
        // covers the nonce at bytes 4 to 35.
        if (gpu.report.size() <= n + kMinimumExtra
            || QByteArrayView(gpu.report).sliced(kNonceOffset, n) != expectedNonce)
            throw Failure(Failure::Kind::nonceNotInReport, index);

        // The chain comes before the signature, since the leaf's key means something only once it
        // leads to the pinned root. verifyChain also throws on an empty chain, so first() below
        // has an element.
        try {
            PEMCertificates::verifyChain(gpu.certificateChain, nvidiaRootSha256, at);
        } catch (const PEMCertificates::ChainError& error) {
            throw Failure(Failure::Kind::certificateChain, index, describeChainError(error));
        }

        const QByteArrayView report(gpu.report);
        const QByteArrayView message = report.first(report.size() - kSignatureLength);
        const QByteArrayView signature = report.last(kSignatureLength);
        QByteArray key;
        try {
            key = PEMCertificates::leafPublicKey(gpu.certificateChain.first());
        } catch (const PEMCertificates::ChainError&) {
            throw Failure(Failure::Kind::signatureInvalid, index);
        }
        // A leaf key on a smaller curve ends here as well: a 64-byte P-256 key fails verify's
        // length check.
        if (!EcdsaSignature::verify(EcdsaSignature::Curve::p384, key, message, signature))
            throw Failure(Failure::Kind::signatureInvalid, index);
    }
}

QString NvidiaGPUEvidence::builtInRoot()
{
    return QString::fromUtf16(PrivateCloudBuildSettings::nvidiaRootSha256);
}

QString NvidiaGPUEvidence::describeChainError(const PEMCertificates::ChainError& error)
{
    switch (error.kind()) {
    case PEMCertificates::ChainError::Kind::rootNotPinned:
        // The payload is the SHA-256 of the chain's last certificate in hex; the first 16 of its
        // 64 characters are shown, which is 8 bytes.
        return QStringLiteral("the chain ends at an unexpected root (") + error.payload().left(16) + u')';
    case PEMCertificates::ChainError::Kind::chainRejected:
        return error.payload();
    case PEMCertificates::ChainError::Kind::malformedCertificate:
    case PEMCertificates::ChainError::Kind::noPublicKey:
        // These kinds are thrown without a payload, so they share the general text.
        break;
    }
    return QStringLiteral("the certificate chain did not verify");
}
