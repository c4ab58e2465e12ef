#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <exception>
#include <optional>

// The library declares its public-key value as a typedef of an unnamed struct, which cannot be
// forward-declared.
#include <secp256k1.h>

// secp256k1 keys over libsecp256k1: key pairs, the check of a public key, and the Diffie-Hellman
// shared secret as the raw X coordinate of the shared point (not the library's default hash of it).
// The library context is made once per process, on first use, and then only read, so every
// function may be called from any thread.
namespace Secp256k1 {

class Failure final : public std::exception {
public:
    enum class Kind { noRandomness, invalidPrivateKey, invalidPublicKey, keyAgreementFailed };

    explicit Failure(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

    friend bool operator==(const Failure& a, const Failure& b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A key pair: the 32-byte secret scalar and the 65-byte uncompressed public key (0x04, X, Y). The
// secret is overwritten with zeros when the pair is destroyed. Move-only, so the secret is never
// copied into memory that is not wiped.
class KeyPair {
public:
    // Draws a secret from the system's secure random generator, up to 8 candidates. Throws
    // Failure: noRandomness (the generator failed), invalidPrivateKey (8 candidates refused),
    // keyAgreementFailed (no library context).
    static KeyPair generate();

    KeyPair(KeyPair&& other) noexcept;
    KeyPair& operator=(KeyPair&& other) noexcept;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    ~KeyPair();

    const QByteArray& privateKey() const { return m_privateKey; }
    const QByteArray& publicKey() const { return m_publicKey; }

private:
    KeyPair(QByteArray privateKey, QByteArray publicKey);
    QByteArray m_privateKey;
    QByteArray m_publicKey;
};

// True when `bytes` are 65 bytes beginning 0x04 that the library parses as a curve point.
bool validatePublicKey(QByteArrayView bytes);

// The 32-byte X coordinate of privateKey times publicKey. `publicKey` may be in any encoding the
// library parses (compressed included). Throws Failure: invalidPrivateKey (no context, or not 32
// bytes), invalidPublicKey (not parseable), keyAgreementFailed (the library refused the secret).
QByteArray sharedSecret(QByteArrayView privateKey, QByteArrayView publicKey);

// The 65-byte uncompressed encoding of a library public key.
QByteArray publicKey(const secp256k1_pubkey& key);

}  // namespace Secp256k1

// The 20-byte signing address of a 65-byte uncompressed public key: the last 20 bytes of the
// Keccak-256 (not SHA3-256) digest of its 64 bytes after 0x04. Nothing for any other length or form.
std::optional<QByteArray> signingAddress(QByteArrayView publicKey);
