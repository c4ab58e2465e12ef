#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// The sealed-text scheme of the private cloud written a second time, straight on OpenSSL's
// primitives (EC keys on secp256k1, ECDH, HKDF, AES-256-GCM) and independent of the application's
// code: the known-answer tests compare against it and the fake private cloud seals and opens with it.
namespace TestSealing {

struct KeyPair {
    QByteArray privateKey;  // 32 bytes
    QByteArray publicKey;   // 65 bytes, uncompressed
};

// A fresh key pair, or the pair of a given 32-byte secret.
KeyPair generate();
KeyPair fromPrivateKey(const QByteArray& privateKey);

// The X coordinate of privateKey times publicKey (65 or 33 bytes); nothing when OpenSSL refuses.
std::optional<QByteArray> sharedX(const QByteArray& privateKey, const QByteArray& publicKey);
// HKDF-SHA256 with an empty salt and the info "ecdsa_encryption", 32 bytes.
QByteArray messageKey(const QByteArray& sharedSecret);
// Keccak-256 of `data` (the original padding, not SHA3-256), written out independently of Qt's.
QByteArray keccak256(const QByteArray& data);

// The sealed text of `text` to `recipientPublicKey` as lowercase hex, with the given ephemeral key
// and nonce (random ones when absent).
QString seal(const QString& text, const QByteArray& recipientPublicKey,
             const std::optional<KeyPair>& ephemeral = std::nullopt,
             const std::optional<QByteArray>& nonce = std::nullopt);
// The same for any plaintext bytes, including bytes that are not UTF-8.
QString sealBytes(const QByteArray& plaintext, const QByteArray& recipientPublicKey,
                  const std::optional<KeyPair>& ephemeral = std::nullopt,
                  const std::optional<QByteArray>& nonce = std::nullopt);
// The text inside a sealed hex text for the holder of `privateKey`; nothing when it does not open.
std::optional<QString> open(const QString& hexText, const QByteArray& privateKey);

}  // namespace TestSealing
