/*
 * Tests the certificate helpers from text to key: certificates() splits PEM text into DER blocks,
 * verifyChain() checks a chain against a root pin and a date, and leafPublicKey() extracts the raw
 * point of an elliptic curve key; dataFromHex() is covered at the end. Chains are ordered leaf
 * first and root last, and the pin is the SHA-256 of the last entry in hex. Splitting skips what
 * it cannot decode, while the chain and key functions throw ChainError. The tests compare its kind
 * and detail, so the rejection texts, worded as in OpenSSL, are part of what is checked.
 */
#include "privatecloud/PEMCertificates.h"

#include "TestPki.h"

#include <gtest/gtest.h>

namespace PEMCertificates {
// Readable errors in test output (internal linkage: other test files may print them too).
static void PrintTo(const ChainError& error, std::ostream* out)
{
    *out << error.what();
}
}  // namespace PEMCertificates

using PEMCertificates::ChainError;

namespace {

// Default date for chain checks, fixed to keep the results independent of the clock. Generated
// certificates with default options have to be valid on it.
const QDateTime kInside(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Turns the exception of verifyChain() into a comparable value. Use it only where a refusal is
// expected, because an accepted chain fails the test.
ChainError chainErrorOf(const QList<QByteArray>& chain, const QString& pin, const QDateTime& at = kInside)
{
    try {
        PEMCertificates::verifyChain(chain, pin, at);
    } catch (const ChainError& error) {
        return error;
    }
    ADD_FAILURE() << "the chain was accepted";
    // ADD_FAILURE does not return, so a value is still needed. No chain expectation here uses this
    // kind with the detail "accepted", so it cannot match by accident.
    return ChainError(ChainError::Kind::noPublicKey, QStringLiteral("accepted"));
}

ChainError rejected(const char* reason)
{
    return ChainError(ChainError::Kind::chainRejected, QString::fromLatin1(reason));
}

// One shared chain for the cases that only rearrange or damage it.
const TestPki::Chain& sharedChain()
{
    static const TestPki::Chain chain = TestPki::makeChain();
    return chain;
}

}  // namespace

TEST(PEMCertificatesSplit, FindsTheBlocksItCanDecode)
{
    const QByteArray one = "first certificate";
    const QByteArray two = "second certificate";
    const QString blockOne = TestPki::pemBlock(one);
    const QString blockTwo = TestPki::pemBlock(two);
    QString crlf = blockOne + blockTwo;
    // Makes the same two blocks with CRLF line ends; the stray carriage return must not become
    // part of a label or of the base64 body.
    crlf.replace(u"\n"_qs, u"\r\n"_qs);

    struct Case {
        const char* name;
        QString text;
        QList<QByteArray> expected;
    };
    // Decoding is strict within a block but a bad block does not stop the rest. In "YR==" the
    // letters stand for 24 and 17, or 011000 010001: eight bits give "a" and the remaining 0001 is
    // not zero, so the block is dropped, where "YQ==" would pass. A second begin line discards
    // what was collected, so AAAA never reaches the next block. "Zmly" and "c3Q=" are joined
    // before decoding and give "first".
    const Case cases[] = {
        {"empty text", QString(), {}},
        {"two blocks with prose around them", u"Chain follows:\n"_qs + blockOne + u"between\n"_qs + blockTwo + u"end"_qs,
         {one, two}},
        {"damaged base64 drops only its block",
         u"-----BEGIN CERTIFICATE-----\nZmlyc3*=\n-----END CERTIFICATE-----\n"_qs + blockTwo, {two}},
        {"base64 with bits left over is damaged", u"-----BEGIN CERTIFICATE-----\nYR==\n-----END CERTIFICATE-----\n"_qs, {}},
        {"a begin line restarts an unclosed block",
         u"-----BEGIN CERTIFICATE-----\nAAAA\n"_qs + blockTwo, {two}},
        {"a last block without its end yields nothing", blockOne + u"-----BEGIN CERTIFICATE-----\nAAAA\n"_qs, {one}},
        {"an end line without a block is ignored", u"-----END CERTIFICATE-----\n"_qs + blockOne, {one}},
        {"carriage-return line ends", crlf, {one, two}},
        {"indented lines and no final line feed",
         u"  -----BEGIN CERTIFICATE-----  \n\t"_qs + QString::fromLatin1(one.toBase64()) + u"\n\n  -----END CERTIFICATE-----"_qs,
         {one}},
        {"labels are matched by prefix",
         u"-----BEGIN CERTIFICATE REQUEST-----\n"_qs + QString::fromLatin1(two.toBase64())
             + u"\n-----END CERTIFICATE REQUEST-----\n"_qs,
         {two}},
        {"lines outside blocks are not collected", u"ZmlyZXQ=\n"_qs + blockOne, {one}},
        {"a base64 body cut over lines is joined", u"-----BEGIN CERTIFICATE-----\nZmly\nc3Q=\n-----END CERTIFICATE-----"_qs,
         {"first"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PEMCertificates::certificates(c.text), c.expected) << c.name;
}

TEST(PEMCertificatesChain, AcceptsAGoodChainForEachKeyKind)
{
    struct Case {
        TestPki::KeyType leaf, ca;
    };
    // The last row mixes kinds: an elliptic curve leaf under RSA authorities, so leaf and issuer
    // keys need not share an algorithm.
    const Case cases[] = {
        {TestPki::KeyType::p256, TestPki::KeyType::p256},
        {TestPki::KeyType::p384, TestPki::KeyType::p384},
        {TestPki::KeyType::p384, TestPki::KeyType::rsa2048},
    };
    for (const Case& c : cases) {
        TestPki::ChainOptions options;
        options.leafType = c.leaf;
        options.caType = c.ca;
        const TestPki::Chain chain = TestPki::makeChain(options);
        EXPECT_NO_THROW(PEMCertificates::verifyChain(chain.certificates(), chain.rootPin(), kInside));
        // Read back from PEM text, and with the pin in capitals.
        EXPECT_NO_THROW(PEMCertificates::verifyChain(PEMCertificates::certificates(chain.pem()),
                                                     chain.rootPin().toUpper(), kInside));
    }
}

TEST(PEMCertificatesChain, ChecksThePinFirstOnTheLastCertificatesBytes)
{
    const TestPki::Chain& chain = sharedChain();
    // An empty chain has no last entry to hash, so it is reported as malformed rather than as an
    // unexpected root.
    EXPECT_EQ(chainErrorOf({}, chain.rootPin()), ChainError(ChainError::Kind::malformedCertificate));

    const TestPki::Chain other = TestPki::makeChain();
    // The detail carries the digest that was found, not the one that was wanted, which lets a
    // reader of the message identify the actual root.
    EXPECT_EQ(chainErrorOf(chain.certificates(), other.rootPin()),
              ChainError(ChainError::Kind::rootNotPinned, chain.rootPin()));

    // Nothing is parsed before the pin is checked: a last entry that is not DER still reports
    // the digest of what was found there.
    const QByteArray junk = "not a certificate";
    EXPECT_EQ(chainErrorOf({chain.leaf, "also junk", junk}, chain.rootPin()),
              ChainError(ChainError::Kind::rootNotPinned, TestPki::sha256Hex(junk)));

    // A chain is never accepted without a configured pin.
    EXPECT_EQ(chainErrorOf(chain.certificates(), QString()),
              ChainError(ChainError::Kind::rootNotPinned, chain.rootPin()));
}

TEST(PEMCertificatesChain, RefusesCertificatesThatAreNotDer)
{
    const TestPki::Chain& chain = sharedChain();
    // The real root stays last in each list so that the pin check passes and the damaged entry is
    // reached. The cases cover a bad intermediate and a leaf that is cut in half, followed by one
    // extra zero byte, or empty.
    const QList<QList<QByteArray>> chains = {
        {chain.leaf, "not a certificate", chain.root},
        {chain.leaf.left(chain.leaf.size() / 2), chain.intermediate, chain.root},
        {chain.leaf + '\0', chain.intermediate, chain.root},  // bytes after the certificate
        {QByteArray(), chain.intermediate, chain.root},
    };
    for (const auto& c : chains)
        EXPECT_EQ(chainErrorOf(c, chain.rootPin()), ChainError(ChainError::Kind::malformedCertificate));
}

TEST(PEMCertificatesChain, EvaluatesValidityAtTheGivenDate)
{
    TestPki::ChainOptions options;
    // Narrows the leaf alone to the year 2025. The three dates that follow lie inside, after and
    // before that span, and the expected text tells the last two apart.
    options.leaf.notBefore = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    options.leaf.notAfter = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const TestPki::Chain chain = TestPki::makeChain(options);

    EXPECT_NO_THROW(PEMCertificates::verifyChain(chain.certificates(), chain.rootPin(),
                                                 QDateTime(QDate(2025, 7, 1), QTime(0, 0), Qt::UTC)));
    EXPECT_EQ(chainErrorOf(chain.certificates(), chain.rootPin(), QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC)),
              rejected("certificate has expired"));
    EXPECT_EQ(chainErrorOf(chain.certificates(), chain.rootPin(), QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC)),
              rejected("certificate is not yet valid"));
    // The root and intermediate run out in 2034.
    EXPECT_EQ(chainErrorOf(chain.certificates(), chain.rootPin(), QDateTime(QDate(2035, 1, 1), QTime(0, 0), Qt::UTC)),
              rejected("certificate has expired"));
}

TEST(PEMCertificatesChain, RefusesPathsThatDoNotHoldTogether)
{
    const TestPki::Chain& chain = sharedChain();
    const TestPki::Key stranger = TestPki::Key::generate(TestPki::KeyType::p256);

    TestPki::CertificateOptions ca;
    ca.certificateAuthority = true;
    ca.digitalSignature = false;
    // The reissued intermediates keep the key and this common name so that the shared leaf still
    // finds them as its issuer. The refusal then comes from the missing CA rights instead of a
    // failed issuer lookup.
    ca.commonName = QStringLiteral("Test Intermediate");
    TestPki::CertificateOptions notCa = ca;
    notCa.certificateAuthority = false;
    TestPki::CertificateOptions caWithoutSigning = ca;
    // Remains a CA by its basic constraint but may not sign certificates; either lack alone is
    // enough for "invalid CA certificate".
    caWithoutSigning.certificateSigning = false;
    caWithoutSigning.digitalSignature = true;

    const QByteArray intermediateNotCa = TestPki::makeCertificate(chain.intermediateKey, chain.rootKey, chain.root, notCa);
    const QByteArray intermediateNoSign =
        TestPki::makeCertificate(chain.intermediateKey, chain.rootKey, chain.root, caWithoutSigning);
    // Names the real intermediate as issuer but is signed with a foreign key, so the lookup
    // succeeds and the signature check has to refuse it.
    const QByteArray leafOverWrongKey = TestPki::makeCertificate(chain.leafKey, stranger, chain.intermediate, {});
    const TestPki::Chain other = TestPki::makeChain();

    struct Case {
        const char* name;
        QList<QByteArray> chain;
        ChainError error;
    };
    // Each list ends at the pinned root, so the pin never decides here. The last row shows why the
    // pin alone is not enough: appending the right root to a foreign leaf and intermediate
    // satisfies it, and path building must still find that they do not lead there.
    const Case cases[] = {
        {"intermediate without CA rights", {chain.leaf, intermediateNotCa, chain.root}, rejected("invalid CA certificate")},
        {"intermediate without keyCertSign", {chain.leaf, intermediateNoSign, chain.root}, rejected("invalid CA certificate")},
        {"leaf signed by another key", {leafOverWrongKey, chain.intermediate, chain.root},
         rejected("certificate signature failure")},
        {"intermediate missing", {chain.leaf, chain.root}, rejected("unable to get local issuer certificate")},
        {"another chain's leaf and intermediate ending at the pinned root",
         {other.leaf, other.intermediate, chain.root}, rejected("unable to get local issuer certificate")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chainErrorOf(c.chain, chain.rootPin()), c.error) << c.name;
}

TEST(PEMCertificatesLeafKey, GivesTheRawPointOfEllipticCurveKeysOnly)
{
    for (auto type : {TestPki::KeyType::p256, TestPki::KeyType::p384}) {
        const TestPki::Key key = TestPki::Key::generate(type);
        // Signed with its own key and without an issuer certificate. That suffices because
        // leafPublicKey() takes just the DER bytes and no pin or date, so callers have to verify
        // the chain separately.
        const QByteArray der = TestPki::makeCertificate(key, key, {}, {});
        const QByteArray raw = PEMCertificates::leafPublicKey(der);
        // X and Y side by side without a leading format byte: 2 x 32 bytes for P-256 and 2 x 48
        // for P-384.
        EXPECT_EQ(raw.size(), type == TestPki::KeyType::p256 ? 64 : 96);
        EXPECT_EQ(raw, key.publicKeyXY());
    }

    const TestPki::Key rsa = TestPki::Key::generate(TestPki::KeyType::rsa2048);
    const QByteArray rsaCertificate = TestPki::makeCertificate(rsa, rsa, {}, {});
    // A readable certificate with an RSA key, bytes that are no certificate and empty input give
    // the same kind, so callers cannot tell these apart by the error.
    for (const QByteArray& der : {rsaCertificate, QByteArray("not a certificate"), QByteArray()}) {
        try {
            PEMCertificates::leafPublicKey(der);
            ADD_FAILURE() << "a key was read";
        } catch (const ChainError& error) {
            EXPECT_EQ(error, ChainError(ChainError::Kind::noPublicKey));
        }
    }
}

TEST(DataFromHex, DecodesPairsAfterAnOptionalPrefix)
{
    struct Case {
        const char* text;
        std::optional<QByteArray> expected;
    };
    // Empty input, with or without the prefix, is a valid empty result and differs from nullopt.
    // The row with 00ff10 passes its length of 3 because a plain C string would end at the leading
    // zero byte. In "0x0x12" the rest after one prefix is "0x12", whose x is no hex digit; blanks
    // and signs are refused as well.
    const Case cases[] = {
        {"", QByteArray()},
        {"0x", QByteArray()},
        {"0XAbCd", QByteArray("\xab\xcd")},
        {"00ff10", QByteArray("\x00\xff\x10", 3)},
        {"abc", std::nullopt},
        {"0xabc", std::nullopt},
        {"zz", std::nullopt},
        {"0x0x12", std::nullopt},  // only one prefix is dropped
        {"x12", std::nullopt},
        {" 12", std::nullopt},
        {"+1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataFromHex(QString::fromLatin1(c.text)), c.expected) << c.text;
    // U+0661 and U+0662 are decimal digits 1 and 2 in Unicode, so a test such as QChar::isDigit()
    // would take them for "12". The decoder must accept ASCII digits alone.
    EXPECT_EQ(dataFromHex(u"\u0661\u0662"), std::nullopt);  // digits of another script
}
