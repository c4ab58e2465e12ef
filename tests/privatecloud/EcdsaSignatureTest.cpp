/*
 * Checks the conversion of raw ECDSA signatures, r and s as two equal halves, to DER, and the
 * verification of such signatures on P-256 and P-384. Conversion is compared with bytes written by
 * hand and then with OpenSSL's own encoder. Verification uses keys generated on the spot by
 * `TestPki`, whose raw signatures and public keys go straight into `verify`. Signature shapes that
 * turn up by chance are searched for by signing many messages, and refusals are tested with
 * altered, mismatched or malformed input.
 */
#include "privatecloud/EcdsaSignature.h"

#include "TestPki.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <functional>

using EcdsaSignature::Curve;

namespace {

// Takes ints so that the tables can write 0x80 and above: in a braced list of `char` these would
// be narrowing errors where `char` is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// OpenSSL's own DER encoding of (r, s), as the reference for ours.
QByteArray opensslDer(QByteArrayView r, QByteArrayView s)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* br = BN_bin2bn(reinterpret_cast<const unsigned char*>(r.data()), int(r.size()), nullptr);
    BIGNUM* bs = BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), nullptr);
    // The signature object takes ownership of both numbers here, so `ECDSA_SIG_free` releases them
    // too and they must not be freed on their own.
    ECDSA_SIG_set0(sig, br, bs);
    // Given a null output pointer, `i2d_ECDSA_SIG` allocates the buffer itself. It is copied into
    // the QByteArray and then has to go back through `OPENSSL_free`.
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &out);
    QByteArray der(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
    return der;
}

struct CurveCase {
    Curve curve;
    TestPki::KeyType keyType;
    // Size in bytes of r and of s alone; a raw signature is twice as long, 64 or 96 bytes.
    qsizetype half;
};
const CurveCase kCurves[] = {
    {Curve::p256, TestPki::KeyType::p256, 32},
    {Curve::p384, TestPki::KeyType::p384, 48},
};

// Signs numbered messages until `wanted` holds for the raw signature; returns the message.
QByteArray signUntil(const TestPki::Key& key, const std::function<bool(const QByteArray&)>& wanted, QByteArray& raw)
{
    // The limit ends a search that would otherwise hang. The rarest shape asked for, a zero first
    // byte in either half, comes about once in 128 signatures, so 20000 tries are ample.
    for (int i = 0; i < 20000; ++i) {
        const QByteArray message = "message " + QByteArray::number(i);
        raw = key.signRaw(message);
        if (wanted(raw))
            return message;
    }
    // This records a failure but does not stop the caller, which goes on with an empty message and
    // the last signature tried in `raw`.
    ADD_FAILURE() << "no signature of the wanted shape";
    return {};
}

}  // namespace

TEST(EcdsaSignatureRawToDer, EncodesEachHalfAsAMinimalPositiveInteger)
{
    struct Case {
        const char* name;
        QByteArray raw;
        QByteArray der;
    };
    // In the DER bytes 0x30 opens the sequence and 0x02 each integer, followed by a length. For
    // the raw bytes 80 ff, both halves have the high bit set and would read as negative, so each
    // gets a 00 in front: 02 02 00 80 and 02 02 00 ff, eight bytes in all, hence 30 08. A zero
    // half keeps one 00 byte, since an integer cannot be empty.
    const Case cases[] = {
        {"small values", bytes({0x01, 0x02}), bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02})},
        {"high bit gets a zero pad", bytes({0x80, 0xff}),
         bytes({0x30, 0x08, 0x02, 0x02, 0x00, 0x80, 0x02, 0x02, 0x00, 0xff})},
        {"leading zeros stripped", bytes({0x00, 0x00, 0x7f, 0x00, 0x01, 0x00}),
         bytes({0x30, 0x07, 0x02, 0x01, 0x7f, 0x02, 0x02, 0x01, 0x00})},
        {"stripped zeros then a high bit", bytes({0x00, 0x00, 0x80, 0x00, 0x00, 0x01}),
         bytes({0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x01})},
        {"all-zero halves are zero", bytes({0x00, 0x00, 0x00, 0x00}),
         bytes({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto der = EcdsaSignature::rawToDer(c.raw);
        ASSERT_TRUE(der.has_value());
        EXPECT_EQ(der->toHex(), c.der.toHex());
    }
}

TEST(EcdsaSignatureRawToDer, RefusesOddAndEmptyInput)
{
    EXPECT_FALSE(EcdsaSignature::rawToDer(QByteArray()).has_value());
    EXPECT_FALSE(EcdsaSignature::rawToDer(bytes({0x01})).has_value());
    // One byte more than a raw P-384 signature, so it cannot be split into equal halves.
    EXPECT_FALSE(EcdsaSignature::rawToDer(QByteArray(97, '\x01')).has_value());
}

TEST(EcdsaSignatureRawToDer, MatchesOpenSslForEveryLeadingByteShape)
{
    // First bytes that exercise padding and stripping, at both scalar sizes; long halves need the
    // long form of the sequence length.
    const int leads[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
    // The short form of a length ends at 127. Two padded 48-byte halves make 2 * (2 + 49) = 102
    // bytes of content, which still fits; with 100-byte halves the content exceeds 200 bytes even
    // after zeros are stripped.
    for (qsizetype half : {32, 48, 100}) {
        for (int leadR : leads) {
            for (int leadS : leads) {
                QByteArray r(half, '\x5a');
                QByteArray s(half, '\xa5');
                r[0] = char(leadR);
                s[0] = char(leadS);
                // After a leading zero the second byte decides: 00 7f loses its zero, 00 80 loses
                // it but needs one again as padding, and 00 00 loses both.
                if (leadR == 0)
                    r[1] = char(leadS);  // a zero followed by either kind of byte
                SCOPED_TRACE((QByteArray::number(half) + " " + QByteArray::number(leadR) + " " + QByteArray::number(leadS)).toStdString());
                const auto der = EcdsaSignature::rawToDer(r + s);
                ASSERT_TRUE(der.has_value());
                EXPECT_EQ(der->toHex(), opensslDer(r, s).toHex());
            }
        }
    }
}

TEST(EcdsaSignatureVerify, AcceptsGenuineSignaturesAndRefusesAnyChange)
{
    for (const CurveCase& c : kCurves) {
        SCOPED_TRACE(int(c.curve));
        const TestPki::Key key = TestPki::Key::generate(c.keyType);
        const QByteArray message = "the report";
        const QByteArray signature = key.signRaw(message);
        // The flips below index by `half`, so the length has to be settled first.
        ASSERT_EQ(signature.size(), 2 * c.half);
        EXPECT_TRUE(EcdsaSignature::verify(c.curve, key.publicKeyXY(), message, signature));

        QByteArray otherMessage = message;
        otherMessage[3] = char(otherMessage[3] ^ 0x01);
        EXPECT_FALSE(EcdsaSignature::verify(c.curve, key.publicKeyXY(), otherMessage, signature));

        // The first and last byte of r, then of s: 0, 31, 32 and 63 on P-256. A half that was
        // dropped or cut short would let one of these flips through.
        for (qsizetype at : {qsizetype(0), c.half - 1, c.half, 2 * c.half - 1}) {
            QByteArray flipped = signature;
            flipped[at] = char(flipped[at] ^ 0x01);
            EXPECT_FALSE(EcdsaSignature::verify(c.curve, key.publicKeyXY(), message, flipped)) << at;
        }

        // A well-formed key on the same curve, so neither its length nor its point can be the
        // reason for the refusal.
        const TestPki::Key other = TestPki::Key::generate(c.keyType);
        EXPECT_FALSE(EcdsaSignature::verify(c.curve, other.publicKeyXY(), message, signature));
    }
}

TEST(EcdsaSignatureVerify, VerifiesSignaturesWhoseHalvesNeedPaddingOrStripping)
{
    for (const CurveCase& c : kCurves) {
        SCOPED_TRACE(int(c.curve));
        const TestPki::Key key = TestPki::Key::generate(c.keyType);
        // Both halves need a zero pad in DER; about one signature in four has this shape.
        const auto highBit = [&](const QByteArray& raw) {
            return (uchar(raw[0]) & 0x80) && (uchar(raw[c.half]) & 0x80);
        };
        // One half is enough here, because asking for both would take about 65536 signatures on
        // average.
        const auto leadingZero = [&](const QByteArray& raw) { return raw[0] == 0 || raw[c.half] == 0; };
        for (const auto& wanted : {std::function<bool(const QByteArray&)>(highBit),
                                   std::function<bool(const QByteArray&)>(leadingZero)}) {
            QByteArray raw;
            const QByteArray message = signUntil(key, wanted, raw);
            EXPECT_TRUE(EcdsaSignature::verify(c.curve, key.publicKeyXY(), message, raw));
        }
    }
}

TEST(EcdsaSignatureVerify, RefusesKeysAndSignaturesThatDoNotFitTheCurve)
{
    const TestPki::Key p256 = TestPki::Key::generate(TestPki::KeyType::p256);
    const TestPki::Key p384 = TestPki::Key::generate(TestPki::KeyType::p384);
    const QByteArray message = "the report";
    const QByteArray sig256 = p256.signRaw(message);
    const QByteArray sig384 = p384.signRaw(message);
    // A genuine pair has to pass first, or a `verify` that refused everything would satisfy the
    // table below.
    ASSERT_TRUE(EcdsaSignature::verify(Curve::p256, p256.publicKeyXY(), message, sig256));

    QByteArray offCurve = p384.publicKeyXY();
    // Byte 95 is the last of the 96 in a P-384 key, so Y changes while X stays. A given X has at
    // most two Y values on the curve, and the changed one is practically certain to be neither.
    offCurve[95] = char(offCurve[95] ^ 0x01);

    struct Case {
        const char* name;
        Curve curve;
        QByteArray key;
        QByteArray signature;
    };
    // The mismatched curves differ in length, 64 bytes against 96. `verify` takes X and Y alone,
    // so the 0x04 that starts an uncompressed point makes the key a byte too long. The last two
    // cases have the right length but lie outside the range of r and s, from 1 to the group order
    // minus one, at either end.
    const Case cases[] = {
        {"P-256 key and signature checked as P-384", Curve::p384, p256.publicKeyXY(), sig256},
        {"P-384 key and signature checked as P-256", Curve::p256, p384.publicKeyXY(), sig384},
        {"P-384 signature under a P-256 key", Curve::p256, p256.publicKeyXY(), sig384},
        {"point off the curve", Curve::p384, offCurve, sig384},
        {"all-zero point", Curve::p384, QByteArray(96, '\0'), sig384},
        {"key one byte short", Curve::p384, p384.publicKeyXY().chopped(1), sig384},
        {"key with a leading 0x04", Curve::p384, "\x04" + p384.publicKeyXY(), sig384},
        {"signature one byte short", Curve::p384, p384.publicKeyXY(), sig384.chopped(1)},
        {"empty signature", Curve::p384, p384.publicKeyXY(), QByteArray()},
        {"zero r and s", Curve::p384, p384.publicKeyXY(), QByteArray(96, '\0')},
        {"r and s at their maximum", Curve::p384, p384.publicKeyXY(), QByteArray(96, '\xff')},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(EcdsaSignature::verify(c.curve, c.key, message, c.signature)) << c.name;
}
