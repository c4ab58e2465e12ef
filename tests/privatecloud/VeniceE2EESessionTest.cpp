/*
 * Exercises a session that seals text to a model's public key and opens text sealed to the
 * session's own key. Fixed keys from TestSealing play the other party, so each direction is
 * checked against a separate implementation rather than by a round trip through the session. A
 * sealed text is hex digits for a 65-byte ephemeral public key, a 12-byte nonce, the ciphertext
 * and a closing tag, and the tests slice and alter it by those offsets. Refusals arrive as thrown
 * Failure values, which a helper turns into optionals for comparison.
 */
#include "privatecloud/VeniceE2EESession.h"

#include "TestSealing.h"

#include <gtest/gtest.h>

#include <functional>

using Failure = VeniceE2EESession::Failure;

namespace {

QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

// The model's key, held by the test in the role of the attested server.
const TestSealing::KeyPair& modelKey()
{
    // Built on the first call and kept, so callers can hold the reference and no other file's
    // static initialisation has to run first.
    static const TestSealing::KeyPair key =
        TestSealing::fromPrivateKey(hex("7a1ed91c8b4c9599ea3bb2a65953d8e74edc866428df7303ffeaa2f3beab5479"));
    return key;
}

// A fixed ephemeral key and nonce for the other party's sealed texts.
const TestSealing::KeyPair& senderKey()
{
    static const TestSealing::KeyPair key =
        TestSealing::fromPrivateKey(hex("2b4f725514ba2ee75cb17bf624e1b92f82f54b3843407d9815e7d2b436a14afa"));
    return key;
}
const QByteArray fixedNonce = hex("000102030405060708090a0b");

// Sets just the model name and key; the remaining fields keep their defaults.
VeniceAttestationVerifier::Verified enclaveWithKey(const QByteArray& key)
{
    VeniceAttestationVerifier::Verified enclave;
    enclave.model = QStringLiteral("sealed-model");
    enclave.modelPublicKey = key;
    return enclave;
}

VeniceE2EESession makeSession() { return VeniceE2EESession(enclaveWithKey(modelKey().publicKey)); }

QString sealedToSession(const VeniceE2EESession& session, const QByteArray& plaintext)
{
    // Sealed to the session's key, not the model's: replies travel the opposite way from what
    // seal() makes.
    return TestSealing::sealBytes(plaintext, session.sessionKey().publicKey(), senderKey(), fixedNonce);
}

// Runs the action and returns the Failure it threw, or nothing if it finished, so an unexpected
// success fails the comparison. Other exception types pass through and are reported by GoogleTest.
std::optional<Failure> failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Byte and character counts differ here: ü takes two bytes in UTF-8, 東 three, and the emoji four
// bytes but two QChars. A size worked out from the QString length would be wrong.
const QString nonAscii = QStringLiteral("Grüße aus Zürich — 東京 🙂");

}  // namespace

TEST(VeniceE2EESession, KeepsTheEnclaveAndMakesItsOwnKey)
{
    const VeniceE2EESession first = makeSession();
    const VeniceE2EESession second = makeSession();
    EXPECT_EQ(first.enclave(), enclaveWithKey(modelKey().publicKey));
    EXPECT_EQ(first.modelKey(), modelKey().publicKey);
    EXPECT_TRUE(Secp256k1::validatePublicKey(first.sessionKey().publicKey()));
    // Deriving the public key again from the private one shows that the two halves belong
    // together.
    EXPECT_EQ(first.sessionKey().publicKey(), TestSealing::fromPrivateKey(first.sessionKey().privateKey()).publicKey);
    EXPECT_NE(first.sessionKey().publicKey(), second.sessionKey().publicKey());
    // Both parties must feed the same info bytes into HKDF, or they derive different keys and
    // nothing opens.
    EXPECT_EQ(VeniceE2EESession::hkdfInfo(), QByteArray("ecdsa_encryption"));
}

TEST(VeniceE2EESession, RefusesAModelKeyThatIsNotAnUncompressedPoint)
{
    const QByteArray good = modelKey().publicKey;
    QByteArray offCurve = good;
    // In an uncompressed point byte 0 is 0x04, bytes 1 to 32 are X and 33 to 64 are Y. Flipping
    // the lowest bit of Y keeps length and prefix right, so only a check of the curve equation can
    // refuse it.
    offCurve[64] = char(offCurve[64] ^ 1);
    // This is a correct encoding of the same point, with prefix 2 for an even Y and 3 for an odd
    // one. It is refused for its form alone.
    const QByteArray compressed = char((good.back() & 1) ? 3 : 2) + good.mid(1, 32);
    struct Case {
        const char* name;
        QByteArray key;
    };
    const Case cases[] = {
        {"compressed, 33 bytes", compressed},
        {"without its leading 0x04", good.mid(1)},
        {"0x02 and 64 bytes", '\x02' + good.mid(1)},
        {"not on the curve", offCurve},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { VeniceE2EESession session(enclaveWithKey(c.key)); }), Failure(Failure::Kind::badModelKey));
    }
}

// Texts sealed by an independent sealer to the session's public key open to what was sealed,
// whatever the case of the digits or a "0x" prefix; bytes that are not UTF-8 become U+FFFD.
TEST(VeniceE2EESession, OpensTextsSealedByTheOtherParty)
{
    const VeniceE2EESession session = makeSession();
    struct Case {
        const char* name;
        QByteArray plaintext;
        QString expected;
    };
    const Case cases[] = {
        {"empty, exactly 93 bytes", {}, QString()},
        {"ascii", "Hello, enclave.", QStringLiteral("Hello, enclave.")},
        {"non-ascii", nonAscii.toUtf8(), nonAscii},
        {"longer than one cipher block", QByteArray(1000, 'x'), QString(1000, u'x')},
        {"invalid utf-8", QByteArray("ok \xff\xfe end"), QStringLiteral("ok \uFFFD\uFFFD end")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sealed = sealedToSession(session, c.plaintext);
        // Two digits per byte: the 15 bytes of "Hello, enclave." give 2 * (93 + 15) = 216 digits.
        ASSERT_EQ(sealed.size(), 2 * (VeniceE2EESession::sealedOverhead + c.plaintext.size()));
        for (const QString& form : {sealed, sealed.toUpper(), QStringLiteral("0x") + sealed, QStringLiteral("0X") + sealed.toUpper()})
            EXPECT_EQ(session.open(form), c.expected);
    }
}

// What the session seals opens with the model's private key under the independent opener, with a
// fresh ephemeral key and nonce every time.
TEST(VeniceE2EESession, SealsToTheModelKeyFreshEveryTime)
{
    const VeniceE2EESession session = makeSession();
    for (const QString& text : {QString(), QStringLiteral("What is the weather like?"), nonAscii}) {
        SCOPED_TRACE(text.toStdString());
        const QString first = session.seal(text);
        const QString second = session.seal(text);
        // The size follows the UTF-8 bytes, not the characters.
        EXPECT_EQ(first.size(), 2 * (VeniceE2EESession::sealedOverhead + text.toUtf8().size()));
        EXPECT_TRUE(first.startsWith(QStringLiteral("04")));
        EXPECT_EQ(first, first.toLower());
        EXPECT_EQ(TestSealing::open(first, modelKey().privateKey), text);
        EXPECT_EQ(TestSealing::open(second, modelKey().privateKey), text);

        const QByteArray firstBytes = QByteArray::fromHex(first.toLatin1());
        const QByteArray secondBytes = QByteArray::fromHex(second.toLatin1());
        EXPECT_NE(firstBytes.left(65), secondBytes.left(65));          // ephemeral keys
        EXPECT_NE(firstBytes.mid(65, 12), secondBytes.mid(65, 12));    // nonces
        // The session's long-lived key must not stand in for the ephemeral one.
        EXPECT_NE(firstBytes.left(65), session.sessionKey().publicKey());
    }
    // An empty text still carries the whole overhead: 93 bytes, so 186 digits.
    EXPECT_EQ(session.seal(QString()).size(), 186);
    // Only the model's key opens it, not the session's own.
    EXPECT_EQ(TestSealing::open(session.seal(QStringLiteral("secret")), session.sessionKey().privateKey()), std::nullopt);
}

TEST(VeniceE2EESession, RefusesSealedTextsThatDoNotOpen)
{
    const VeniceE2EESession session = makeSession();
    const QString sealed = sealedToSession(session, "reply piece");
    const QString sealedEmpty = sealedToSession(session, {});
    // Flips bits in one decoded byte and encodes again, so the text stays well-formed hex and the
    // refusal has to come from the key check or the decryption.
    const auto withByte = [](const QString& hexText, qsizetype index, int flip) {
        QByteArray bytes = QByteArray::fromHex(hexText.toLatin1());
        bytes[index] = char(bytes[index] ^ flip);
        return QString::fromLatin1(bytes.toHex());
    };
    QString badDigit = sealed;
    // Replacing a digit keeps the length at 208, so the character itself is the only thing wrong.
    badDigit[100] = u'g';
    struct Case {
        const char* name;
        QString text;
    };
    // "reply piece" is 11 bytes, so its sealed form has 104: key 0 to 64, nonce 65 to 76,
    // ciphertext 77 to 87, tag 88 to 103. The empty text ends at byte 92, inside its tag. The case
    // with a space matters because QByteArray::fromHex skips characters that are not digits, so
    // decoding alone would let that text open.
    const Case cases[] = {
        {"empty", QString()},
        {"only the prefix", QStringLiteral("0x")},
        {"185 digits", sealedEmpty.left(185)},
        {"92 bytes", sealedEmpty.left(184)},
        {"odd number of digits", sealed + u'0'},
        {"a character that is not a digit", badDigit},
        {"spaces between the bytes", sealed.left(2) + u' ' + sealed.mid(2)},
        {"last byte changed", withByte(sealed, sealed.size() / 2 - 1, 0x01)},
        {"empty text with its tag changed", withByte(sealedEmpty, 92, 0x80)},
        {"ciphertext changed", withByte(sealed, 80, 0x01)},
        {"nonce changed", withByte(sealed, 70, 0x01)},
        {"ephemeral key off the curve", withByte(sealed, 64, 0x01)},
        {"ephemeral key with another prefix", withByte(sealed, 0, 0x01)},
        {"sealed to another key", TestSealing::seal(QStringLiteral("reply piece"), modelKey().publicKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Malformed text and failed decryption must give the same kind of failure.
        EXPECT_EQ(failureOf([&] { session.open(c.text); }), Failure(Failure::Kind::openFailed));
    }
}
