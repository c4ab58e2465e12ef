/*
 * Seals text to a secp256k1 public key and opens it again, with OpenSSL doing the curve, key
 * derivation and cipher work and Keccak-256 written out by hand. Sealing takes an ephemeral key
 * pair, multiplies its secret with the recipient's point in sharedX(), turns the X coordinate into
 * an AES key in messageKey() and encrypts with GCM. The output carries the ephemeral public key,
 * so open() reaches the same X from the recipient's secret and repeats the derivation. Bad input
 * to sharedX() or open() gives an empty optional, while failures in the other public functions
 * throw through fail(). keccak256() stands apart from the sealing path.
 */
#include "TestSealing.h"

#include "privatecloud/OpenSslDeleter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace TestSealing {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("TestSealing: ") + what);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, OpenSslDeleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, OpenSslDeleter<EC_POINT, EC_POINT_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr int publicKeySize = 65;

// The non-const overload goes through data(), which detaches a shared QByteArray, so writing
// through the pointer does not alter other copies.
unsigned char* u8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
const unsigned char* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// An EVP key on secp256k1 from its parts: a public point in any encoding, and the secret when given.
PkeyPtr makeKey(const QByteArray& publicKey, const QByteArray* privateKey)
{
    BldPtr bld(OSSL_PARAM_BLD_new());
    // Declared outside the branch below because the builder keeps only a pointer to the number
    // until OSSL_PARAM_BLD_to_param() copies it; freeing it earlier would leave that pointer
    // dangling.
    BnPtr secret;
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.constData(),
                                            size_t(publicKey.size())) != 1)
        return nullptr;
    if (privateKey) {
        secret.reset(BN_bin2bn(u8(*privateKey), int(privateKey->size()), nullptr));
        if (!secret || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) != 1)
            return nullptr;
    }
    ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // OpenSSL decodes the public point here, so bytes that are not a valid encoding of a point on
    // the curve end as a null key. The selection must be the key pair when a secret was pushed,
    // otherwise the secret would not be imported.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// Keccak-f[1600] on 25 lanes, as in the Keccak reference.
void keccakF(std::array<std::uint64_t, 25>& a)
{
    static constexpr std::array<std::uint64_t, 24> roundConstants = {
        0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
        0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
        0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
        0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
        0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
        0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
    };
    // Rotation offsets r[x][y], lane (x, y) at index x + 5y.
    static constexpr std::array<int, 25> rotation = {
        0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
    };
    // Lane 0 has offset 0, and without the special case it would shift a 64-bit value by 64, which
    // is undefined in C++.
    const auto rotl = [](std::uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); };
    for (std::uint64_t rc : roundConstants) {
        // Theta: c holds the parity of each column, and every lane is then mixed with the parities
        // of two neighbouring columns. The parities must all be computed before the first lane
        // changes.
        std::array<std::uint64_t, 5> c{};
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 5; ++y)
                a[x + 5 * y] ^= d;
        }
        // Rho and pi together: each lane is rotated and moved to a new place. For x = 1, y = 0,
        // lane 1 is rotated by 1 and lands at 0 + 5 * 2 = 10. A separate array is needed because
        // moving in place would overwrite lanes not yet read.
        std::array<std::uint64_t, 25> b{};
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], rotation[x + 5 * y]);
        // Chi is the non-linear step; it reads only from b, so lanes already written to a do not
        // affect the rest of their row.
        for (int x = 0; x < 5; ++x)
            for (int y = 0; y < 5; ++y)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        // Iota: the round constant makes the rounds differ from one another.
        a[0] ^= rc;
    }
}

// Strict hex: an optional "0x"/"0X", then pairs of digits of either case.
std::optional<QByteArray> fromHex(QString text)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.size() % 2 != 0)
        return std::nullopt;
    // QByteArray::fromHex() skips characters that are not hex digits, so without this check a
    // damaged text would decode to shorter bytes instead of being refused. An empty text, or "0x"
    // alone, passes and gives an empty array.
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

}  // namespace

KeyPair generate()
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"));
    BIGNUM* secret = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) != 1)
        fail("no secp256k1 key");
    // EVP_PKEY_get_bn_param() allocated the number because the pointer passed in was null, so it
    // has to be freed here.
    BnPtr owned(secret);
    QByteArray privateKey(32, '\0');
    // Padding on the left keeps a secret with leading zero bytes at 32 bytes, the length sharedX()
    // insists on.
    if (BN_bn2binpad(secret, u8(privateKey), 32) != 32)
        fail("secret does not fit 32 bytes");
    return fromPrivateKey(privateKey);
}

KeyPair fromPrivateKey(const QByteArray& privateKey)
{
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_secp256k1));
    BnPtr secret(BN_bin2bn(u8(privateKey), int(privateKey.size()), nullptr));
    if (!group || !secret)
        fail("no curve");
    PointPtr point(EC_POINT_new(group.get()));
    // With the last point and scalar null, this computes secret times the curve's generator, which
    // is the public key.
    if (!point || EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, nullptr) != 1)
        fail("scalar multiplication failed");
    QByteArray publicKey(publicKeySize, '\0');
    // A zero secret gives the point at infinity, which encodes to a single byte, so the length
    // comparison turns it into an exception.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, u8(publicKey),
                           size_t(publicKey.size()), nullptr) != size_t(publicKeySize))
        fail("point does not encode");
    return {privateKey, publicKey};
}

std::optional<QByteArray> sharedX(const QByteArray& privateKey, const QByteArray& publicKey)
{
    if (privateKey.size() != 32)
        return std::nullopt;
    QByteArray ownPublic;
    try {
        // OpenSSL needs the public half to build the key pair, so it is derived again from the
        // secret. An exception, for a zero secret for instance, becomes an empty result because
        // callers expect a refusal and not a throw.
        ownPublic = fromPrivateKey(privateKey).publicKey;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    PkeyPtr own = makeKey(ownPublic, &privateKey);
    PkeyPtr peer = makeKey(publicKey, nullptr);
    if (!own || !peer)
        return std::nullopt;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    size_t length = 0;
    // The first derive call has no buffer and only reports the size, which is 32 bytes for this
    // curve; the second call below writes the X coordinate.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length != 32)
        return std::nullopt;
    QByteArray out(qsizetype(length), '\0');
    if (EVP_PKEY_derive(ctx.get(), u8(out), &length) != 1)
        return std::nullopt;
    return out;
}

QByteArray messageKey(const QByteArray& sharedSecret)
{
    KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        fail("no HKDF");
    char digest[] = "SHA256";
    // The parameters hold plain pointers into digest, secret and info, so these locals must live
    // until EVP_KDF_derive() returns. The copy gives the non-const pointer that the constructor
    // function asks for.
    QByteArray secret = sharedSecret;
    QByteArray info("ecdsa_encryption");
    // No mode or salt is given, so HKDF runs both extract and expand, with its default salt of
    // zeros.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), size_t(secret.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(32, '\0');
    if (EVP_KDF_derive(ctx.get(), u8(out), size_t(out.size()), params) != 1)
        fail("HKDF failed");
    return out;
}

QByteArray keccak256(const QByteArray& data)
{
    constexpr int rate = 136;
    QByteArray padded = data;
    // Padding is between 1 and 136 bytes and never 0: an input of 136 bytes gains a whole extra
    // block, and an empty one becomes a single block.
    const qsizetype padding = rate - padded.size() % rate;
    padded.append(padding, '\0');
    // Both marks are set with OR because they can share a byte: with 135 input bytes the padding
    // is one byte long and must become 0x81.
    padded[data.size()] = char(padded[data.size()] | 0x01);
    padded[padded.size() - 1] = char(padded[padded.size() - 1] | 0x80);

    std::array<std::uint64_t, 25> state{};
    for (qsizetype block = 0; block < padded.size(); block += rate) {
        // The block fills 17 of the 25 lanes, little-endian; the other 8 lanes are the capacity
        // and change only inside keccakF().
        for (int lane = 0; lane < rate / 8; ++lane) {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i)
                v |= std::uint64_t(std::uint8_t(padded[block + lane * 8 + i])) << (8 * i);
            state[size_t(lane)] ^= v;
        }
        keccakF(state);
    }
    // The digest is shorter than the rate, so it is read from the first four lanes without another
    // permutation. Byte 9, for example, is lane 1 shifted right by 8.
    QByteArray out(32, '\0');
    for (int i = 0; i < 32; ++i)
        out[i] = char(std::uint8_t(state[size_t(i / 8)] >> (8 * (i % 8))));
    return out;
}

QString seal(const QString& text, const QByteArray& recipientPublicKey, const std::optional<KeyPair>& ephemeral,
             const std::optional<QByteArray>& nonce)
{
    return sealBytes(text.toUtf8(), recipientPublicKey, ephemeral, nonce);
}

QString sealBytes(const QByteArray& plaintext, const QByteArray& recipientPublicKey,
                  const std::optional<KeyPair>& ephemeral, const std::optional<QByteArray>& nonce)
{
    // A supplied pair must belong together: its secret gives the shared X, while its public key is
    // what goes into the output for open() to use.
    const KeyPair sender = ephemeral ? *ephemeral : generate();
    QByteArray iv(nonceSize, '\0');
    if (nonce)
        iv = *nonce;
    else if (RAND_bytes(u8(iv), nonceSize) != 1)
        fail("no random nonce");
    const std::optional<QByteArray> shared = sharedX(sender.privateKey, recipientPublicKey);
    if (!shared)
        fail("recipient key refused");
    const QByteArray key = messageKey(*shared);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    QByteArray ciphertext(plaintext.size(), '\0');
    QByteArray tag(tagSize, '\0');
    int length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, since the nonce is read with the length set before. The tag exists only
    // after the final call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(iv)) != 1
        || EVP_EncryptUpdate(ctx.get(), u8(ciphertext), &length, u8(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), u8(ciphertext) + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1)
        fail("encryption failed");
    // The layout is 65 bytes of public key, the nonce, the ciphertext and a 16-byte tag. Five
    // plaintext bytes with a 12-byte nonce give 98 bytes, or 196 hex digits. open() cuts at a
    // fixed 12 bytes, so a supplied nonce of another length will not open there.
    return QString::fromLatin1((sender.publicKey + iv + ciphertext + tag).toHex());
}

std::optional<QString> open(const QString& hexText, const QByteArray& privateKey)
{
    const std::optional<QByteArray> sealed = fromHex(hexText);
    // The minimum of 65 + 12 + 16 = 93 bytes is a sealed empty text; the check also keeps the
    // ciphertext length below from going negative.
    if (!sealed || sealed->size() < publicKeySize + nonceSize + tagSize)
        return std::nullopt;
    const std::optional<QByteArray> shared = sharedX(privateKey, sealed->left(publicKeySize));
    if (!shared)
        return std::nullopt;
    const QByteArray key = messageKey(*shared);
    const QByteArray iv = sealed->mid(publicKeySize, nonceSize);
    const QByteArray ciphertext = sealed->mid(publicKeySize + nonceSize, sealed->size() - publicKeySize - nonceSize - tagSize);
    QByteArray tag = sealed->right(tagSize);

    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    QByteArray plaintext(ciphertext.size(), '\0');
    int length = 0;
    // GCM compares the tag in the final call, so it has to be set before that. Decrypted bytes are
    // already in the buffer by then, but they are returned only if the comparison succeeds.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(iv)) != 1
        || EVP_DecryptUpdate(ctx.get(), u8(plaintext), &length, u8(ciphertext), int(ciphertext.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u8(plaintext) + length, &length) != 1)
        return std::nullopt;
    // Bytes that are not valid UTF-8, which sealBytes() accepts, come back as replacement
    // characters and not as a failure.
    return QString::fromUtf8(plaintext);
}

}  // namespace TestSealing
