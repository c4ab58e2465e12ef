/*
 * Exercises NvidiaGPUEvidence in its two stages: parse() turns JSON text into a nonce, an
 * architecture and a list of GPUs, and verify() checks that value against an expected nonce, a
 * date and a root pin. The tests assemble JSON from generated certificate chains, usually alter
 * one field, report or certificate, and compare the thrown Failure with the expected kind, GPU
 * index and, for chain failures, detail text. Wrong shape or encoding is refused while parsing,
 * whereas an item whose certificate text holds no PEM block parses and is refused by verify().
 * Index -1 goes with a failure of the whole set; GPUs count from 0.
 */
#include "privatecloud/NvidiaGPUEvidence.h"

#include "TestGpuEvidence.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include <functional>

// Readable failures in test output (internal linkage: other test files may print them too).
static void PrintTo(const NvidiaGPUEvidence::Failure& failure, std::ostream* out)
{
    *out << failure.what();
}

using Failure = NvidiaGPUEvidence::Failure;
using Kind = NvidiaGPUEvidence::Failure::Kind;

namespace {

// Fixed verification date, so results do not depend on the clock. It has to lie inside the
// validity of the generated certificates and after 2025-01-01, when the deliberately expired one
// below runs out.
const QDateTime kAt(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Two GPUs under one root, each with its own device key.
struct Fixture {
    // Must stay declared before the second chain: default member initializers run in declaration
    // order, and the second is built from this one to share its root. That is why the single pin
    // first.rootPin() serves both GPUs.
    TestPki::Chain first = TestGpuEvidence::gpuChain();
    TestPki::Chain second = TestGpuEvidence::gpuChain(first);
    QByteArray nonce = TestGpuEvidence::nonce();
};

// Builds the keys and certificates on the first call and hands the same const object to each test.
// A test that needs a variation copies a chain or derives a new one, so no test can disturb
// another.
const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

// Turns the exception of parse() into a value that tables can compare. Exceptions of other types
// pass through and fail the test in GoogleTest.
Failure parseFailure(const QString& text)
{
    try {
        NvidiaGPUEvidence::parse(text);
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "parsed: " << text.toStdString();
    // Reached when the text was accepted. ADD_FAILURE records the failure but does not leave the
    // function, so a value is still needed; no expectation here uses index 99.
    return Failure(Kind::noEvidence, 99);
}

// Gives the failure thrown by verify() at kAt, or nullopt when the evidence was accepted, so one
// comparison covers both outcomes.
std::optional<Failure> verifyFailure(const QJsonObject& evidence, QByteArrayView nonce, const QString& pin)
{
    // Stays outside the try block: a parse failure then escapes and fails the test instead of
    // passing for a verification result. Evidence handed to this helper must therefore be well
    // formed.
    const NvidiaGPUEvidence parsed = NvidiaGPUEvidence::parse(TestGpuEvidence::text(evidence));
    try {
        parsed.verify(nonce, kAt, pin);
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Returns a copy of the evidence with one key of one GPU item set, or removed when the value is
// undefined. The index must exist in evidence_list, because replace() needs a valid position.
QJsonObject withItem(QJsonObject evidence, int index, const QString& key, const QJsonValue& value)
{
    QJsonArray list = evidence.value(u"evidence_list").toArray();
    QJsonObject item = list.at(index).toObject();
    if (value.isUndefined())
        item.remove(key);
    else
        item.insert(key, value);
    // Qt's JSON accessors return copies, so the changed item has to go back into the list and the
    // list back into the object; without both steps the edit would be lost.
    list.replace(index, item);
    evidence.insert(u"evidence_list"_qs, list);
    return evidence;
}

// Encodes raw bytes rather than a QString, which lets a test put certificate text into the JSON
// that is not valid UTF-8.
QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

}  // namespace

TEST(NvidiaGPUEvidenceParse, ReadsEveryGpuWithItsReportNonceAndChain)
{
    const Fixture& f = fixture();
    const QJsonObject json = TestGpuEvidence::evidence(
        f.nonce, {TestGpuEvidence::goodItem(f.first, f.nonce), TestGpuEvidence::goodItem(f.second, f.nonce)},
        u"HOPPER"_qs);
    const NvidiaGPUEvidence evidence = NvidiaGPUEvidence::parse(TestGpuEvidence::text(json));

    EXPECT_EQ(evidence.nonce, f.nonce);
    EXPECT_EQ(evidence.architecture, u"HOPPER"_qs);
    // Stops the test on a wrong count, since at(i) below requires an existing element.
    ASSERT_EQ(evidence.gpus.size(), 2);
    const QJsonArray list = json.value(u"evidence_list").toArray();
    for (int i = 0; i < 2; ++i) {
        const TestPki::Chain& chain = i == 0 ? f.first : f.second;
        const NvidiaGPUEvidence::GPU& gpu = evidence.gpus.at(i);
        EXPECT_EQ(gpu.nonce, f.nonce);
        // The expected report is decoded from the very JSON that was parsed, so the comparison
        // does not depend on signing a second report. Using the same i on both sides also pins the
        // order: GPUs keep their positions from evidence_list.
        EXPECT_EQ(gpu.report, QByteArray::fromBase64(list.at(i)[u"evidence"].toString().toLatin1()));
        EXPECT_EQ(gpu.certificateChain, chain.certificates());
        EXPECT_EQ(gpu.architecture, u"HOPPER"_qs);
    }
}

TEST(NvidiaGPUEvidenceParse, TakesArchitectureFromTheGpuThenTheSetThenUnknown)
{
    const Fixture& f = fixture();
    struct Case {
        const char* name;
        QJsonValue setArch, gpuArch;
        QString expectedSet, expectedGpu;
    };
    // A GPU's own text wins, then the set's, then "unknown". With HOPPER on the set and BLACKWELL
    // on the GPU, each keeps its own value. In the last row both values have the wrong type, so
    // the GPU finds no text at either level and ends at "unknown" without a parse failure.
    const Case cases[] = {
        {"none anywhere", QJsonValue::Undefined, QJsonValue::Undefined, u"unknown"_qs, u"unknown"_qs},
        {"the set's only", u"HOPPER"_qs, QJsonValue::Undefined, u"HOPPER"_qs, u"HOPPER"_qs},
        {"the GPU's own", u"HOPPER"_qs, u"BLACKWELL"_qs, u"HOPPER"_qs, u"BLACKWELL"_qs},
        {"not text is ignored", 7, QJsonValue(true), u"unknown"_qs, u"unknown"_qs},
    };
    for (const Case& c : cases) {
        QJsonObject json = TestGpuEvidence::evidence(f.nonce, {TestGpuEvidence::goodItem(f.first, f.nonce)});
        if (!c.setArch.isUndefined())
            json.insert(u"arch"_qs, c.setArch);
        json = withItem(json, 0, u"arch"_qs, c.gpuArch);
        const NvidiaGPUEvidence evidence = NvidiaGPUEvidence::parse(TestGpuEvidence::text(json));
        EXPECT_EQ(evidence.architecture, c.expectedSet) << c.name;
        EXPECT_EQ(evidence.gpus.at(0).architecture, c.expectedGpu) << c.name;
    }
}

TEST(NvidiaGPUEvidenceParse, RefusesAnythingButTheDescribedJson)
{
    const Fixture& f = fixture();
    // Valid base for the cases below; each helper copies it and applies one change, so a refusal
    // can be traced to that change.
    const QJsonObject good = TestGpuEvidence::evidence(
        f.nonce, {TestGpuEvidence::goodItem(f.first, f.nonce), TestGpuEvidence::goodItem(f.second, f.nonce)});
    auto without = [&](const char* key) {
        QJsonObject json = good;
        json.remove(QString::fromLatin1(key));
        return TestGpuEvidence::text(json);
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject json = good;
        json.insert(QString::fromLatin1(key), value);
        return TestGpuEvidence::text(json);
    };
    // Damages the second GPU while the first stays good, which proves that parsing checks beyond
    // the first item and refuses the whole set rather than dropping the bad one.
    auto second = [&](const char* key, const QJsonValue& value) {
        return TestGpuEvidence::text(withItem(good, 1, QString::fromLatin1(key), value));
    };

    struct Case {
        const char* name;
        QString text;
    };
    // Covers shape, type and encoding. Base64 is read strictly: "-_8=" uses the URL alphabet,
    // where the standard one would write "+/8=", and the blank in "AAAA AAAA" is not skipped. Hex
    // needs whole pairs, so the three digits of "abc" fail. Passing Undefined removes the field,
    // which makes report and nonce mandatory for each GPU.
    const Case cases[] = {
        {"not JSON", u"nonce: 01"_qs},
        {"empty text", QString()},
        {"an array at the top", u"[]"_qs},
        {"a numeric nonce", with("nonce", 12)},
        {"a nonce that is not hex", with("nonce", u"0xzz"_qs)},
        {"a nonce of odd length", with("nonce", u"abc"_qs)},
        {"no nonce", without("nonce")},
        {"no evidence list", without("evidence_list")},
        {"an evidence list that is an object", with("evidence_list", QJsonObject())},
        {"an evidence list holding a number", with("evidence_list", QJsonArray{1})},
        {"an empty item", with("evidence_list", QJsonArray{QJsonObject()})},
        {"a second report that is not base64", second("evidence", u"not base64!"_qs)},
        {"a second report in base64url", second("evidence", u"-_8="_qs)},
        {"a second report with white space", second("evidence", u"AAAA AAAA"_qs)},
        {"a second report missing", second("evidence", QJsonValue::Undefined)},
        {"a second certificate that is not base64", second("certificate", u"%%%%"_qs)},
        {"a second certificate given as a number", second("certificate", 5)},
        {"a second GPU nonce that is not hex", second("nonce", u"nothex"_qs)},
        {"a second GPU nonce missing", second("nonce", QJsonValue::Undefined)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFailure(c.text), Failure(Kind::malformedPayload)) << c.name;

    // An empty list is well-formed JSON of the right shape, so it has its own kind instead of
    // malformedPayload.
    EXPECT_EQ(parseFailure(with("evidence_list", QJsonArray())), Failure(Kind::noEvidence));
}

TEST(NvidiaGPUEvidenceParse, KeepsTheChainsItCanReadFromTheCertificateText)
{
    const Fixture& f = fixture();
    // Invalid UTF-8 between the blocks becomes replacement characters; the blocks still count.
    const QByteArray messy = "\xff\xfe junk\n" + f.first.pem().toUtf8() + "\xc3\n";
    struct Case {
        const char* name;
        QByteArray certificateText;
        QList<QByteArray> expected;
    };
    // Certificate text without a PEM block gives an empty chain, not a parse failure. The refusal
    // comes later, when verify() reports certificateChain for that GPU.
    const Case cases[] = {
        {"invalid UTF-8 around the blocks", messy, f.first.certificates()},
        {"no PEM block", "plain words", {}},
        {"nothing", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        const QJsonObject json = withItem(TestGpuEvidence::evidence(f.nonce, {TestGpuEvidence::goodItem(f.first, f.nonce)}),
                                          0, u"certificate"_qs, base64(c.certificateText));
        EXPECT_EQ(NvidiaGPUEvidence::parse(TestGpuEvidence::text(json)).gpus.at(0).certificateChain, c.expected)
            << c.name;
    }
}

TEST(NvidiaGPUEvidenceVerify, AcceptsGenuineEvidenceOfEveryGpu)
{
    const Fixture& f = fixture();
    const QJsonObject json = TestGpuEvidence::evidence(
        f.nonce, {TestGpuEvidence::goodItem(f.first, f.nonce), TestGpuEvidence::goodItem(f.second, f.nonce)});
    // One pin fits both GPUs because their chains share a root. The second call shows that the
    // case of the pin's hex digits does not matter.
    EXPECT_EQ(verifyFailure(json, f.nonce, f.first.rootPin()), std::nullopt);
    EXPECT_EQ(verifyFailure(json, f.nonce, f.first.rootPin().toUpper()), std::nullopt);

    // The shortest report that can carry the nonce: one byte of response.
    const QByteArray shortest = TestGpuEvidence::signedReport(f.first.leafKey, f.nonce, 1);
    // Guards the boundary this case relies on: 133 bytes is accepted here, while the failure table
    // below expects nonceNotInReport once the single response byte is gone. If the report builder
    // changed its layout, this line would show it first.
    ASSERT_EQ(shortest.size(), 133);
    const QJsonObject minimal =
        TestGpuEvidence::evidence(f.nonce, {TestGpuEvidence::item(shortest, f.first.pem(), f.nonce)});
    EXPECT_EQ(verifyFailure(minimal, f.nonce, f.first.rootPin()), std::nullopt);
}

TEST(NvidiaGPUEvidenceVerify, ReportsTheFirstFailureWithTheGpuThatFailed)
{
    const Fixture& f = fixture();
    const QByteArray otherNonce = TestGpuEvidence::nonce(100);
    const QString pin = f.first.rootPin();
    const QJsonObject good1 = TestGpuEvidence::goodItem(f.first, f.nonce);
    // Puts a good GPU in front, so an expected index of 1 also states that GPU 0 passed its
    // checks.
    auto set = [&](const QJsonObject& second) { return TestGpuEvidence::evidence(f.nonce, {good1, second}); };
    // An empty PEM argument selects the second GPU's own chain. A case that wants no certificate
    // must therefore pass some text without a PEM block.
    auto secondWith = [&](const QByteArray& report, const QString& pem = {}) {
        return set(TestGpuEvidence::item(report, pem.isEmpty() ? f.second.pem() : pem, f.nonce));
    };

    QByteArray tampered = TestGpuEvidence::signedReport(f.second.leafKey, f.nonce);
    // Flips one bit in the last byte before the final 96: in a report of n bytes those occupy n-96
    // to n-1, so n-97 is the end of the signed part. The nonce and the signature bytes stay as
    // they were, leaving the signature check to notice.
    tampered[tampered.size() - 97] = char(tampered[tampered.size() - 97] ^ 0x01);

    TestPki::Chain expired = TestGpuEvidence::gpuChain(f.first);
    TestPki::CertificateOptions old;
    old.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    old.notAfter = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Reissues the leaf with the same key and issuer but the old dates. Signature and path still
    // match, so the expiry is the sole reason left to refuse it.
    expired.leaf = TestPki::makeCertificate(expired.leafKey, expired.intermediateKey, expired.intermediate, old);

    const TestPki::Chain otherRoot = TestGpuEvidence::gpuChain();
    const TestPki::Key p256 = TestPki::Key::generate(TestPki::KeyType::p256);
    TestPki::Chain p256Leaf = f.first;
    // Replaces just the certificate; leafKey in the copy still belongs to the former leaf. The
    // chain itself verifies, so the refusal must come from the device key, as with the RSA variant
    // below.
    p256Leaf.leaf = TestPki::makeCertificate(p256, f.first.intermediateKey, f.first.intermediate, {});
    const TestPki::Key rsa = TestPki::Key::generate(TestPki::KeyType::rsa2048);
    TestPki::Chain rsaLeaf = f.first;
    rsaLeaf.leaf = TestPki::makeCertificate(rsa, f.first.intermediateKey, f.first.intermediate, {});

    // The report of the second GPU with the nonce where it belongs, signed by its own key.
    const QByteArray report2 = TestGpuEvidence::signedReport(f.second.leafKey, f.nonce);

    struct Case {
        const char* name;
        QJsonObject evidence;
        QString pin;
        Failure expected;
    };
    // Each row fixes which check answers first. The set's nonce precedes the GPUs: the report
    // "short" in the first row is never reached. The nonce is compared at a fixed place, not
    // searched for, since one leading zero byte is enough to refuse it. Without a pin even the
    // good GPU 0 fails, hence index 0. In the last row GPU 0 has a bad signature and GPU 1 a wrong
    // nonce; the result is signatureInvalid at 0, so one GPU is checked completely before the next
    // begins.
    const Case cases[] = {
        {"the set's nonce differs, before any GPU is looked at",
         TestGpuEvidence::evidence(otherNonce, {TestGpuEvidence::item("short", f.first.pem(), otherNonce)}), pin,
         Failure(Kind::nonceMismatch, -1)},
        {"the second GPU states another nonce",
         set(TestGpuEvidence::item(report2, f.second.pem(), otherNonce)), pin, Failure(Kind::nonceMismatch, 1)},
        {"a report of nonce + 100 bytes", secondWith(TestGpuEvidence::signedReport(f.second.leafKey, f.nonce, 0)), pin,
         Failure(Kind::nonceNotInReport, 1)},
        {"a report answering another nonce", secondWith(TestGpuEvidence::signedReport(f.second.leafKey, otherNonce)),
         pin, Failure(Kind::nonceNotInReport, 1)},
        {"a report with the nonce one byte late",
         secondWith(TestGpuEvidence::signedReport(f.second.leafKey, QByteArray(1, '\0') + f.nonce)), pin,
         Failure(Kind::nonceNotInReport, 1)},
        {"a chain ending at another root",
         secondWith(TestGpuEvidence::signedReport(otherRoot.leafKey, f.nonce), otherRoot.pem()), pin,
         Failure(Kind::certificateChain, 1,
                 u"the chain ends at an unexpected root ("_qs + otherRoot.rootPin().left(16) + u')')},
        {"no root pin configured", secondWith(report2), QString(),
         Failure(Kind::certificateChain, 0,
                 u"the chain ends at an unexpected root ("_qs + f.first.rootPin().left(16) + u')')},
        {"no certificate at all", secondWith(report2, u"no PEM here"_qs), pin,
         Failure(Kind::certificateChain, 1, u"the certificate chain did not verify"_qs)},
        {"an expired device certificate",
         secondWith(TestGpuEvidence::signedReport(expired.leafKey, f.nonce), expired.pem()), pin,
         Failure(Kind::certificateChain, 1, u"certificate has expired"_qs)},
        {"a report changed before its signature", secondWith(tampered), pin, Failure(Kind::signatureInvalid, 1)},
        {"a report signed by the first GPU's key",
         secondWith(TestGpuEvidence::signedReport(f.first.leafKey, f.nonce)), pin, Failure(Kind::signatureInvalid, 1)},
        {"a P-256 device key", secondWith(report2, p256Leaf.pem()), pin, Failure(Kind::signatureInvalid, 1)},
        {"an RSA device key", secondWith(report2, rsaLeaf.pem()), pin, Failure(Kind::signatureInvalid, 1)},
        {"the first failing GPU decides",
         TestGpuEvidence::evidence(f.nonce, {TestGpuEvidence::item(tampered, f.second.pem(), f.nonce),
                                             TestGpuEvidence::item(report2, f.second.pem(), otherNonce)}),
         pin, Failure(Kind::signatureInvalid, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verifyFailure(c.evidence, f.nonce, c.pin), c.expected) << c.name;
}

TEST(NvidiaGPUEvidenceVerify, DescribesChainErrors)
{
    using PEMCertificates::ChainError;
    const QString digest = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_qs;
    struct Case {
        ChainError error;
        QString text;
    };
    // An unexpected root is described by the first 16 of the digest's 64 characters, and a
    // rejected chain by its own reason. The two kinds created without a detail share one general
    // sentence.
    const Case cases[] = {
        {ChainError(ChainError::Kind::rootNotPinned, digest), u"the chain ends at an unexpected root (0123456789abcdef)"_qs},
        {ChainError(ChainError::Kind::chainRejected, u"certificate has expired"_qs), u"certificate has expired"_qs},
        {ChainError(ChainError::Kind::malformedCertificate), u"the certificate chain did not verify"_qs},
        {ChainError(ChainError::Kind::noPublicKey), u"the certificate chain did not verify"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NvidiaGPUEvidence::describeChainError(c.error), c.text);
}
