#pragma once

#include "privatecloud/Secp256k1.h"
#include "privatecloud/VeniceAttestationVerifier.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>

// The keys of one private-cloud turn and its end-to-end encryption. Each outgoing text is sealed to
// the model key that the verified attestation vouches for, with a fresh ephemeral key and nonce;
// each sealed reply piece, which the server seals to this session's public key, is opened.
//
// Sealed text, both directions, as lowercase hexadecimal: the sender's ephemeral public key (65
// bytes, uncompressed), the AES-GCM nonce (12), the ciphertext (as long as the plaintext) and the
// tag (16). The message key is HKDF-SHA256 of the raw X coordinate of the secp256k1 shared point,
// with an empty salt, the info "ecdsa_encryption" and 32 bytes of output; the cipher is AES-256-GCM
// without associated data.
//
// Holds no mutable state after creation; one turn uses it on one thread.
class VeniceE2EESession {
public:
    class Failure final : public std::exception {
    public:
        enum class Kind { badModelKey, sealFailed, openFailed };

        explicit Failure(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

        friend bool operator==(const Failure& a, const Failure& b) { return a.m_kind == b.m_kind; }

    private:
        Kind m_kind;
    };

    // The bytes of the smallest sealed text (an empty plaintext): key, nonce and tag.
    static constexpr qsizetype sealedOverhead = 65 + 12 + 16;

    // Throws Failure badModelKey when the enclave's model key is not a valid 65-byte uncompressed
    // point, sealFailed when no key pair can be made.
    explicit VeniceE2EESession(VeniceAttestationVerifier::Verified enclave);

    // The HKDF info bytes, "ecdsa_encryption".
    static const QByteArray& hkdfInfo();

    // The sealed text of `text`'s UTF-8 bytes, lowercase hexadecimal. Throws Failure sealFailed.
    QString seal(const QString& text) const;
    // The text inside a sealed text (optional "0x", digits of either case); invalid UTF-8 is
    // replaced with U+FFFD. Throws Failure openFailed.
    QString open(QStringView hexText) const;

    const VeniceAttestationVerifier::Verified& enclave() const { return m_enclave; }
    const Secp256k1::KeyPair& sessionKey() const { return m_sessionKey; }
    const QByteArray& modelKey() const { return m_modelKey; }

private:
    VeniceAttestationVerifier::Verified m_enclave;
    Secp256k1::KeyPair m_sessionKey;
    QByteArray m_modelKey;
};
