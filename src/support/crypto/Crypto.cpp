/*
 * Does the cryptography on top of OpenSSL: random bytes, hashes, HMAC, HKDF, comparison, the
 * making and wiping of keys, and AES-256-GCM. Calls that cannot do their work throw CryptoError,
 * while open() returns nothing for a box that is too short or does not authenticate. seal() builds
 * nonce, ciphertext and tag in one buffer, and open() takes them apart by the same sizes. Both
 * need the same key and the same associated data, which is not stored in the box.
 */
#include "support/crypto/Crypto.h"

#include "support/crypto/AesGcm.h"
#include "support/crypto/CryptoError.h"
#include "support/crypto/SymmetricKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// The free function is a template argument, so the pointers below need no stored deleter, and a
// context is freed when a CryptoError is thrown halfway too.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }
// The non-const data() detaches a shared array first, so what OpenSSL writes does not show up in
// other copies.
unsigned char* bytes(QByteArray& v) { return reinterpret_cast<unsigned char*>(v.data()); }

QByteArray digest(const EVP_MD* md, QByteArrayView data)
{
    // Sized by the algorithm: 32 bytes for SHA-256, 48 for SHA-384.
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), bytes(out), &length, md, nullptr) != 1)
        throw CryptoError("digest failed");
    return out;
}

// The cipher is looked up once; OpenSSL 3 otherwise fetches it from the provider on every call.
const EVP_CIPHER* aes256gcm()
{
    // Kept for the life of the process. A failed fetch is kept as well, so later calls throw
    // without trying again.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher)
        throw CryptoError("AES-256-GCM is not available");
    return cipher;
}

}  // namespace

namespace Crypto {

QByteArray randomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), int(count)) != 1)
        throw CryptoError("random bytes unavailable");
    return out;
}

QByteArray sha256(QByteArrayView data) { return digest(EVP_sha256(), data); }
QByteArray sha384(QByteArrayView data) { return digest(EVP_sha384(), data); }

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    static const unsigned char empty = 0;
    // An empty view may carry a null pointer; an empty key is passed as a real address with length
    // 0 instead.
    const unsigned char* keyBytes = key.isEmpty() ? &empty : bytes(key);
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()), bytes(data), size_t(data.size()), bytes(out), &length))
        throw CryptoError("HMAC failed");
    return out;
}

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    // HKDF numbers its blocks with a single byte, so SHA-256 yields at most 255 blocks of 32
    // bytes, 8160 in all.
    if (length <= 0 || length > 255 * 32)
        throw CryptoError("HKDF output length out of range");
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        throw CryptoError("HKDF is not available");
    KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        throw CryptoError("HKDF context failed");

    char digestName[] = "SHA256";
    // Room for digest, key, salt, info and the end mark. An empty salt or info is left out and the
    // rest moves up: without a salt, info sits at index 2 and the end mark at 3. The entries point
    // at the caller's bytes and at digestName, which must stay alive until the derivation is done.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(inputKey.data()),
                                                    size_t(inputKey.size()));
    if (!salt.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                                        size_t(salt.size()));
    if (!info.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                                        size_t(info.size()));
    params[n] = OSSL_PARAM_construct_end();

    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), bytes(out), size_t(length), params) != 1)
        throw CryptoError("HKDF failed");
    return out;
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    // A difference in length shows in the timing; for equal lengths, the place where the contents
    // differ does not.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

}  // namespace Crypto

SymmetricKey SymmetricKey::generate() { return SymmetricKey(Crypto::randomBytes(size)); }

std::optional<SymmetricKey> SymmetricKey::fromBytes(QByteArrayView raw)
{
    if (raw.size() != size)
        return std::nullopt;
    // The bytes are copied, so the key does not depend on the caller's buffer.
    return SymmetricKey(raw.toByteArray());
}

SymmetricKey::~SymmetricKey()
{
    // Wipe only when this is the last holder of the shared buffer.
    if (!m_bytes.isEmpty() && !m_bytes.isDetached())
        return;
    // On a shared array data() would detach, and the wipe would hit a fresh copy instead of the
    // key. OPENSSL_cleanse is used because a plain memset before the buffer is freed may be
    // optimised away.
    if (!m_bytes.isEmpty())
        OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size()));
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b)
{
    return Crypto::constantTimeEqual(a.m_bytes, b.m_bytes);
}

namespace AesGcm {

QByteArray seal(const SymmetricKey& key, QByteArrayView plaintext, QByteArrayView associatedData)
{
    // The nonce goes at the front of the box, so the caller need not keep it for open().
    const QByteArray nonce = Crypto::randomBytes(nonceSize);
    return seal(key, nonce, plaintext, associatedData);
}

QByteArray seal(const SymmetricKey& key, QByteArrayView nonce, QByteArrayView plaintext,
                QByteArrayView associatedData)
{
    if (nonce.size() != nonceSize)
        throw CryptoError("AES-GCM nonce must be 12 bytes");
    // OpenSSL takes lengths as int; with the overhead subtracted, the size of the whole box fits
    // one too.
    if (plaintext.size() > std::numeric_limits<int>::max() - overhead)
        throw CryptoError("AES-GCM input too large");

    // A plaintext of 5 bytes gives a box of 33: the nonce in bytes 0 to 11, the ciphertext in 12
    // to 16, the tag in 17 to 32.
    QByteArray box(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
    std::memcpy(box.data(), nonce.data(), size_t(nonceSize));
    unsigned char* out = bytes(box) + nonceSize;

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context || EVP_EncryptInit_ex2(context.get(), aes256gcm(), key.data(), bytes(nonce), nullptr) != 1)
        throw CryptoError("AES-GCM setup failed");
    // A null output marks the input as associated data: it is authenticated but not encrypted, and
    // must go in before the text.
    if (!associatedData.isEmpty() &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        throw CryptoError("AES-GCM failed");
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(context.get(), out, &length, bytes(plaintext), int(plaintext.size())) != 1)
        throw CryptoError("AES-GCM failed");
    // The tag exists only after the final step, which adds no bytes of its own in GCM, so the tag
    // follows the ciphertext directly.
    if (EVP_EncryptFinal_ex(context.get(), out + plaintext.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), out + plaintext.size()) != 1)
        throw CryptoError("AES-GCM failed");
    return box;
}

std::optional<QByteArray> open(const SymmetricKey& key, QByteArrayView box, QByteArrayView associatedData)
{
    // A box of exactly 28 bytes passes: it holds an empty plaintext, whose tag is still checked.
    if (box.size() < overhead)
        return std::nullopt;
    const qsizetype textSize = box.size() - overhead;
    const QByteArrayView nonce = box.first(nonceSize);
    const QByteArrayView ciphertext = box.sliced(nonceSize, textSize);
    QByteArray tag = box.last(tagSize).toByteArray();

    QByteArray plaintext(textSize, Qt::Uninitialized);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context || EVP_DecryptInit_ex2(context.get(), aes256gcm(), key.data(), bytes(nonce), nullptr) != 1)
        throw CryptoError("AES-GCM setup failed");
    if (!associatedData.isEmpty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData), int(associatedData.size())) != 1)
        return std::nullopt;
    // What is decrypted here is not yet authenticated and must not leave this function before the
    // final step succeeds.
    if (textSize > 0 &&
        EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext), int(textSize)) != 1)
        return std::nullopt;
    // The expected tag has to be set before the final step, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + textSize, &length) != 1) {
        // The text of a box that failed the check is wiped before its buffer is freed.
        OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace AesGcm
