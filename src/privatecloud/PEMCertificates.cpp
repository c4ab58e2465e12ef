#include "PEMCertificates.h"

#include "privatecloud/OpenSslDeleter.h"
#include "support/Encoding.h"
#include "support/crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace PEMCertificates {

namespace {

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;

struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // certificates owned elsewhere
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackDeleter>;

const QString kNotAssembled = QStringLiteral("the chain could not be assembled");
const QString kDidNotVerify = QStringLiteral("the certificate chain did not verify");

const char* kindText(ChainError::Kind kind)
{
    switch (kind) {
    case ChainError::Kind::rootNotPinned: return "rootNotPinned";
    case ChainError::Kind::chainRejected: return "chainRejected";
    case ChainError::Kind::malformedCertificate: return "malformedCertificate";
    case ChainError::Kind::noPublicKey: return "noPublicKey";
    }
    return "unknown";
}

// One DER certificate, or null when the bytes are not exactly one certificate (trailing bytes
// after it count as malformed).
X509Ptr parseDer(QByteArrayView der)
{
    if (der.isEmpty())
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto* start = p;
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    if (!cert || p - start != der.size())
        return {};
    return cert;
}

QByteArray coordinate(EVP_PKEY* key, const char* name, int size)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return {};
    BnPtr value(raw);
    QByteArray out(size, '\0');
    if (BN_bn2binpad(value.get(), reinterpret_cast<unsigned char*>(out.data()), size) != size)
        return {};
    return out;
}

}  // namespace

ChainError::ChainError(Kind kind, QString payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_what(QByteArray(kindText(kind)) + (m_payload.isEmpty() ? QByteArray() : ": " + m_payload.toUtf8()))
{
}

const char* ChainError::what() const noexcept
{
    return m_what.constData();
}

QList<QByteArray> certificates(QStringView pem)
{
    static const QString beginLabel = QStringLiteral("-----BEGIN CERTIFICATE");
    static const QString endLabel = QStringLiteral("-----END CERTIFICATE");

    QList<QByteArray> result;
    std::optional<QString> open;
    qsizetype start = 0;
    while (start <= pem.size()) {
        qsizetype end = pem.indexOf(u'\n', start);
        if (end < 0)
            end = pem.size();
        // Trimming also drops the carriage return of CRLF line ends, so such text reads the same.
        const QStringView line = pem.sliced(start, end - start).trimmed();
        start = end + 1;

        if (line.startsWith(beginLabel)) {
            open = QString();
        } else if (line.startsWith(endLabel)) {
            if (open) {
                if (auto der = Base64::decode(QStringView(*open)))
                    result.append(*der);
                open.reset();
            }
        } else if (open && !line.isEmpty()) {
            open->append(line);
        }
    }
    return result;
}

void verifyChain(const QList<QByteArray>& chain, const QString& pinnedRootSha256Hex, const QDateTime& at)
{
    if (chain.isEmpty())
        throw ChainError(ChainError::Kind::malformedCertificate);

    // The pin is checked on the raw bytes before anything is parsed.
    const QString rootDigest = Hex::encodeToString(Crypto::sha256(chain.last()));
    if (rootDigest != pinnedRootSha256Hex.toLower())
        throw ChainError(ChainError::Kind::rootNotPinned, rootDigest);

    std::vector<X509Ptr> parsed;
    parsed.reserve(size_t(chain.size()));
    for (const QByteArray& der : chain) {
        X509Ptr cert = parseDer(der);
        if (!cert)
            throw ChainError(ChainError::Kind::malformedCertificate);
        parsed.push_back(std::move(cert));
    }

    // The pinned root is the store's only certificate: no default paths, no system roots, no
    // revocation data, no network. Every certificate after the leaf is offered as untrusted
    // material for building the path.
    StorePtr store(X509_STORE_new());
    StackPtr untrusted(sk_X509_new_null());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), parsed.back().get()) != 1)
        throw ChainError(ChainError::Kind::chainRejected, kNotAssembled);
    for (size_t i = 1; i < parsed.size(); ++i) {
        if (!sk_X509_push(untrusted.get(), parsed[i].get()))
            throw ChainError(ChainError::Kind::chainRejected, kNotAssembled);
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), parsed.front().get(), untrusted.get()) != 1)
        throw ChainError(ChainError::Kind::chainRejected, kNotAssembled);

    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, time_t(at.toSecsSinceEpoch()));
    // The pinned certificate is the anchor even when it is not self-signed; it is the only
    // certificate in the store, so no other anchor can be reached.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);

    if (X509_verify_cert(ctx.get()) == 1)
        return;
    const int error = X509_STORE_CTX_get_error(ctx.get());
    const char* reason = error != X509_V_OK ? X509_verify_cert_error_string(error) : nullptr;
    throw ChainError(ChainError::Kind::chainRejected, reason && *reason ? QString::fromUtf8(reason) : kDidNotVerify);
}

QByteArray leafPublicKey(QByteArrayView der)
{
    const X509Ptr cert = parseDer(der);
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (!key || !EVP_PKEY_is_a(key, "EC"))
        throw ChainError(ChainError::Kind::noPublicKey);
    // The coordinates are read as numbers, so a certificate that stores the point compressed
    // still gives X then Y at the field's full width.
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0)
        throw ChainError(ChainError::Kind::noPublicKey);
    const int size = (bits + 7) / 8;
    const QByteArray x = coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X, size);
    const QByteArray y = coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y, size);
    if (x.isEmpty() || y.isEmpty())
        throw ChainError(ChainError::Kind::noPublicKey);
    return x + y;
}

}  // namespace PEMCertificates

std::optional<QByteArray> dataFromHex(QStringView text)
{
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        text = text.sliced(2);
    if (text.isEmpty())
        return QByteArray();
    return Hex::decode(text);
}
