/*
 * Decides whether a parsed TDX quote can be believed, by joining separate proofs into one chain.
 * The quote's signature is checked with a key that the quote itself carries, which alone says
 * nothing about who owns that key. The certificate chain, the signature over the enclave's report
 * and the hash inside that report then tie the key to an enclave, and checkQuotingEnclave()
 * settles which enclave it is. Dropping one link leaves the others without meaning. Nothing is
 * returned: a failed check throws Failure, and a normal return is the only sign of success.
 */
#include "TDXQuoteVerifier.h"

#include "EcdsaSignature.h"
#include "PrivateCloudBuildSettings.h"
#include "support/crypto/Crypto.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>

namespace TDXQuoteVerifier {

namespace {

// The SGX report body of the quoting enclave.
constexpr qsizetype qeReportLength = 384;
constexpr qsizetype qeAttributesOffset = 48;
constexpr qsizetype qeMRSignerOffset = 128;
constexpr qsizetype qeMRSignerLength = 32;
constexpr qsizetype qeProductIDOffset = 256;
// The report data fills the end of the report: 320 + 64 = 384.
constexpr qsizetype qeReportDataOffset = 320;

constexpr std::uint8_t tdDebugBit = 0x01;  // first byte of the TD attributes
constexpr std::uint8_t qeDebugBit = 0x02;  // first byte of the enclave's attributes

const char* kindText(Failure::Kind kind)
{
    switch (kind) {
    case Failure::Kind::quotingEnclaveNotIntel:
        return "quotingEnclaveNotIntel";
    case Failure::Kind::certificateChain:
        return "certificateChain";
    case Failure::Kind::quoteSignatureInvalid:
        return "quoteSignatureInvalid";
    case Failure::Kind::quotingEnclaveSignatureInvalid:
        return "quotingEnclaveSignatureInvalid";
    case Failure::Kind::attestationKeyNotBoundToQuotingEnclave:
        return "attestationKeyNotBoundToQuotingEnclave";
    case Failure::Kind::debugEnclave:
        return "debugEnclave";
    }
    return "unknown";
}

// Whether a certificate lets its key make signatures: a key usage extension, when present, must
// include digitalSignature (RFC 5280 4.2.1.3). Unreadable bytes do not.
bool keyMaySign(const QByteArray& der)
{
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves `data` past what it parsed, so comparing it with the end of the array rejects
    // a certificate followed by extra bytes. The unique_ptr frees the certificate on each way out.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &data, der.size()), &X509_free);
    if (!certificate || data != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return false;
    // Without a key usage extension OpenSSL returns all bits set, so the test passes for such a
    // certificate.
    return (X509_get_key_usage(certificate.get()) & KU_DIGITAL_SIGNATURE) != 0;
}

QString lowercaseHex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

}  // namespace

Expectations Expectations::builtIn()
{
    // The product ID is not set here and keeps its default of 2.
    Expectations expected;
    expected.intelRootSha256 = QString::fromUtf16(PrivateCloudBuildSettings::intelRootSha256);
    expected.quotingEnclaveMRSigner = QString::fromUtf16(PrivateCloudBuildSettings::quotingEnclaveMRSigner);
    return expected;
}

Failure::Failure(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
{
    // Uses m_text since the parameter has been moved from. Without a text the message ends after
    // the kind, as in "TDX quote refused: debugEnclave".
    m_what = QByteArray("TDX quote refused: ") + kindText(kind);
    if (!m_text.isEmpty())
        m_what += ": " + m_text.toUtf8();
}

const char* Failure::what() const noexcept
{
    return m_what.constData();
}

void verify(const TDXQuote& quote, const QDateTime& at, const Expectations& expected)
{
    // A debug trust domain can be read and changed by its host: nothing it reports counts. A
    // report without attributes is treated the same way.
    if (quote.report.tdAttributes.isEmpty() || (std::uint8_t(quote.report.tdAttributes.at(0)) & tdDebugBit))
        throw Failure(Failure::Kind::debugEnclave);

    // Covers the raw header and report body, so the TD attributes tested above are also protected
    // by this signature.
    if (!EcdsaSignature::verify(EcdsaSignature::Curve::p256, quote.attestationKey, quote.signedBody,
                                quote.signature))
        throw Failure(Failure::Kind::quoteSignatureInvalid);

    // Validity is judged at the time `at`, not at the current time. A ChainError is turned into a
    // Failure whose text says what went wrong with the chain.
    try {
        PEMCertificates::verifyChain(quote.certificateChain, expected.intelRootSha256, at);
    } catch (const PEMCertificates::ChainError& error) {
        throw Failure(Failure::Kind::certificateChain, describeChainError(error));
    }

    // The PCK certificate's key signed the enclave's report: it must be a P-256 key that its
    // certificate allows to make signatures.
    if (!keyMaySign(quote.certificateChain.constFirst()))
        throw Failure(Failure::Kind::quotingEnclaveSignatureInvalid);
    // A leaf key that cannot be extracted counts as a failed enclave signature, not as a chain
    // failure: the chain itself has passed by now.
    QByteArray pckKey;
    try {
        pckKey = PEMCertificates::leafPublicKey(quote.certificateChain.constFirst());
    } catch (const PEMCertificates::ChainError&) {
        throw Failure(Failure::Kind::quotingEnclaveSignatureInvalid);
    }
    // The exact size is tested before the signature, and it also keeps the slice of the report
    // data below within bounds.
    if (quote.qeReport.size() != qeReportLength
        || !EcdsaSignature::verify(EcdsaSignature::Curve::p256, pckKey, quote.qeReport, quote.qeReportSignature))
        throw Failure(Failure::Kind::quotingEnclaveSignatureInvalid);

    // The enclave's report data: SHA-256 of the attestation key and its authentication data,
    // then 32 zero bytes.
    const QByteArrayView reportData = QByteArrayView(quote.qeReport).sliced(qeReportDataOffset, 64);
    // The order matters: key first, then authentication data. If the latter is empty, the hash
    // covers the 64 key bytes alone.
    const QByteArray binding = Crypto::sha256(quote.attestationKey + quote.qeAuthenticationData);
    if (!Crypto::constantTimeEqual(reportData.first(32), binding)
        || reportData.sliced(32) != QByteArrayView(QByteArray(32, '\0')))
        throw Failure(Failure::Kind::attestationKeyNotBoundToQuotingEnclave);

    // Comes last because the report's fields mean something only once its signature has been
    // verified.
    checkQuotingEnclave(quote.qeReport, expected);
}

void checkQuotingEnclave(QByteArrayView qeReport, const Expectations& expected)
{
    // This function can be called on its own, so it checks the length itself before reading at
    // fixed offsets. Unlike verify(), it accepts a longer report.
    if (qeReport.size() < qeReportLength)
        throw Failure(Failure::Kind::quotingEnclaveNotIntel,
                      QStringLiteral("the quoting enclave's report is too short to read"));
    // A first attribute byte of 0x07 has the debug bit set and is refused; 0x05 passes this test.
    if (std::uint8_t(qeReport.at(qeAttributesOffset)) & qeDebugBit)
        throw Failure(Failure::Kind::quotingEnclaveNotIntel, QStringLiteral("the quoting enclave is in debug mode"));

    // An empty expected signer (not configured) never matches a 64-character digest.
    const QString mrSigner = lowercaseHex(qeReport.sliced(qeMRSignerOffset, qeMRSignerLength));
    // The expected value is lowercased to match the computed hex, so its configured case does not
    // matter. The message shows only the first 16 of the 64 characters.
    if (mrSigner != expected.quotingEnclaveMRSigner.toLower())
        throw Failure(Failure::Kind::quotingEnclaveNotIntel,
                      QStringLiteral("the quoting enclave was signed by ") + mrSigner.left(16)
                          + QStringLiteral(", not by Intel"));

    // Little-endian: the bytes 02 00 give product 2, whereas 00 02 would give 512.
    const std::uint16_t productID = std::uint16_t(std::uint8_t(qeReport.at(qeProductIDOffset))
                                                  | (std::uint16_t(std::uint8_t(qeReport.at(qeProductIDOffset + 1))) << 8));
    if (productID != expected.quotingEnclaveProductID)
        throw Failure(Failure::Kind::quotingEnclaveNotIntel,
                      QStringLiteral("the quoting enclave is Intel product ") + QString::number(productID)
                          + QStringLiteral(", not the TDX quoting enclave"));
}

QString describeChainError(const PEMCertificates::ChainError& error)
{
    // A root digest is cut to 16 characters for display, while the reason for a rejected chain is
    // passed on whole.
    switch (error.kind()) {
    case PEMCertificates::ChainError::Kind::rootNotPinned:
        return QStringLiteral("the chain ends at an unexpected root (") + error.payload().left(16)
            + QStringLiteral(")");
    case PEMCertificates::ChainError::Kind::chainRejected:
        return error.payload();
    case PEMCertificates::ChainError::Kind::malformedCertificate:
        return QStringLiteral("a certificate in the chain could not be read");
    case PEMCertificates::ChainError::Kind::noPublicKey:
        return QStringLiteral("the leaf certificate carries no usable public key");
    }
    return QStringLiteral("the certificate chain did not verify");
}

}  // namespace TDXQuoteVerifier
