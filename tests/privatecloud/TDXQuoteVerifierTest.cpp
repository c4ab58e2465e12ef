/*
 * Builds and signs TDX quotes, damages them and checks which failure TDXQuoteVerifier::verify
 * throws for each. Faults enter in two ways. Editing the fixture's fields gives a newly built and
 * signed quote, so only the edited content can be refused. Editing a parsed TDXQuote leaves its
 * signatures as they were, so the check over those bytes must notice. The pins must come from the
 * same signers as the quote, or the chain check hides any fault that a later check should find.
 */
#include "TestQuote.h"

#include "privatecloud/TDXQuoteVerifier.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QTimeZone>

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;
using Failure = TDXQuoteVerifier::Failure;
using Kind = TDXQuoteVerifier::Failure::Kind;

namespace TDXQuoteVerifier {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Failure. A failed comparison then prints the failure's message instead of its raw bytes.
static void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << failure.what();
}
}  // namespace TDXQuoteVerifier

namespace {

// A fixed moment instead of the current time, so the outcome does not depend on the day the tests
// run. The certificates' default validity has to span it.
const QDateTime verificationDate(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

// Pins the root of these very signers, together with the enclave signer and product number 2 that
// TestQuote writes by default, so an unchanged quote passes.
TDXQuoteVerifier::Expectations expectationsFor(const TestQuote::Signers& signers)
{
    return {signers.pck.rootPin(), TestQuote::expectedMRSigner(), 2};
}

// Turns the exception into a value that tests can compare: nullopt means verify returned, so the
// quote was accepted. Only Failure is caught; another exception escapes and fails the running
// test.
std::optional<Failure> verifyFailure(const TDXQuote& quote, const TDXQuoteVerifier::Expectations& expected,
                                     const QDateTime& at = verificationDate)
{
    try {
        TDXQuoteVerifier::verify(quote, at, expected);
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

QString reason(int x509Error)
{
    return QString::fromUtf8(X509_verify_cert_error_string(x509Error));
}

// GoogleTest makes a new fixture object for each test, so changes to fields and expected do not
// reach another test.
class TDXQuoteVerifierTest : public ::testing::Test {
protected:
    // Builds the quote again from the current fields on each call. Parsing runs before
    // verifyFailure enters its try block, so an exception from it fails the test instead of being
    // returned.
    std::optional<Failure> verifyFields(const TestQuote::Signers& quoteSigners)
    {
        return verifyFailure(TDXQuote::parse(TestQuote::build(fields, quoteSigners).bytes), expected);
    }
    std::optional<Failure> verifyFields() { return verifyFields(signers); }

    TestQuote::Fields fields;
    const TestQuote::Signers& signers = TestQuote::Signers::shared();
    // Initialised from signers, so it must stay declared after it: members are set up in
    // declaration order.
    TDXQuoteVerifier::Expectations expected = expectationsFor(signers);
};

TEST_F(TDXQuoteVerifierTest, AcceptsAWellSignedQuote)
{
    EXPECT_EQ(verifyFields(), std::nullopt);

    // The expected values are compared as lowercase hex whatever case they are written in.
    expected.intelRootSha256 = expected.intelRootSha256.toUpper();
    expected.quotingEnclaveMRSigner = expected.quotingEnclaveMRSigner.toUpper();
    EXPECT_EQ(verifyFields(), std::nullopt);

    // Without authentication data the binding is the digest of the key alone.
    fields.qeAuthenticationData.clear();
    EXPECT_EQ(verifyFields(), std::nullopt);
}

// Nothing is accepted until the pins are configured: an empty root pin never matches a root and
// an empty signer never matches an enclave.
TEST_F(TDXQuoteVerifierTest, RefusesEverythingWithoutConfiguredPins)
{
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    const QString rootText = u"the chain ends at an unexpected root ("_s + signers.pck.rootPin().left(16) + u')';

    TDXQuoteVerifier::Expectations noRoot = expected;
    noRoot.intelRootSha256.clear();
    EXPECT_EQ(verifyFailure(quote, noRoot), Failure(Kind::certificateChain, rootText));

    TDXQuoteVerifier::Expectations noSigner = expected;
    noSigner.quotingEnclaveMRSigner.clear();
    // The root pin is still set here, so the chain passes and the later signer comparison reports.
    // The text shows the first 8 of the signer's 32 bytes.
    EXPECT_EQ(verifyFailure(quote, noSigner),
              Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave was signed by 5e5e5e5e5e5e5e5e, not by Intel"_s));

    const TDXQuoteVerifier::Expectations builtIn = TDXQuoteVerifier::Expectations::builtIn();
    EXPECT_EQ(builtIn.quotingEnclaveProductID, 2);
    // Applies only while the built-in settings carry no root pin; with one set, just the product
    // number above is checked.
    if (builtIn.intelRootSha256.isEmpty()) {
        EXPECT_EQ(verifyFailure(quote, builtIn), Failure(Kind::certificateChain, rootText));
    }
}

TEST_F(TDXQuoteVerifierTest, ADebugTrustDomainIsRefusedBeforeAnySignature)
{
    // Bit 0 of the first attribute byte is the debug flag. The quote is built with it, so its
    // signatures are good and nothing but the flag can cause the refusal.
    fields.tdAttributes[0] = '\x01';
    TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    EXPECT_EQ(verifyFailure(quote, expected), Failure(Kind::debugEnclave));
    // A zeroed signature and an unreadable certificate would each fail a later check with another
    // kind; debugEnclave still being reported shows that this check comes first.
    quote.signature.fill('\0');
    quote.certificateChain = {QByteArray("not a certificate")};
    EXPECT_EQ(verifyFailure(quote, expected), Failure(Kind::debugEnclave));

    // Other attribute bits, and the debug bit of a byte other than the first, do not make a debug
    // trust domain.
    fields.tdAttributes = QByteArray::fromHex("fe01000000000000");
    // 0xfe sets bits 1 to 7 of the first byte and leaves bit 0 clear, while 0x01 sets bit 0 of the
    // second byte.
    EXPECT_EQ(verifyFields(), std::nullopt);

    // A value made by hand without attributes is not taken for a production one.
    EXPECT_EQ(verifyFailure(TDXQuote{}, expected), Failure(Kind::debugEnclave));
}

// Each byte of each signed or signing field changed on its own: the check that covers it fails,
// and no other.
TEST_F(TDXQuoteVerifierTest, EveryChangedByteIsCaughtByItsOwnCheck)
{
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    struct Case {
        QByteArray TDXQuote::*field;
        const char* name;
        Kind kind;
    };
    // The attestation key verifies the signed body, so a changed key already fails there, before
    // the binding check could see it. The authentication data has no signature of its own but goes
    // into the hash in the enclave's report, hence the binding failure.
    const Case cases[] = {
        {&TDXQuote::signedBody, "signedBody", Kind::quoteSignatureInvalid},
        {&TDXQuote::signature, "signature", Kind::quoteSignatureInvalid},
        {&TDXQuote::attestationKey, "attestationKey", Kind::quoteSignatureInvalid},
        {&TDXQuote::qeReport, "qeReport", Kind::quotingEnclaveSignatureInvalid},
        {&TDXQuote::qeReportSignature, "qeReportSignature", Kind::quotingEnclaveSignatureInvalid},
        {&TDXQuote::qeAuthenticationData, "qeAuthenticationData", Kind::attestationKeyNotBoundToQuotingEnclave},
    };
    for (const Case& c : cases) {
        const qsizetype size = (quote.*c.field).size();
        for (qsizetype i = 0; i < size; ++i) {
            // Flips the lowest and then the highest bit, so each byte is tried twice: 0x5e becomes
            // 0x5f, then 0xde.
            for (const char flip : {'\x01', '\x80'}) {
                TDXQuote changed = quote;
                (changed.*c.field)[i] = char((changed.*c.field).at(i) ^ flip);
                EXPECT_EQ(verifyFailure(changed, expected), Failure(c.kind)) << c.name << " byte " << i;
            }
        }
    }
}

// Values of a wrong length, range or structure must end in the same kinds of failure as a
// signature that simply does not match.
TEST_F(TDXQuoteVerifierTest, RefusesMalformedSignaturesAndKeys)
{
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    struct Case {
        QByteArray TDXQuote::*field;
        QByteArray value;
        Kind kind;
    };
    const QByteArray key = quote.attestationKey;
    // ECDSA needs r and s from 1 up to the group order less one, so all-zero halves are too small
    // and all-0xff halves too large. The swapped key has Y before X, and the key with 0x04 in
    // front is 65 bytes instead of 64.
    const Case cases[] = {
        {&TDXQuote::signature, QByteArray(64, '\0'), Kind::quoteSignatureInvalid},
        {&TDXQuote::signature, QByteArray(64, '\xff'), Kind::quoteSignatureInvalid},
        {&TDXQuote::signature, quote.signature.first(63), Kind::quoteSignatureInvalid},
        {&TDXQuote::attestationKey, QByteArray(64, '\0'), Kind::quoteSignatureInvalid},
        {&TDXQuote::attestationKey, key.sliced(32) + key.first(32), Kind::quoteSignatureInvalid},
        {&TDXQuote::attestationKey, '\x04' + key, Kind::quoteSignatureInvalid},
        {&TDXQuote::signedBody, quote.signedBody + '\0', Kind::quoteSignatureInvalid},
        {&TDXQuote::qeReportSignature, QByteArray(64, '\0'), Kind::quotingEnclaveSignatureInvalid},
        {&TDXQuote::qeReportSignature, QByteArray(), Kind::quotingEnclaveSignatureInvalid},
        {&TDXQuote::qeReport, quote.qeReport.first(320), Kind::quotingEnclaveSignatureInvalid},
        {&TDXQuote::qeReport, QByteArray(), Kind::quotingEnclaveSignatureInvalid},
    };
    for (const Case& c : cases) {
        TDXQuote changed = quote;
        changed.*c.field = c.value;
        EXPECT_EQ(verifyFailure(changed, expected), Failure(c.kind)) << c.value.toHex().toStdString();
    }
}

TEST_F(TDXQuoteVerifierTest, TheEnclaveReportMustBindTheAttestationKey)
{
    const QByteArray key = signers.attestationKey.publicKeyXY();
    const QByteArray auth = fields.qeAuthenticationData;
    const auto digest = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    };
    QByteArray lastByteSet = digest(key + auth) + QByteArray(32, '\0');
    lastByteSet[63] = '\x01';
    // The right value is the SHA-256 of key and authentication data followed by 32 zero bytes.
    // Each entry has the same 64 bytes in length, as 32 + 32 or as one SHA-512, so it is refused
    // for its content and not for its size.
    const QByteArray cases[] = {
        digest(key) + QByteArray(32, '\0'),                          // authentication data left out
        digest(auth + key) + QByteArray(32, '\0'),                   // in the wrong order
        digest(key + auth + "x") + QByteArray(32, '\0'),             // other authentication data
        digest('\x04' + key + auth) + QByteArray(32, '\0'),          // key with its prefix byte
        lastByteSet,                                                 // second half not zero
        digest(key + auth) + digest(key + auth),
        QCryptographicHash::hash(key + auth, QCryptographicHash::Sha512),
        QByteArray(64, '\0'),
    };
    for (const QByteArray& reportData : cases) {
        // Goes into the enclave report before it is signed, so the report's signature stays good
        // and the binding check is the one to refuse.
        fields.qeReportData = reportData;
        EXPECT_EQ(verifyFields(), Failure(Kind::attestationKeyNotBoundToQuotingEnclave)) << reportData.toHex().toStdString();
    }

    // The quote carries other authentication data than the enclave hashed.
    fields.qeReportData.reset();
    TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    // Shortened after parsing, so the report still holds the hash over the full data.
    quote.qeAuthenticationData.chop(1);
    EXPECT_EQ(verifyFailure(quote, expected), Failure(Kind::attestationKeyNotBoundToQuotingEnclave));
    quote.qeAuthenticationData.clear();
    EXPECT_EQ(verifyFailure(quote, expected), Failure(Kind::attestationKeyNotBoundToQuotingEnclave));
}

TEST_F(TDXQuoteVerifierTest, TheQuotingEnclaveMustBeIntelsTDXEnclave)
{
    struct Case {
        std::uint8_t attributes;
        QByteArray mrSigner;
        std::uint16_t productID;
        std::optional<Failure> failure;
    };
    const QByteArray other = QByteArray::fromHex("0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210");
    // The enclave's debug flag is 0x02, not 0x01 as for the trust domain; 0xfd sets all the other
    // bits and is accepted. The second row is wrong in three ways and the third in two, which
    // fixes the order debug, signer, product. 0x0102 and 0x0200 each have a 2 in one byte, so
    // comparing a single byte would accept one of them.
    const Case cases[] = {
        {0x02, fields.qeMRSigner, 2, Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave is in debug mode"_s)},
        {0xff, other, 1, Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave is in debug mode"_s)},
        {0x00, other, 1,
         Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave was signed by 0123456789abcdef, not by Intel"_s)},
        {0x00, fields.qeMRSigner, 1,
         Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave is Intel product 1, not the TDX quoting enclave"_s)},
        {0x00, fields.qeMRSigner, 0x0102,
         Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave is Intel product 258, not the TDX quoting enclave"_s)},
        {0x00, fields.qeMRSigner, 0x0200,
         Failure(Kind::quotingEnclaveNotIntel, u"the quoting enclave is Intel product 512, not the TDX quoting enclave"_s)},
        {0xfd, fields.qeMRSigner, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        // All three fields are set on each pass, so nothing carries over from the row before.
        fields.qeAttributes = c.attributes;
        fields.qeMRSigner = c.mrSigner;
        fields.qeProductID = c.productID;
        EXPECT_EQ(verifyFields(), c.failure) << int(c.attributes) << " " << c.productID;
    }
}

// Calls the identity check directly, because verify would stop a shortened report earlier, at its
// signature.
TEST_F(TDXQuoteVerifierTest, CheckQuotingEnclaveReadsOnlyAWholeReport)
{
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    const Failure tooShort(Kind::quotingEnclaveNotIntel, u"the quoting enclave's report is too short to read"_s);
    // A whole enclave report has 384 bytes, so 383 is the longest cut that must be refused.
    for (const qsizetype length : {qsizetype(0), qsizetype(49), qsizetype(257), qsizetype(383)}) {
        try {
            TDXQuoteVerifier::checkQuotingEnclave(quote.qeReport.first(length), expected);
            ADD_FAILURE() << "accepted " << length << " bytes";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, tooShort) << length;
        }
    }
    EXPECT_NO_THROW(TDXQuoteVerifier::checkQuotingEnclave(quote.qeReport, expected));
}

// A PCK chain made to order, signed into a quote.
TestQuote::Signers signersWithChain(const TestPki::CertificateOptions& intermediateOptions,
                                    const TestPki::CertificateOptions& leafOptions)
{
    TestQuote::Signers made{TestPki::Key::generate(TestPki::KeyType::p256), {}};
    TestPki::Chain& chain = made.pck;
    chain.rootKey = TestPki::Key::generate(TestPki::KeyType::p256);
    chain.intermediateKey = TestPki::Key::generate(TestPki::KeyType::p256);
    chain.leafKey = TestPki::Key::generate(TestPki::KeyType::p256);
    TestPki::CertificateOptions rootOptions;
    rootOptions.commonName = u"Test root"_s;
    rootOptions.certificateAuthority = true;
    // Issuers come first, because makeCertificate reads the issuer's name from its finished DER.
    // It does not ask whether that issuer may sign, which lets an intermediate that is no CA sign
    // a leaf here.
    chain.root = TestPki::makeCertificate(chain.rootKey, chain.rootKey, {}, rootOptions);
    chain.intermediate = TestPki::makeCertificate(chain.intermediateKey, chain.rootKey, chain.root, intermediateOptions);
    chain.leaf = TestPki::makeCertificate(chain.leafKey, chain.intermediateKey, chain.intermediate, leafOptions);
    return made;
}

TEST_F(TDXQuoteVerifierTest, RefusesAChainThatDoesNotLeadToThePinnedRoot)
{
    TestPki::CertificateOptions ca;
    ca.commonName = u"Test intermediate"_s;
    ca.certificateAuthority = true;
    TestPki::CertificateOptions leaf;
    leaf.commonName = u"Test PCK"_s;

    TestPki::CertificateOptions expiredLeaf = leaf;
    expiredLeaf.notAfter = verificationDate.addSecs(-1);
    TestPki::CertificateOptions futureLeaf = leaf;
    futureLeaf.notBefore = verificationDate.addDays(1);
    TestPki::CertificateOptions expiredCA = ca;
    expiredCA.notAfter = verificationDate.addDays(-1);
    TestPki::CertificateOptions notCA = ca;
    notCA.certificateAuthority = false;
    TestPki::CertificateOptions noCertificateSigning = ca;
    noCertificateSigning.certificateSigning = false;

    struct Case {
        const char* name;
        TestQuote::Signers signers;
        QString text;  // of the certificate chain failure
    };
    const Case cases[] = {
        {"expired leaf", signersWithChain(ca, expiredLeaf), reason(X509_V_ERR_CERT_HAS_EXPIRED)},
        {"leaf not yet valid", signersWithChain(ca, futureLeaf), reason(X509_V_ERR_CERT_NOT_YET_VALID)},
        {"expired intermediate", signersWithChain(expiredCA, leaf), reason(X509_V_ERR_CERT_HAS_EXPIRED)},
        {"intermediate not a CA", signersWithChain(notCA, leaf), reason(X509_V_ERR_INVALID_CA)},
        // OpenSSL takes a CA certificate whose key usage leaves out certificate signing for no CA.
        {"intermediate may not sign certificates", signersWithChain(noCertificateSigning, leaf),
         reason(X509_V_ERR_INVALID_CA)},
    };
    for (const Case& c : cases) {
        // The pin moves to each case's own root, so the certificate fault is the only thing wrong
        // with the chain.
        expected = expectationsFor(c.signers);
        EXPECT_EQ(verifyFields(c.signers), Failure(Kind::certificateChain, c.text)) << c.name;
    }

    // A good chain of another root, and the good chain checked against another pin.
    const TestQuote::Signers otherRoot = TestQuote::Signers::make();
    expected = expectationsFor(signers);
    EXPECT_EQ(verifyFields(otherRoot),
              Failure(Kind::certificateChain,
                      u"the chain ends at an unexpected root ("_s + otherRoot.pck.rootPin().left(16) + u')'));
    expected = expectationsFor(otherRoot);
    EXPECT_EQ(verifyFields(),
              Failure(Kind::certificateChain,
                      u"the chain ends at an unexpected root ("_s + signers.pck.rootPin().left(16) + u')'));
}

TEST_F(TDXQuoteVerifierTest, RefusesAChainWithMissingOrUnreadableLinks)
{
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    struct Case {
        const char* name;
        QList<QByteArray> chain;
        QString pin;
        QString text;
    };
    QByteArray brokenLeaf = signers.pck.leaf;
    // Cutting 10 bytes off the end leaves DER whose length header promises more data than there
    // is.
    brokenLeaf.chop(10);
    const Case cases[] = {
        {"no intermediate", {signers.pck.leaf, signers.pck.root}, signers.pck.rootPin(),
         reason(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
        {"unreadable leaf", {brokenLeaf, signers.pck.intermediate, signers.pck.root}, signers.pck.rootPin(),
         u"a certificate in the chain could not be read"_s},
        {"root alone", {signers.pck.root}, signers.pck.rootPin(), QString()},
        {"no certificates", {}, signers.pck.rootPin(), u"a certificate in the chain could not be read"_s},
    };
    for (const Case& c : cases) {
        TDXQuote changed = quote;
        changed.certificateChain = c.chain;
        expected.intelRootSha256 = c.pin;
        // An empty text marks the one row whose chain is accepted, so verification goes on to the
        // enclave report's signature.
        if (c.text.isEmpty()) {
            // The root stands as the PCK certificate: its key did not sign the enclave's report.
            EXPECT_EQ(verifyFailure(changed, expected), Failure(Kind::quotingEnclaveSignatureInvalid)) << c.name;
        } else {
            EXPECT_EQ(verifyFailure(changed, expected), Failure(Kind::certificateChain, c.text)) << c.name;
        }
    }
}

// The PCK certificate's key must be a P-256 key allowed to make signatures.
TEST_F(TDXQuoteVerifierTest, RefusesAPCKKeyThatCannotSignTheEnclaveReport)
{
    // A chain whose leaf holds another kind of key, standing in for the quote's own chain.
    const TDXQuote quote = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    for (const TestPki::KeyType type : {TestPki::KeyType::p384, TestPki::KeyType::rsa2048}) {
        TestPki::ChainOptions options;
        options.leafType = type;
        const TestQuote::Signers other = TestQuote::Signers::make(options);
        expected = expectationsFor(other);
        // Only the chain is replaced, so the body signature still holds and the report's
        // signature, made by the original P-256 leaf, meets a key of another type.
        TDXQuote changed = quote;
        changed.certificateChain = other.pck.certificates();
        EXPECT_EQ(verifyFailure(changed, expected), Failure(Kind::quotingEnclaveSignatureInvalid)) << int(type);
        // Signing the report with the P-384 key itself rules out a mere mismatch as the cause: the
        // signature fits, so the key type is what is refused. RSA has no such step, as signRaw
        // throws for it.
        if (type == TestPki::KeyType::p384) {
            // Signed by that P-384 key itself.
            changed.qeReportSignature = other.pck.leafKey.signRaw(changed.qeReport);
            EXPECT_EQ(verifyFailure(changed, expected), Failure(Kind::quotingEnclaveSignatureInvalid));
        }
    }

    TestPki::CertificateOptions ca;
    ca.certificateAuthority = true;
    TestPki::CertificateOptions noSigning;
    // makeCertificate then writes keyAgreement as the only key usage, because a leaf without
    // digitalSignature would have none.
    noSigning.digitalSignature = false;
    const TestQuote::Signers noSigningLeaf = signersWithChain(ca, noSigning);
    expected = expectationsFor(noSigningLeaf);
    // This quote is signed by the chain's own leaf key, so the signature fits and only the key
    // usage forbids it.
    EXPECT_EQ(verifyFields(noSigningLeaf), Failure(Kind::quotingEnclaveSignatureInvalid));
}

// The checks run in a fixed order; with two faults the earlier check reports.
TEST_F(TDXQuoteVerifierTest, TheFirstFailingCheckDecides)
{
    const TDXQuote good = TDXQuote::parse(TestQuote::build(fields, signers).bytes);
    TestQuote::Fields unbound = fields;
    unbound.qeReportData = QByteArray(64, '\0');
    TestQuote::Fields unboundOtherProduct = unbound;
    unboundOtherProduct.qeProductID = 1;
    // Both faults are inside the signed report, so its signature is good until
    // breakEnclaveSignature spoils it.
    const TDXQuote unboundOtherProductQuote = TDXQuote::parse(TestQuote::build(unboundOtherProduct, signers).bytes);

    const auto breakSignature = [](TDXQuote& q) { q.signature[5] = char(q.signature.at(5) ^ 1); };
    const auto breakChain = [&](TDXQuote& q) { q.certificateChain.removeAt(1); };
    const auto breakEnclaveSignature = [](TDXQuote& q) { q.qeReportSignature[3] = char(q.qeReportSignature.at(3) ^ 1); };

    // Each quote below breaks two or more neighbouring checks, which pins the order: body
    // signature, chain, enclave signature, binding, enclave identity.
    TDXQuote signatureAndChain = good;
    breakSignature(signatureAndChain);
    breakChain(signatureAndChain);
    EXPECT_EQ(verifyFailure(signatureAndChain, expected), Failure(Kind::quoteSignatureInvalid));

    TDXQuote chainAndEnclaveSignature = good;
    breakChain(chainAndEnclaveSignature);
    breakEnclaveSignature(chainAndEnclaveSignature);
    EXPECT_EQ(verifyFailure(chainAndEnclaveSignature, expected),
              Failure(Kind::certificateChain, reason(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)));

    TDXQuote enclaveSignatureAndBinding = unboundOtherProductQuote;
    breakEnclaveSignature(enclaveSignatureAndBinding);
    EXPECT_EQ(verifyFailure(enclaveSignatureAndBinding, expected), Failure(Kind::quotingEnclaveSignatureInvalid));

    EXPECT_EQ(verifyFailure(unboundOtherProductQuote, expected), Failure(Kind::attestationKeyNotBoundToQuotingEnclave));
}

// Only 16 of the digest's 64 digits are shown, while the text of a rejected chain passes through
// unchanged.
TEST(TDXQuoteVerifierChainText, DescribesEachChainError)
{
    using ChainError = PEMCertificates::ChainError;
    const QString digest = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
    const struct {
        ChainError error;
        QString text;
    } cases[] = {
        {ChainError(ChainError::Kind::rootNotPinned, digest), u"the chain ends at an unexpected root (0123456789abcdef)"_s},
        {ChainError(ChainError::Kind::chainRejected, u"certificate has expired"_s), u"certificate has expired"_s},
        {ChainError(ChainError::Kind::malformedCertificate), u"a certificate in the chain could not be read"_s},
        {ChainError(ChainError::Kind::noPublicKey), u"the leaf certificate carries no usable public key"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDXQuoteVerifier::describeChainError(c.error), c.text);
}

}  // namespace
