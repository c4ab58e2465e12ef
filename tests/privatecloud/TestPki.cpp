/*
 * Makes throwaway keys and X.509 certificates for the tests with OpenSSL. A chain is made from the
 * top down: each certificate below the root needs its issuer's key and finished DER, from which it
 * takes the issuer name and key identifier. OpenSSL errors go through fail, which throws, so a
 * fault in the test material stops the test instead of looking like a refusal by the code under
 * test.
 */
#include "TestPki.h"

#include "privatecloud/OpenSslDeleter.h"

#include <QtCore/QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace TestPki {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("TestPki: ") + what);
}

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, OpenSslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;

EVP_PKEY* pkey(const Key& key)
{
    return static_cast<EVP_PKEY*>(key.evpKey());
}

const EVP_MD* digestFor(KeyType type)
{
    return type == KeyType::p384 ? EVP_sha384() : EVP_sha256();
}

// Bytes in one coordinate or one signature half. RSA would also get 32, so callers must turn it
// away first.
int scalarSize(KeyType type)
{
    return type == KeyType::p384 ? 48 : 32;
}

X509Ptr parse(const QByteArray& der)
{
    // d2i_X509 moves the pointer it is given, so it works on a local copy.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, der.size()));
    if (!cert)
        fail("issuer certificate is not DER");
    return cert;
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value)
{
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("cannot add an extension");
}

void setTime(ASN1_TIME* field, const QDateTime& when)
{
    if (!ASN1_TIME_set(field, static_cast<time_t>(when.toSecsSinceEpoch())))
        fail("cannot set a validity date");
}

}  // namespace

Key Key::generate(KeyType type)
{
    EVP_PKEY* made = nullptr;
    switch (type) {
    case KeyType::p256: made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
    case KeyType::p384: made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"); break;
    // EVP_PKEY_Q_keygen takes the size as a variadic argument and reads a size_t, so a plain int
    // would not do.
    case KeyType::rsa2048: made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)); break;
    }
    if (!made)
        fail("key generation failed");
    Key key;
    key.m_type = type;
    // Copies of a Key share one EVP_PKEY, freed when the last copy goes.
    key.m_key = std::shared_ptr<void>(made, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return key;
}

QByteArray Key::publicKeyXY() const
{
    if (m_type == KeyType::rsa2048)
        return {};
    unsigned char buffer[1 + 2 * 66];
    size_t length = 0;
    // The uncompressed point is 0x04, X and Y: 1 + 2 * 32 = 65 bytes for P-256 and 97 for P-384.
    // Another length or first byte would make the split into X and Y wrong, so it fails.
    if (EVP_PKEY_get_octet_string_param(pkey(*this), OSSL_PKEY_PARAM_PUB_KEY, buffer, sizeof buffer, &length) != 1
        || length != size_t(1 + 2 * scalarSize(m_type)) || buffer[0] != 0x04)
        fail("cannot read the public point");
    return QByteArray(reinterpret_cast<const char*>(buffer + 1), qsizetype(length - 1));
}

// OpenSSL signs into DER, whose size varies, while the raw form is r and s at fixed width: 64
// bytes for P-256, 96 for P-384. So this signs first, then takes the DER apart.
QByteArray Key::signRaw(QByteArrayView message) const
{
    if (m_type == KeyType::rsa2048)
        fail("raw signatures are for elliptic-curve keys");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digestFor(m_type), nullptr, pkey(*this)) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(message.data()), size_t(message.size())) != 1)
        fail("cannot start signing");
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), size_t(message.size())) != 1)
        fail("signing failed");
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    // The second signing call set length to the real size, which can be less than der.size().
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, long(length)));
    if (!sig)
        fail("cannot read the signature");
    const int size = scalarSize(m_type);
    QByteArray raw(2 * size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // Pads on the left with zeros; an r or s with a leading zero byte would otherwise come out
    // short and shift the rest.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, size) != size
        || BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + size, size) != size)
        fail("cannot write the raw signature");
    return raw;
}

QByteArray makeCertificate(const Key& subject, const Key& issuer, const QByteArray& issuerDer,
                           const CertificateOptions& options)
{
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
        fail("cannot make a certificate");

    // A random positive 127-bit serial, so two certificates never share one.
    BnPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail("cannot set the serial");

    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray commonName = options.commonName.toUtf8();
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.constData()),
                                   int(commonName.size()), -1, 0) != 1)
        fail("cannot set the subject");

    X509Ptr issuerCert;
    if (!issuerDer.isEmpty())
        issuerCert = parse(issuerDer);
    // An empty issuerDer makes the certificate its own issuer, so its subject must be set by now.
    // Otherwise the caller must pass the issuer key that belongs to issuerDer.
    X509* issuerX509 = issuerCert ? issuerCert.get() : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerX509)) != 1)
        fail("cannot set the issuer");

    setTime(X509_getm_notBefore(cert.get()), options.notBefore);
    setTime(X509_getm_notAfter(cert.get()), options.notAfter);

    if (X509_set_pubkey(cert.get(), pkey(subject)) != 1)
        fail("cannot set the public key");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerX509, cert.get(), nullptr, nullptr, 0);

    std::string usage;
    // Builds a list such as "critical,keyCertSign,cRLSign"; the first bit brings the critical mark
    // with it.
    auto addUsage = [&usage](const char* bit) {
        usage += usage.empty() ? "critical," : ",";
        usage += bit;
    };
    if (options.certificateAuthority) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        if (options.certificateSigning) {
            addUsage("keyCertSign");
            addUsage("cRLSign");
        }
    } else {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    }
    if (options.digitalSignature)
        addUsage("digitalSignature");
    if (usage.empty())
        addUsage("keyAgreement");  // a key usage that allows neither signing nor certifying
    addExtension(cert.get(), &ctx, NID_key_usage, usage);
    // The identifier is a hash of the public key, so that key must already be set. The authority
    // identifier below is taken from the issuer's own subject identifier, which each certificate
    // made here carries.
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (issuerCert)
        addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");

    // Signs last, because the signature covers all the fields above. The digest follows the
    // issuer's key, not the subject's: a P-384 leaf under a P-256 intermediate is signed with
    // SHA-256.
    if (X509_sign(cert.get(), pkey(issuer), digestFor(issuer.type())) <= 0)
        fail("cannot sign the certificate");

    const int length = i2d_X509(cert.get(), nullptr);
    if (length <= 0)
        fail("cannot encode the certificate");
    QByteArray der(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(cert.get(), &out) != length)
        fail("cannot encode the certificate");
    return der;
}

// Hashes the whole certificate, not just its key, so a root made anew from the same key has
// another pin.
QString Chain::rootPin() const
{
    return sha256Hex(root);
}

QString Chain::pem() const
{
    return pemBlock(leaf) + pemBlock(intermediate) + pemBlock(root);
}

Chain makeChain(const ChainOptions& options)
{
    Chain chain;
    chain.rootKey = Key::generate(options.caType);
    chain.intermediateKey = Key::generate(options.caType);
    chain.leafKey = Key::generate(options.leafType);

    CertificateOptions ca;
    ca.certificateAuthority = true;
    ca.digitalSignature = false;
    ca.commonName = QStringLiteral("Test Root");
    chain.root = makeCertificate(chain.rootKey, chain.rootKey, {}, ca);
    ca.commonName = QStringLiteral("Test Intermediate");
    chain.intermediate = makeCertificate(chain.intermediateKey, chain.rootKey, chain.root, ca);

    CertificateOptions leaf = options.leaf;
    // Overrides the caller's option: the last certificate of this chain is never a CA.
    leaf.certificateAuthority = false;
    chain.leaf = makeCertificate(chain.leafKey, chain.intermediateKey, chain.intermediate, leaf);
    return chain;
}

QString pemBlock(const QByteArray& der)
{
    const QByteArray base64 = der.toBase64();
    QString text = QStringLiteral("-----BEGIN CERTIFICATE-----\n");
    // PEM lines hold 64 characters; mid returns what is left for a shorter last line.
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += QString::fromLatin1(base64.mid(i, 64)) + u'\n';
    text += QStringLiteral("-----END CERTIFICATE-----\n");
    return text;
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace TestPki
