#pragma once

#include "privatecloud/EcdsaSignature.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <memory>

// Keys and certificates made with OpenSSL while a test runs: a root, an intermediate and a leaf,
// with chosen curves, validity and key usage, so chain checks and signatures can be exercised
// without any real maker's certificate.
namespace TestPki {

enum class KeyType { p256, p384, rsa2048 };

// One private key with its raw public form.
class Key {
public:
    static Key generate(KeyType type);

    KeyType type() const { return m_type; }
    // X then Y (64 or 96 bytes); empty for RSA.
    QByteArray publicKeyXY() const;
    // A raw r||s ECDSA signature over `message` with the curve's hash (SHA-256 / SHA-384).
    QByteArray signRaw(QByteArrayView message) const;
    // The OpenSSL key (EVP_PKEY*), for building certificates.
    void* evpKey() const { return m_key.get(); }

private:
    KeyType m_type = KeyType::p256;
    std::shared_ptr<void> m_key;
};

struct CertificateOptions {
    QString commonName = QStringLiteral("Test certificate");
    QDateTime notBefore = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    QDateTime notAfter = QDateTime(QDate(2034, 1, 1), QTime(0, 0), Qt::UTC);
    bool certificateAuthority = false;  // basicConstraints CA:TRUE and keyCertSign/cRLSign
    bool digitalSignature = true;       // keyUsage digitalSignature (leaf)
    bool certificateSigning = true;     // with certificateAuthority: keyCertSign/cRLSign (false: a CA without them)
};

// A DER certificate for `subject`'s public key, signed by `issuer` (self-signed when `issuerDer`
// is empty, then `issuer` must be `subject`).
QByteArray makeCertificate(const Key& subject, const Key& issuer, const QByteArray& issuerDer,
                           const CertificateOptions& options);

// Root, intermediate and leaf; the leaf's key type is chosen, the CAs use `caType`.
struct Chain {
    Key rootKey, intermediateKey, leafKey;
    QByteArray root, intermediate, leaf;  // DER

    // Leaf first, root last.
    QList<QByteArray> certificates() const { return {leaf, intermediate, root}; }
    // Lowercase hex SHA-256 of the root's DER bytes.
    QString rootPin() const;
    // The three certificates as PEM text, leaf first, with "\n" line ends.
    QString pem() const;
};

struct ChainOptions {
    KeyType leafType = KeyType::p256;
    KeyType caType = KeyType::p256;
    CertificateOptions leaf;  // certificateAuthority is ignored for the leaf
};
Chain makeChain(const ChainOptions& options = {});

// One DER certificate as a PEM block with "\n" line ends.
QString pemBlock(const QByteArray& der);
// Lowercase hex SHA-256 of bytes.
QString sha256Hex(QByteArrayView bytes);

}  // namespace TestPki
