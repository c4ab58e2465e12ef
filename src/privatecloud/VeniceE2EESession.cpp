#include "privatecloud/VeniceE2EESession.h"

#include "privatecloud/PEMCertificates.h"
#include "support/crypto/AesGcm.h"
#include "support/crypto/Crypto.h"
#include "support/crypto/CryptoError.h"
#include "support/crypto/SymmetricKey.h"

#include <openssl/crypto.h>

#include <optional>

namespace {

using Failure = VeniceE2EESession::Failure;

constexpr qsizetype publicKeySize = 65;

// Holds a secret in a byte array and overwrites it when the holder goes away.
class WipedBytes {
public:
    explicit WipedBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes()
    {
        if (!m_bytes.isEmpty() && m_bytes.isDetached())
            OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size()));
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The AES-256-GCM key of one sealed text: HKDF-SHA256 of the shared X coordinate, empty salt.
// Throws what the key agreement or the key derivation throws.
SymmetricKey messageKey(QByteArrayView privateKey, QByteArrayView peerPublicKey)
{
    const WipedBytes shared(Secp256k1::sharedSecret(privateKey, peerPublicKey));
    const WipedBytes derived(Crypto::hkdfSha256(shared.bytes(), {}, VeniceE2EESession::hkdfInfo(), SymmetricKey::size));
    std::optional<SymmetricKey> key = SymmetricKey::fromBytes(derived.bytes());
    if (!key)
        throw CryptoError("derived key has the wrong size");
    return *std::move(key);
}

VeniceAttestationVerifier::Verified withCheckedModelKey(VeniceAttestationVerifier::Verified enclave)
{
    if (!Secp256k1::validatePublicKey(enclave.modelPublicKey))
        throw Failure(Failure::Kind::badModelKey);
    return enclave;
}

Secp256k1::KeyPair newSessionKey()
{
    try {
        return Secp256k1::KeyPair::generate();
    } catch (const Secp256k1::Failure&) {
        throw Failure(Failure::Kind::sealFailed);
    }
}

}  // namespace

const char* VeniceE2EESession::Failure::what() const noexcept
{
    switch (m_kind) {
    case Kind::badModelKey: return "the enclave's model key is not a valid uncompressed secp256k1 point";
    case Kind::sealFailed: return "the text could not be sealed";
    case Kind::openFailed: return "the sealed text could not be opened";
    }
    return "sealed-turn session failure";
}

// The model key is checked before the session key is made, so a bad key costs no key generation.
VeniceE2EESession::VeniceE2EESession(VeniceAttestationVerifier::Verified enclave)
    : m_enclave(withCheckedModelKey(std::move(enclave))),
      m_sessionKey(newSessionKey()),
      m_modelKey(m_enclave.modelPublicKey)
{
}

const QByteArray& VeniceE2EESession::hkdfInfo()
{
    static const QByteArray info = QByteArrayLiteral("ecdsa_encryption");
    return info;
}

QString VeniceE2EESession::seal(const QString& text) const
{
    try {
        // A fresh ephemeral key for every text; its secret is wiped when it goes out of scope.
        const Secp256k1::KeyPair ephemeral = Secp256k1::KeyPair::generate();
        const SymmetricKey key = messageKey(ephemeral.privateKey(), m_modelKey);
        const QByteArray box = AesGcm::seal(key, text.toUtf8());  // fresh nonce, ciphertext, tag
        return QString::fromLatin1((ephemeral.publicKey() + box).toHex());
    } catch (const Secp256k1::Failure&) {
        throw Failure(Failure::Kind::sealFailed);
    } catch (const CryptoError&) {
        throw Failure(Failure::Kind::sealFailed);
    }
}

QString VeniceE2EESession::open(QStringView hexText) const
{
    const std::optional<QByteArray> sealed = dataFromHex(hexText);
    if (!sealed || sealed->size() < sealedOverhead)
        throw Failure(Failure::Kind::openFailed);
    try {
        const SymmetricKey key = messageKey(m_sessionKey.privateKey(), QByteArrayView(*sealed).first(publicKeySize));
        const std::optional<QByteArray> plaintext = AesGcm::open(key, QByteArrayView(*sealed).sliced(publicKeySize));
        if (!plaintext)
            throw Failure(Failure::Kind::openFailed);
        return QString::fromUtf8(*plaintext);
    } catch (const Secp256k1::Failure&) {
        throw Failure(Failure::Kind::openFailed);
    } catch (const CryptoError&) {
        throw Failure(Failure::Kind::openFailed);
    }
}
