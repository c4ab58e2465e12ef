/*
 * Wraps libsecp256k1 to make key pairs, check public keys, derive a shared secret and turn a
 * public key into a signing address. The operations that use the library fetch the one shared
 * context and check it for null before going on. Secrets live in byte arrays that are moved rather
 * than copied, since wiping works only on a buffer with a single owner. The signing address needs
 * no context, because it is a plain hash of the encoded key.
 */
#include "privatecloud/Secp256k1.h"

#include <QtCore/QCryptographicHash>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <mutex>
#include <utility>

namespace {

constexpr qsizetype privateKeySize = 32;
constexpr qsizetype uncompressedKeySize = 65;
constexpr char uncompressedPrefix = 0x04;
constexpr int maximumCandidates = 8;

// The process's one library context, made on first use and only read afterwards. Null when the
// library could not make it; making it is not tried again.
const secp256k1_context* context()
{
    static std::once_flag once;
    static secp256k1_context* made = nullptr;
    // Threads that arrive during the first call wait here until `made` is set, so none returns the
    // pointer early.
    std::call_once(once, [] { made = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY); });
    return made;
}

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

// Overwrites a secret with zeros. Only storage this array owns alone is wiped: a shared buffer
// belongs to another holder too, and writing would first detach a copy of it.
void wipe(QByteArray& secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

// Hands the raw X coordinate of the shared point to secp256k1_ecdh, in place of its default hash.
int copyX(unsigned char* output, const unsigned char* x32, const unsigned char* /*y32*/, void* /*data*/)
{
    // A zero returned from here makes secp256k1_ecdh fail, which sharedSecret() reports as
    // keyAgreementFailed.
    if (!output || !x32)
        return 0;
    std::copy(x32, x32 + 32, output);
    return 1;
}

std::optional<secp256k1_pubkey> parse(const secp256k1_context* ctx, QByteArrayView encoded)
{
    // An empty view may carry a null data pointer, so it is turned away before the library sees
    // it. Other lengths are left to the library; callers that accept one form only must test for
    // it first.
    if (encoded.isEmpty())
        return std::nullopt;
    secp256k1_pubkey key;
    if (secp256k1_ec_pubkey_parse(ctx, &key, bytes(encoded), size_t(encoded.size())) != 1)
        return std::nullopt;
    return key;
}

}  // namespace

namespace Secp256k1 {

const char* Failure::what() const noexcept
{
    switch (m_kind) {
    case Kind::noRandomness: return "the secure random generator failed";
    case Kind::invalidPrivateKey: return "invalid secp256k1 private key";
    case Kind::invalidPublicKey: return "invalid secp256k1 public key";
    case Kind::keyAgreementFailed: return "secp256k1 key agreement failed";
    }
    return "secp256k1 failure";
}

KeyPair KeyPair::generate()
{
    const secp256k1_context* ctx = context();
    if (!ctx)
        throw Failure(Failure::Kind::keyAgreementFailed);
    // The library refuses a zero scalar and one at or above the group order. Random 32-byte values
    // almost never fall there, so the first pass nearly always succeeds and the bound only keeps
    // the loop finite.
    for (int attempt = 0; attempt < maximumCandidates; ++attempt) {
        QByteArray candidate(privateKeySize, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(candidate.data()), int(candidate.size())) != 1) {
            wipe(candidate);
            throw Failure(Failure::Kind::noRandomness);
        }
        secp256k1_pubkey key;
        // The candidate is moved into the pair, leaving a single owner of the buffer, which the
        // destructor's wipe depends on.
        if (secp256k1_ec_seckey_verify(ctx, bytes(candidate)) == 1
            && secp256k1_ec_pubkey_create(ctx, &key, bytes(candidate)) == 1)
            return KeyPair(std::move(candidate), Secp256k1::publicKey(key));
        wipe(candidate);
    }
    throw Failure(Failure::Kind::invalidPrivateKey);
}

KeyPair::KeyPair(QByteArray privateKey, QByteArray publicKey)
    : m_privateKey(std::move(privateKey)), m_publicKey(std::move(publicKey))
{
}

// Leaves `other` with empty arrays, so its destructor has nothing to wipe and the secret stays in
// one place.
KeyPair::KeyPair(KeyPair&& other) noexcept
    : m_privateKey(std::exchange(other.m_privateKey, {})), m_publicKey(std::exchange(other.m_publicKey, {}))
{
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept
{
    // Without this test, moving a pair onto itself would wipe its own secret.
    if (this != &other) {
        // The old secret must be overwritten before the assignment, which would otherwise just
        // release its buffer with the bytes still in it.
        wipe(m_privateKey);
        m_privateKey = std::exchange(other.m_privateKey, {});
        m_publicKey = std::exchange(other.m_publicKey, {});
    }
    return *this;
}

KeyPair::~KeyPair() { wipe(m_privateKey); }

bool validatePublicKey(QByteArrayView bytes)
{
    const secp256k1_context* ctx = context();
    // The size is tested before front(), which must not be called on an empty view. The prefix
    // test also shuts out the 65-byte hybrid encodings (0x06 and 0x07) that the library would
    // parse.
    if (!ctx || bytes.size() != uncompressedKeySize || bytes.front() != uncompressedPrefix)
        return false;
    return parse(ctx, bytes).has_value();
}

QByteArray sharedSecret(QByteArrayView privateKey, QByteArrayView publicKey)
{
    const secp256k1_context* ctx = context();
    // Only the length of the private key is checked here; a scalar out of range is refused later
    // by secp256k1_ecdh.
    if (!ctx || privateKey.size() != privateKeySize)
        throw Failure(Failure::Kind::invalidPrivateKey);
    const std::optional<secp256k1_pubkey> key = parse(ctx, publicKey);
    if (!key)
        throw Failure(Failure::Kind::invalidPublicKey);
    // copyX writes exactly 32 bytes into this buffer, so its size must not be reduced.
    QByteArray secret(32, '\0');
    if (secp256k1_ecdh(ctx, reinterpret_cast<unsigned char*>(secret.data()), &*key, bytes(privateKey), copyX, nullptr) != 1) {
        wipe(secret);
        throw Failure(Failure::Kind::keyAgreementFailed);
    }
    return secret;
}

QByteArray publicKey(const secp256k1_pubkey& key)
{
    const secp256k1_context* ctx = context();
    if (!ctx)
        return {};
    QByteArray out(uncompressedKeySize, '\0');
    // Goes in as the room available and comes back as the number of bytes written.
    size_t length = size_t(out.size());
    if (secp256k1_ec_pubkey_serialize(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, &key,
                                      SECP256K1_EC_UNCOMPRESSED) != 1)
        return {};
    out.truncate(qsizetype(length));
    return out;
}

}  // namespace Secp256k1

std::optional<QByteArray> signingAddress(QByteArrayView publicKey)
{
    // Tests the form only; whether the point lies on the curve is for validatePublicKey() to say.
    if (publicKey.size() != uncompressedKeySize || publicKey.front() != uncompressedPrefix)
        return std::nullopt;
    // Of the 65 bytes, 64 are hashed to a 32-byte digest, and its bytes 12 to 31 become the
    // address.
    const QByteArray digest = QCryptographicHash::hash(publicKey.sliced(1), QCryptographicHash::Keccak_256);
    return digest.right(20);
}
