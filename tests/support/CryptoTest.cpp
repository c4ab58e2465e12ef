/*
 * Compares the digest, HMAC, HKDF and AES-GCM wrappers with published vectors, then checks the
 * rules around them: key and nonce sizes, output limits, fresh nonces and refusal of altered
 * input. Hex turns results into readable text for comparison. Two ways of failing are kept apart:
 * invalid parameters throw CryptoError, while a sealed box that does not verify opens to an empty
 * result.
 */
#include "support/Encoding.h"
#include "support/crypto/AesGcm.h"
#include "support/crypto/Crypto.h"
#include "support/crypto/CryptoError.h"

#include <gtest/gtest.h>

namespace {

// The result is dereferenced unchecked, so pass well-formed hex only.
QByteArray hex(const char* text) { return *Hex::decode(QByteArrayView(text)); }

TEST(CryptoTest, DigestsMatchKnownVectors)
{
    EXPECT_EQ(Hex::encode(Crypto::sha256("abc")),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Hex::encode(Crypto::sha256("")),
              QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Hex::encode(Crypto::sha384("abc")),
              QByteArray("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                         "8086072ba1e7cc2358baeca134c825a7"));
}

TEST(CryptoTest, HmacMatchesRfc4231)
{
    EXPECT_EQ(Hex::encode(Crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_EQ(Crypto::hmacSha256("", "").size(), 32) << "an empty key is valid";
}

TEST(CryptoTest, HkdfMatchesRfc5869)
{
    const QByteArray ikm(22, '\x0b');
    EXPECT_EQ(Hex::encode(Crypto::hkdfSha256(ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // Empty salt and info.
    EXPECT_EQ(Hex::encode(Crypto::hkdfSha256(ikm, {}, {}, 42)),
              QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
    // HKDF numbers its blocks with one byte, so SHA-256 yields at most 255 × 32 = 8160 bytes. Both
    // 0 and 8161 must be refused, not shortened.
    EXPECT_THROW(Crypto::hkdfSha256(ikm, {}, {}, 0), CryptoError);
    EXPECT_THROW(Crypto::hkdfSha256(ikm, {}, {}, 255 * 32 + 1), CryptoError);
}

TEST(CryptoTest, RandomBytesDiffer)
{
    EXPECT_EQ(Crypto::randomBytes(0), QByteArray());
    // Two equal draws of 32 bytes are so unlikely that a match means the source repeats itself.
    EXPECT_NE(Crypto::randomBytes(32), Crypto::randomBytes(32));
}

TEST(CryptoTest, ConstantTimeEqual)
{
    EXPECT_TRUE(Crypto::constantTimeEqual("abc", "abc"));
    EXPECT_TRUE(Crypto::constantTimeEqual("", ""));
    EXPECT_FALSE(Crypto::constantTimeEqual("abc", "abd"));
    // A shared prefix must not count as equal when the lengths differ.
    EXPECT_FALSE(Crypto::constantTimeEqual("abc", "abcd"));
}

TEST(SymmetricKeyTest, OnlyThirtyTwoBytesMakeAKey)
{
    // One byte too few and one too many: a key of the wrong length is rejected, never padded or
    // cut.
    EXPECT_FALSE(SymmetricKey::fromBytes(QByteArray(31, 'k')));
    EXPECT_FALSE(SymmetricKey::fromBytes(QByteArray(33, 'k')));
    const auto key = SymmetricKey::fromBytes(QByteArray(32, 'k'));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes(), QByteArray(32, 'k'));
    EXPECT_FALSE(SymmetricKey::generate() == SymmetricKey::generate());
    const SymmetricKey copy = *key;
    EXPECT_TRUE(copy == *key);
}

// NIST SP 800-38D test cases 13 and 14 (256-bit zero key, zero 96-bit nonce).
TEST(AesGcmTest, MatchesNistVectorsInTheCombinedForm)
{
    const SymmetricKey key = *SymmetricKey::fromBytes(QByteArray(32, '\0'));
    const QByteArray nonce(12, '\0');
    // The combined form is nonce, ciphertext, tag. With no plaintext that is 12 + 16 = 28 bytes,
    // so the first 24 hex digits are the nonce and the other 32 the tag.
    EXPECT_EQ(Hex::encode(AesGcm::seal(key, nonce, {}, {})),
              QByteArray("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b"));
    // One 16-byte block lies between nonce and tag, giving 12 + 16 + 16 = 44 bytes.
    EXPECT_EQ(Hex::encode(AesGcm::seal(key, nonce, QByteArray(16, '\0'), {})),
              QByteArray("000000000000000000000000cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(AesGcmTest, SealsAndOpensWithAFreshNonceEachTime)
{
    const SymmetricKey key = SymmetricKey::generate();
    // The é takes two bytes in UTF-8, so 24 characters become 25 bytes; the size check below
    // counts bytes.
    const QByteArray text = QStringLiteral("Meet me at the café at 6").toUtf8();
    const QByteArray first = AesGcm::seal(key, text);
    const QByteArray second = AesGcm::seal(key, text);
    EXPECT_EQ(first.size(), text.size() + AesGcm::overhead);
    // Reusing a nonce under the same key breaks GCM's protection, so two seals of the same text
    // must start differently.
    EXPECT_NE(first.left(AesGcm::nonceSize), second.left(AesGcm::nonceSize));
    EXPECT_EQ(AesGcm::open(key, first), std::optional<QByteArray>(text));
    // An empty plaintext opens to a present but empty value, which callers can tell from a
    // refusal.
    EXPECT_EQ(AesGcm::open(key, AesGcm::seal(key, QByteArray())), std::optional<QByteArray>(QByteArray()));
}

TEST(AesGcmTest, RefusesEveryKindOfTampering)
{
    const SymmetricKey key = SymmetricKey::generate();
    const QByteArray box = AesGcm::seal(key, "secret note", "context");
    // The untouched box must open first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(AesGcm::open(key, box, "context"));

    // Flips the lowest bit of one byte at a time, so nonce, ciphertext and tag are all covered: 12
    // + 11 + 16 = 39 rounds for this text.
    for (qsizetype i = 0; i < box.size(); ++i) {
        QByteArray flipped = box;
        flipped[i] = char(flipped[i] ^ 0x01);
        EXPECT_FALSE(AesGcm::open(key, flipped, "context")) << "byte " << i;
    }
    // The context is authenticated but not stored in the box, so the opener has to supply the same
    // one; leaving it out is refused too.
    EXPECT_FALSE(AesGcm::open(key, box, "other context"));
    EXPECT_FALSE(AesGcm::open(key, box, {}));
    EXPECT_FALSE(AesGcm::open(SymmetricKey::generate(), box, "context"));
    EXPECT_FALSE(AesGcm::open(key, box.left(box.size() - 1), "context"));
    // One byte less than a nonce and a tag need, so there is no complete box to check.
    EXPECT_FALSE(AesGcm::open(key, box.left(AesGcm::overhead - 1)));
    // The nonce must be exactly 12 bytes; 11 is a caller's mistake and throws.
    EXPECT_THROW(AesGcm::seal(key, QByteArray(11, 'n'), "x", {}), CryptoError);
}

}  // namespace
