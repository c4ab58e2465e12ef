#include "privatecloud/Secp256k1.h"

#include "TestSealing.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>

using Secp256k1::Failure;
using Secp256k1::KeyPair;

namespace {

QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

// A 32-byte big-endian scalar with the given value.
QByteArray scalar(unsigned value)
{
    QByteArray out(32, '\0');
    for (int i = 31; i >= 0 && value; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

QByteArray compressed(const QByteArray& uncompressed)
{
    const char prefix = (uncompressed.back() & 1) ? '\x03' : '\x02';
    return prefix + uncompressed.mid(1, 32);
}

const QByteArray generatorPoint = hex(
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");

// Two fixed secrets whose points and shared point OpenSSL works out independently.
const QByteArray secretA = hex("1c3a5e7f9b2d4c6e8a0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69");
const QByteArray secretB = hex("5f4e3d2c1b0a99887766554433221100ffeeddccbbaa99887766554433221101");

// The curve's group order: a secret must be below it.
const QByteArray groupOrder = hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

}  // namespace

// The signing address rests on Keccak-256 with its original padding. The published digests are
// checked against Qt's routine and against an independent sponge, and differ from SHA3-256.
TEST(Secp256k1Keccak, DigestsMatchPublishedValuesAndDifferFromSha3)
{
    struct Case {
        QByteArray input;
        QByteArray keccak;
        QByteArray sha3;
    };
    const Case cases[] = {
        {"", hex("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"),
         hex("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a")},
        {"abc", hex("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"),
         hex("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(TestSealing::keccak256(c.input).toHex(), c.keccak.toHex());
        EXPECT_EQ(QCryptographicHash::hash(c.input, QCryptographicHash::Keccak_256).toHex(), c.keccak.toHex());
        EXPECT_EQ(QCryptographicHash::hash(c.input, QCryptographicHash::Sha3_256).toHex(), c.sha3.toHex());
    }
}

// The independent sponge agrees with Qt's on both sides of the 136-byte block boundary, where the
// padding bytes meet or spill into a second block.
TEST(Secp256k1Keccak, IndependentSpongeAgreesAcrossBlockBoundaries)
{
    for (int length : {1, 63, 64, 65, 134, 135, 136, 137, 271, 272, 273}) {
        SCOPED_TRACE(length);
        QByteArray input(length, '\0');
        for (int i = 0; i < length; ++i)
            input[i] = char(i * 7 + 3);
        EXPECT_EQ(TestSealing::keccak256(input).toHex(),
                  QCryptographicHash::hash(input, QCryptographicHash::Keccak_256).toHex());
    }
}

// Secrets 1, 2 and 3 give G, 2G and 3G and their widely published account addresses. Each vector
// is first worked out by OpenSSL and the independent sponge, then asked of the code under test:
// the X of the shared point with G, and the address of the point.
TEST(Secp256k1KnownKeys, SmallSecretsGiveTheirPublishedPointsAndAddresses)
{
    struct Case {
        unsigned secret;
        QByteArray publicKey;
        QByteArray address;
    };
    const Case cases[] = {
        {1, generatorPoint, hex("7e5f4552091a69125d5dfcb7b8c2659029395bdf")},
        {2,
         hex("04c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
             "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a"),
         hex("2b5ad5c4795c026514f8317c7a215e218dccd6cf")},
        {3,
         hex("04f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"
             "388f7b0f632de8140fe337e62a37f3566500a99934c2231b6cb9fd7584b8e672"),
         hex("6813eb9362372eef6200f3b1dbc3f819671cba69")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        const TestSealing::KeyPair reference = TestSealing::fromPrivateKey(scalar(c.secret));
        ASSERT_EQ(reference.publicKey.toHex(), c.publicKey.toHex());
        ASSERT_EQ(TestSealing::keccak256(c.publicKey.mid(1)).right(20).toHex(), c.address.toHex());

        EXPECT_EQ(Secp256k1::sharedSecret(scalar(c.secret), generatorPoint).toHex(), c.publicKey.mid(1, 32).toHex());
        EXPECT_TRUE(Secp256k1::validatePublicKey(c.publicKey));
        const std::optional<QByteArray> address = signingAddress(c.publicKey);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->toHex(), c.address.toHex());
    }
}

TEST(Secp256k1KeyPair, GeneratesFreshPairsWhosePublicKeyMatchesTheSecret)
{
    const KeyPair first = KeyPair::generate();
    const KeyPair second = KeyPair::generate();
    for (const KeyPair* pair : {&first, &second}) {
        ASSERT_EQ(pair->privateKey().size(), 32);
        ASSERT_EQ(pair->publicKey().size(), 65);
        EXPECT_EQ(pair->publicKey().front(), '\x04');
        EXPECT_TRUE(Secp256k1::validatePublicKey(pair->publicKey()));
        EXPECT_EQ(pair->publicKey().toHex(), TestSealing::fromPrivateKey(pair->privateKey()).publicKey.toHex());
    }
    EXPECT_NE(first.privateKey(), second.privateKey());
}

// A moved-from pair holds no secret any more, so only one object owns (and later wipes) it; an
// assignment hands the keys over whole.
TEST(Secp256k1KeyPair, MovingLeavesAnEmptySource)
{
    KeyPair source = KeyPair::generate();
    const QByteArray privateKey = QByteArray(source.privateKey().constData(), 32);
    const QByteArray publicKey = source.publicKey();

    KeyPair constructed(std::move(source));
    EXPECT_TRUE(source.privateKey().isEmpty());  // NOLINT(bugprone-use-after-move): checks the moved-from state
    EXPECT_TRUE(source.publicKey().isEmpty());
    EXPECT_EQ(constructed.privateKey(), privateKey);
    EXPECT_EQ(constructed.publicKey(), publicKey);

    KeyPair assigned = KeyPair::generate();
    assigned = std::move(constructed);
    EXPECT_TRUE(constructed.privateKey().isEmpty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(constructed.publicKey().isEmpty());
    EXPECT_EQ(assigned.privateKey(), privateKey);
    EXPECT_EQ(assigned.publicKey(), publicKey);
}

// Releasing a pair wipes only storage the pair owns alone: a copy a caller took of the secret keeps
// its bytes.
TEST(Secp256k1KeyPair, ReleaseLeavesACallersCopyIntact)
{
    QByteArray copy;
    QByteArray deep;
    {
        const KeyPair pair = KeyPair::generate();
        copy = pair.privateKey();
        deep = QByteArray(pair.privateKey().constData(), pair.privateKey().size());
    }
    EXPECT_EQ(copy, deep);
    EXPECT_NE(copy, QByteArray(32, '\0'));
}

// Both sides reach the same secret, which is the raw X of the shared point as OpenSSL works it
// out, not a hash of it; the compressed form of the peer's key gives the same secret.
TEST(Secp256k1SharedSecret, BothSidesReachTheRawXCoordinate)
{
    const TestSealing::KeyPair a = TestSealing::fromPrivateKey(secretA);
    const TestSealing::KeyPair b = TestSealing::fromPrivateKey(secretB);
    const std::optional<QByteArray> expected = TestSealing::sharedX(secretA, b.publicKey);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), 32);

    EXPECT_EQ(Secp256k1::sharedSecret(secretA, b.publicKey).toHex(), expected->toHex());
    EXPECT_EQ(Secp256k1::sharedSecret(secretB, a.publicKey).toHex(), expected->toHex());
    EXPECT_EQ(Secp256k1::sharedSecret(secretA, compressed(b.publicKey)).toHex(), expected->toHex());
    EXPECT_FALSE(Secp256k1::validatePublicKey(compressed(b.publicKey)));

    const KeyPair generated = KeyPair::generate();
    EXPECT_EQ(Secp256k1::sharedSecret(generated.privateKey(), a.publicKey),
              Secp256k1::sharedSecret(secretA, generated.publicKey()));
}

TEST(Secp256k1SharedSecret, RefusesBadKeysWithTheirOwnFailure)
{
    const QByteArray peer = TestSealing::fromPrivateKey(secretB).publicKey;
    QByteArray offCurve = peer;
    offCurve[64] = char(offCurve[64] ^ 1);
    struct Case {
        const char* name;
        QByteArray privateKey;
        QByteArray publicKey;
        Failure::Kind expected;
    };
    const Case cases[] = {
        {"31-byte secret", secretA.left(31), peer, Failure::Kind::invalidPrivateKey},
        {"33-byte secret", secretA + '\x01', peer, Failure::Kind::invalidPrivateKey},
        {"empty secret", {}, peer, Failure::Kind::invalidPrivateKey},
        {"zero secret", QByteArray(32, '\0'), peer, Failure::Kind::keyAgreementFailed},
        {"secret equal to the group order", groupOrder, peer, Failure::Kind::keyAgreementFailed},
        {"point off the curve", secretA, offCurve, Failure::Kind::invalidPublicKey},
        {"point without its prefix", secretA, peer.mid(1), Failure::Kind::invalidPublicKey},
        {"empty point", secretA, {}, Failure::Kind::invalidPublicKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Secp256k1::sharedSecret(c.privateKey, c.publicKey);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure(c.expected));
        }
    }
}

// Only the 65-byte uncompressed form of a curve point is an acceptable public key, and only it has
// a signing address.
TEST(Secp256k1PublicKey, AcceptsOnlyUncompressedCurvePoints)
{
    QByteArray offCurve = generatorPoint;
    offCurve[64] = char(offCurve[64] ^ 1);
    QByteArray hybrid = generatorPoint;  // the library would parse this form, with the 0x06/0x07 prefix
    hybrid[0] = '\x06';
    QByteArray twoPrefixed = generatorPoint;
    twoPrefixed[0] = '\x02';
    struct Case {
        const char* name;
        QByteArray key;
        bool valid;
        bool hasAddress;
    };
    const Case cases[] = {
        {"uncompressed point", generatorPoint, true, true},
        {"not on the curve", offCurve, false, true},
        {"compressed", compressed(generatorPoint), false, false},
        {"hybrid prefix", hybrid, false, false},
        {"65 bytes after 0x02", twoPrefixed, false, false},
        {"64 bytes without prefix", generatorPoint.mid(1), false, false},
        {"66 bytes", generatorPoint + '\0', false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Secp256k1::validatePublicKey(c.key), c.valid);
        EXPECT_EQ(signingAddress(c.key).has_value(), c.hasAddress);
    }
}
