/*
 * Checks the verifier that decides whether a remote model server's evidence is acceptable, using
 * quotes and GPU certificate chains generated by the test helpers. A Scenario starts as a server
 * that passes; a test changes some of its members and then asks failure() or verified(), which
 * both go through run(), where the quote is built and signed from the fields as they then stand
 * and handed to verify(). Nonce, date, allowlist and pins are passed in, so a test controls both
 * what is presented and what is expected. Failures are values with a kind and sometimes a payload,
 * and comparing them whole pins the order of the checks as well as the verdict. The last tests
 * need no server: they fix the sentences, equality and descriptions of failures and records.
 */
#include "privatecloud/VeniceAttestationVerifier.h"

#include "TestGpuEvidence.h"
#include "TestQuote.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QTimeZone>

#include <functional>
#include <optional>
#include <ostream>
#include <variant>

using namespace Qt::StringLiterals;
using VeniceAttestationVerifier::Failure;
using VeniceAttestationVerifier::Pins;
using VeniceAttestationVerifier::Verified;
using Kind = Failure::Kind;
using Allowlist = VeniceMeasurementAllowlist;
using Refusal = Allowlist::Refusal;
using GPUFailure = NvidiaGPUEvidence::Failure;

namespace VeniceAttestationVerifier {
// Readable failures in test output (internal linkage: other test files may print them too).
static void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << failure.what();
}
}  // namespace VeniceAttestationVerifier

namespace {

// Inside Scenario a member of the same name hides this constant, which is why that struct writes
// ::model. The lambdas in the tests see this one.
const QString model = u"e2ee-test-model"_s;
// Handed to verify() in place of the clock, so that verifiedAt can be compared exactly with an
// expected record.
const QDateTime verificationDate(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

// The server's key is the curve's generator (secret 1); its address is the well-known one of that
// key. `otherAddress` is the address of the secret 2.
const QByteArray serverKey = QByteArray::fromHex(
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
const QByteArray serverAddress = QByteArray::fromHex("7e5f4552091a69125d5dfcb7b8c2659029395bdf");
const QByteArray otherAddress = QByteArray::fromHex("2b5ad5c4795c026514f8317c7a215e218dccd6cf");

// The two fixed parts around the host name. reviewed() describes a configuration by the length and
// hash of these parts, which leaves only the text between them free.
const QByteArray prefix = "services:\n  relay:\n    hostname: ";
const QByteArray suffix = "\n    image: relay@sha256:0123\n";
// Must stay below prefix and suffix: objects in one file are initialised in the order they are
// defined. The middle part, node-1, is what a verified record reports as hostLabel.
const QByteArray composeText = prefix + "node-1" + suffix;
// Used twice, in the document and in the replay that yields rtmr3. The two uses must agree, or the
// boot events no longer lead to the quoted register.
const QByteArray instanceID(20, '\x5a');

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Lays out the 64 bytes a quote binds: 20 of address, 12 zeros and 32 of nonce. Nothing is padded
// here, so a caller with a shorter nonce has to fill it up to 32 bytes itself.
QByteArray reportData(const QByteArray& address, const QByteArray& nonce)
{
    return address + QByteArray(12, '\0') + nonce;
}

// The suffix is the shared one for every result; only the prefix can be varied. An id of
// "config.a" gives the label "Label of config.a".
VeniceReviewedConfiguration reviewed(const char* id, QByteArrayView reviewedPrefix = prefix)
{
    VeniceReviewedConfiguration configuration;
    configuration.id = QString::fromLatin1(id);
    configuration.label = u"Label of "_s + configuration.id;
    // Length and hash come from the same view, so they cannot disagree about which bytes were
    // reviewed.
    configuration.prefixLength = reviewedPrefix.size();
    configuration.prefixSHA256 = VeniceReviewedConfiguration::sha256Hex(reviewedPrefix);
    configuration.suffixLength = suffix.size();
    configuration.suffixSHA256 = VeniceReviewedConfiguration::sha256Hex(suffix);
    return configuration;
}

// An empty QString is a payload that is present but empty, while std::nullopt marks the two events
// whose value depends on the server: replay() is given the compose hash and the instance
// identifier separately. The order matters, because a runtime register is extended event by event
// and swapping two entries gives another value.
const QList<VeniceBootEvent> bootEvents = {{u"system-preparing"_s, QString()},
                                           {u"compose-hash"_s, std::nullopt},
                                           {u"instance-id"_s, std::nullopt},
                                           {u"system-ready"_s, QString()}};

// The stack of the default measurements of a TestQuote quote.
Allowlist::Stack stack(bool requiresGPUEvidence = true)
{
    Allowlist::Stack stack;
    stack.label = u"Test stack"_s;
    // The allowlist holds measurements as text, so 48 raw bytes become 96 lower-case hex digits;
    // the quote and the verified record carry the raw bytes. The fill bytes 0x10, 0x20, 0x21 and
    // 0x22 have to match the defaults of TestQuote::Fields, or the unchanged Scenario would be
    // refused.
    stack.mrtd = hex(QByteArray(48, '\x10'));
    stack.rtmr0 = hex(QByteArray(48, '\x20'));
    stack.rtmr1 = hex(QByteArray(48, '\x21'));
    stack.rtmr2 = hex(QByteArray(48, '\x22'));
    stack.configurations = {reviewed("config.a")};
    stack.bootEvents = bootEvents;
    stack.requiresGPUEvidence = requiresGPUEvidence;
    return stack;
}

// Hashes the whole text, host name included, into 32 bytes. Changing node-1 to node-2 therefore
// changes this value, although the reviewed prefix and suffix still match.
QByteArray composeHash()
{
    return QCryptographicHash::hash(composeText, QCryptographicHash::Sha256);
}

// Two GPUs under one root, each with its own device key (made once: key generation is slow).
struct GPUs {
    TestPki::Chain first = TestGpuEvidence::gpuChain();
    // Built from first, so it must be declared after it: members are initialised in declaration
    // order. The shared root lets one pin cover both GPUs.
    TestPki::Chain second = TestGpuEvidence::gpuChain(first);
};

// The static is local to the function, so the keys are made on the first call and not at program
// start. Later calls return the same chains, which is why a pin taken from first fits the evidence
// made in gpuEvidence().
const GPUs& gpus()
{
    static const GPUs made;
    return made;
}

// The nonce goes into each item and into the envelope around them. Any count above 1 gives two
// GPUs and any other count gives one, as only two chains exist.
QString gpuEvidence(const QByteArray& nonce, int count = 2)
{
    QList<QJsonObject> items{TestGpuEvidence::goodItem(gpus().first, nonce)};
    if (count > 1)
        items.append(TestGpuEvidence::goodItem(gpus().second, nonce));
    return TestGpuEvidence::text(TestGpuEvidence::evidence(nonce, items));
}

// Everything one verification takes: what the server presents and what this computer expects.
// The default is a server that verifies.
struct Scenario {
    QByteArray nonce = TestGpuEvidence::nonce(1);
    // What the quote will say. Because run() signs these fields after a test has changed them, an
    // altered measurement arrives under a valid signature and reaches the allowlist check instead
    // of failing as a bad signature.
    TestQuote::Fields fields;
    // While true, run() builds a quote from fields and puts it in the presented document. When
    // false, document.intelQuote is presented as the test left it: empty, or holding bytes
    // prepared beforehand.
    bool quotePresent = true;
    VeniceAttestationDocument document;
    Allowlist allowlist;
    // The model that was asked for; document.model is the one the server answers for. The two are
    // separate so that a test can make them differ.
    QString model = ::model;
    Pins pins;

    // The nonce is copied here into the report data, the echo and the GPU evidence. A test that
    // changes nonce afterwards has to update those copies itself, as far as the check it aims at
    // needs them.
    Scenario()
    {
        fields.reportData = reportData(serverAddress, nonce);
        // One leading byte, the 32-byte compose hash and 15 zeros make up the 48 bytes of this
        // field.
        fields.mrconfigid = QByteArray(1, '\x01') + composeHash() + QByteArray(15, '\0');
        // Computed from the same events, hash and instance identifier that the allowlist and the
        // document hold, so a server that passes agrees with itself. Flipping one bit of the
        // result is enough for bootMeasurementMismatch.
        fields.rtmr3 = VeniceBootEvent::replay(bootEvents, composeHash(), instanceID).value();

        document.model = ::model;
        document.serverVerified = true;
        document.echoedNonce = nonce;
        document.signingPublicKey = serverKey;
        document.signingAddress = serverAddress;
        document.nvidiaPayload = gpuEvidence(nonce);
        document.teeProvider = u"test provider"_s;
        document.teeHardware = u"test hardware"_s;
        document.configurationText = QString::fromUtf8(composeText);
        document.instanceID = instanceID;

        allowlist.stacks.insert(::model, {stack()});
        // Comes back in the verified record as acceptedList, which the first test compares.
        allowlist.source = Allowlist::Source::signedList(7, QDateTime(QDate(2026, 9, 1), QTime(0, 0), QTimeZone::utc()));

        // These pins belong to the generated signers, so a quote from TestQuote chains to the
        // expected root. Putting 64 zeros in place of the root leads to a certificateChain
        // failure.
        pins.quote = {TestQuote::Signers::shared().pck.rootPin(), TestQuote::expectedMRSigner(), 2};
        pins.nvidiaRootSha256 = gpus().first.rootPin();
    }

    // Two calls give different bytes even for equal fields, because the signatures are new each
    // time. A test that compares or edits the quote must keep one result.
    QByteArray quote() const { return TestQuote::build(fields).bytes; }

    // Turns the verifier's two ways of ending, a returned record or a thrown Failure, into one
    // value the tests can compare. Another type of exception is not caught here and reaches the
    // test framework.
    std::variant<Verified, Failure> run() const
    {
        // A copy takes the quote, so document stays as the test set it and run() can be called
        // again after further changes.
        VeniceAttestationDocument presented = document;
        if (quotePresent)
            presented.intelQuote = quote();
        try {
            return VeniceAttestationVerifier::verify(presented, model, nonce, allowlist, verificationDate, pins);
        } catch (const Failure& failure) {
            return failure;
        }
    }

    // An empty result means the server was verified, so tests compare with std::nullopt to expect
    // success.
    std::optional<Failure> failure() const
    {
        const std::variant<Verified, Failure> outcome = run();
        if (const Failure* failure = std::get_if<Failure>(&outcome))
            return *failure;
        return std::nullopt;
    }

    Verified verified() const
    {
        const std::variant<Verified, Failure> outcome = run();
        if (const Failure* failure = std::get_if<Failure>(&outcome)) {
            // ASSERT macros need a function returning void, so the refusal is recorded with
            // ADD_FAILURE and an empty record is returned. The calling test goes on and may report
            // further mismatches that follow from this one.
            ADD_FAILURE() << "refused: " << failure->what();
            return {};
        }
        return std::get<Verified>(outcome);
    }
};

}  // namespace

TEST(VeniceAttestationVerifierTest, AVerifiedServerGivesItsWholeRecord)
{
    // The quote is built once: its signatures are drawn afresh at every build.
    Scenario scenario;
    scenario.document.intelQuote = scenario.quote();
    // Keeps run() from replacing the stored quote. With the flag left true, each run would sign
    // anew and expected.quote could not match.
    scenario.quotePresent = false;

    Verified expected;
    expected.model = model;
    expected.modelPublicKey = serverKey;
    expected.signingAddress = serverAddress;
    expected.nonce = scenario.nonce;
    expected.stack = stack();
    expected.configurationLabel = u"Label of config.a"_s;
    // The part of composeText between the reviewed prefix and suffix.
    expected.hostLabel = u"node-1"_s;
    expected.mrtd = QByteArray(48, '\x10');
    expected.rtmr3 = scenario.fields.rtmr3;
    expected.composeHash = composeHash();
    expected.quote = *scenario.document.intelQuote;
    // gpuEvidence() makes two items when it is given no count, and both have to be verified to
    // reach this number.
    expected.verifiedGPUCount = 2;
    expected.teeProvider = u"test provider"_s;
    expected.serverClaimedVerified = true;
    expected.verifiedAt = verificationDate;
    expected.acceptedList = scenario.allowlist.source;

    const Verified verified = scenario.verified();
    // The record is compared as a whole, so a wrong or forgotten member shows up here without a
    // check of its own.
    EXPECT_EQ(verified, expected);
    EXPECT_EQ(verified.description(), u"e2ee-test-model on Test stack, Label of config.a, host node-1, 2 GPUs"_s);

    // The same inputs give an equal record; the record carries the time it was given.
    EXPECT_EQ(scenario.verified(), verified);
    const QDateTime later = verificationDate.addSecs(60);
    // Calls verify() directly because run() passes the fixed date. The quote is the stored one, so
    // the time is the only input that differs, and the inequality below shows that equality takes
    // it into account.
    const Verified laterRecord = VeniceAttestationVerifier::verify(scenario.document, model, scenario.nonce,
                                                                   scenario.allowlist, later, scenario.pins);
    EXPECT_EQ(laterRecord.verifiedAt, later);
    EXPECT_FALSE(laterRecord == verified);

    // The relay's own claim is recorded, never relied on; a document without a stated address or
    // provider still verifies.
    Scenario unclaimed;
    unclaimed.document.serverVerified = false;
    unclaimed.document.signingAddress.reset();
    unclaimed.document.teeProvider.reset();
    const Verified unclaimedRecord = unclaimed.verified();
    EXPECT_FALSE(unclaimedRecord.serverClaimedVerified);
    // No address was stated, yet the record has one: it is derived from the signing key, and the
    // stated address is only something to compare it with.
    EXPECT_EQ(unclaimedRecord.signingAddress, serverAddress);
    EXPECT_EQ(unclaimedRecord.teeProvider, std::nullopt);
}

// Each row breaks the document in one more way; the failure of the earliest check wins, and no
// signature or certificate is looked at before the model, nonce, key and report data agree.
TEST(VeniceAttestationVerifierTest, ChecksRunInAFixedOrderAndTheFirstFailureDecides)
{
    // The rows run from the last check to the first. Read from the bottom they give the order:
    // model, quote present, key present, echoed nonce, stated address, quote format, key binding,
    // nonce binding, hardware proof, measurements, boot events, GPU evidence left out, GPU
    // evidence itself. A row for a new check belongs at its place in this order, or the rows after
    // it no longer show which check comes first.
    const struct {
        const char* breaks;
        std::function<void(Scenario&)> apply;
        Failure expected;
    } rows[] = {
        {"GPU evidence for another nonce",
         [](Scenario& s) { s.document.nvidiaPayload = gpuEvidence(TestGpuEvidence::nonce(9)); },
         Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::nonceMismatch, -1))},
        {"GPU evidence said to be left out", [](Scenario& s) { s.document.gpuEvidenceOmitted = true; },
         Failure(Kind::gpuEvidenceMissing)},
        {"boot events that do not replay to rtmr3", [](Scenario& s) { s.fields.rtmr3[0] = char(s.fields.rtmr3[0] ^ 1); },
         Failure::configuration(Refusal::bootMeasurementMismatch)},
        {"measurements the list does not hold", [](Scenario& s) { s.fields.rtmr1 = QByteArray(48, '\x99'); },
         Failure::measurementsNotAllowed(model)},
        {"a debug trust domain", [](Scenario& s) { s.fields.tdAttributes[0] = '\x01'; },
         Failure::quote(TDXQuoteVerifier::Failure(TDXQuoteVerifier::Failure::Kind::debugEnclave))},
        {"report data with another nonce",
         [](Scenario& s) { s.fields.reportData = reportData(serverAddress, TestGpuEvidence::nonce(5)); },
         Failure(Kind::reportDataDoesNotBindNonce)},
        {"report data for another key",
         [](Scenario& s) { s.fields.reportData = reportData(otherAddress, TestGpuEvidence::nonce(5)); },
         Failure(Kind::reportDataDoesNotBindKey)},
        {"a quote of another version", [](Scenario& s) { s.fields.version = 3; },
         Failure::quoteMalformed(TDXQuote::ParseError::unsupported(TDXQuote::ParseError::Kind::unsupportedVersion, 3))},
        {"a stated address of another key", [](Scenario& s) { s.document.signingAddress = otherAddress; },
         Failure(Kind::statedAddressDoesNotMatchKey)},
        {"an echoed nonce that differs", [](Scenario& s) { s.document.echoedNonce = TestGpuEvidence::nonce(5); },
         Failure(Kind::nonceMismatch)},
        {"no signing key", [](Scenario& s) { s.document.signingPublicKey.reset(); }, Failure(Kind::noSigningKey)},
        {"no quote", [](Scenario& s) { s.quotePresent = false; }, Failure(Kind::noQuote)},
        {"another model", [](Scenario& s) { s.document.model = u"e2ee-other"_s; },
         Failure::wrongModel(model, u"e2ee-other"_s)},
    };

    Scenario scenario;
    // The start has to pass, otherwise a row's failure could come from something other than the
    // changes made by the rows.
    ASSERT_EQ(scenario.failure(), std::nullopt);
    for (const auto& row : rows) {
        // The Scenario is not reset, so earlier changes stay. After the second row the GPU
        // evidence still carries the wrong nonce, but gpuEvidenceMissing is expected, because the
        // omission is checked before the payload is read.
        row.apply(scenario);
        EXPECT_EQ(scenario.failure(), row.expected) << row.breaks;
    }
}

TEST(VeniceAttestationVerifierTest, TheKeyAndTheNonceAreCheckedBeforeTheQuoteIsRead)
{
    // The same point in compressed form: a 0x02 byte, which stands for an even y, and the 32 bytes
    // of x, 33 in all. It names the right key, yet it is refused like a missing one, since the key
    // is accepted in the 65-byte uncompressed form.
    const QByteArray compressedKey = QByteArray(1, '\x02') + serverKey.sliced(1, 32);
    const struct {
        const char* name;
        std::function<void(Scenario&)> apply;
        Failure expected;
    } cases[] = {
        {"a key no address can be derived from", [](Scenario& s) { s.document.signingPublicKey = serverKey.first(64); },
         Failure(Kind::noSigningKey)},
        {"a compressed key", [&](Scenario& s) { s.document.signingPublicKey = compressedKey; },
         Failure(Kind::noSigningKey)},
        {"a compressed key with a wrong echo: the nonce is checked first",
         [&](Scenario& s) {
             // Two faults at once. A missing key is reported before the nonce is looked at, but a
             // key in the wrong form only after it, so the nonce decides here.
             s.document.signingPublicKey = compressedKey;
             s.document.echoedNonce = TestGpuEvidence::nonce(2);
         },
         Failure(Kind::nonceMismatch)},
        {"no echoed nonce, with a quote that does not parse",
         [](Scenario& s) {
             s.document.echoedNonce.reset();
             // This version would end in quoteMalformed if the quote were parsed, so nonceMismatch
             // shows that parsing comes later.
             s.fields.version = 5;
         },
         Failure(Kind::nonceMismatch)},
        {"an empty echoed nonce", [](Scenario& s) { s.document.echoedNonce = QByteArray(); },
         Failure(Kind::nonceMismatch)},
        {"the echo of a nonce one byte shorter",
         [](Scenario& s) { s.document.echoedNonce = s.nonce.first(31); }, Failure(Kind::nonceMismatch)},
        {"no key and no quote", [](Scenario& s) {
             s.document.signingPublicKey.reset();
             s.quotePresent = false;
         },
         Failure(Kind::noQuote)},
        {"another model with everything else missing",
         [](Scenario& s) {
             // An empty document also has an empty model, which is why the expected failure names
             // QString() as the model that answered.
             s.document = VeniceAttestationDocument();
             s.quotePresent = false;
         },
         Failure::wrongModel(model, QString())},
    };
    for (const auto& c : cases) {
        // Each case gets a new Scenario, so the changes do not add up as they do in the test of
        // the fixed order.
        Scenario scenario;
        c.apply(scenario);
        EXPECT_EQ(scenario.failure(), c.expected) << c.name;
    }
}

TEST(VeniceAttestationVerifierTest, ReportDataMustHoldTheAddressTwelveZerosAndTheNonce)
{
    // index is captured by value because the returned lambda outlives this call. Flipping the
    // lowest bit changes the byte whatever it held.
    const auto flipped = [](int index) {
        return [index](Scenario& s) { s.fields.reportData[index] = char(s.fields.reportData[index] ^ 0x01); };
    };
    // The flipped bytes are the first and last of each range: 0 to 19 for the address, 20 to 31
    // for the zeros, 32 to 63 for the nonce. A zero that changed counts against the key, not
    // against the nonce.
    const struct {
        const char* name;
        std::function<void(Scenario&)> apply;
        std::optional<Failure> expected;
    } cases[] = {
        {"the first address byte changed", flipped(0), Failure(Kind::reportDataDoesNotBindKey)},
        {"the last address byte changed", flipped(19), Failure(Kind::reportDataDoesNotBindKey)},
        {"byte 20 not zero", flipped(20), Failure(Kind::reportDataDoesNotBindKey)},
        {"byte 31 not zero", flipped(31), Failure(Kind::reportDataDoesNotBindKey)},
        {"byte 32 changed", flipped(32), Failure(Kind::reportDataDoesNotBindNonce)},
        {"byte 63 changed", flipped(63), Failure(Kind::reportDataDoesNotBindNonce)},
        {"the address and the nonce both wrong: the key decides",
         [](Scenario& s) { s.fields.reportData = reportData(otherAddress, TestGpuEvidence::nonce(3)); },
         Failure(Kind::reportDataDoesNotBindKey)},
        {"the nonce where the address belongs",
         [](Scenario& s) { s.fields.reportData = s.nonce + QByteArray(32, '\0'); },
         Failure(Kind::reportDataDoesNotBindKey)},
        {"a nonce of 16 bytes, echoed and bound, padded with zeros",
         [](Scenario& s) {
             s.nonce = s.nonce.first(16);
             s.document.echoedNonce = s.nonce;
             // 20 + 12 + 16 + 16 bytes keep the report data at 64, and the echo matches, so the
             // length of the nonce is the only thing wrong. Padding does not make a 16-byte nonce
             // acceptable.
             s.fields.reportData = reportData(serverAddress, s.nonce + QByteArray(16, '\0'));
         },
         Failure(Kind::reportDataDoesNotBindNonce)},
    };
    for (const auto& c : cases) {
        Scenario scenario;
        c.apply(scenario);
        EXPECT_EQ(scenario.failure(), c.expected) << c.name;
    }
}

TEST(VeniceAttestationVerifierTest, TheHardwareSignatureIsCheckedAgainstThePinsGiven)
{
    // A quote signed under another root.
    Scenario otherRoot;
    otherRoot.pins.quote.intelRootSha256 = QString(64, u'0');
    const std::optional<Failure> refused = otherRoot.failure();
    // Must stop the test when there is no failure, since the next lines dereference it.
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind(), Kind::quote);
    // The pointer leads into refused, which therefore has to outlive it. Only the inner kind is
    // compared, so the test does not depend on any detail text the failure carries.
    const auto* inner = std::get_if<TDXQuoteVerifier::Failure>(&refused->inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind(), TDXQuoteVerifier::Failure::Kind::certificateChain);

    // Without pins of its own a verification uses the build's, which this build leaves empty: then
    // nothing verifies.
    Scenario builtInPins;
    builtInPins.pins = Pins();
    // A build that does carry pins skips this part, so the test holds for both sorts of build.
    if (builtInPins.pins.quote.intelRootSha256.isEmpty()) {
        const std::optional<Failure> failure = builtInPins.failure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), Kind::quote);
    }

    // A quote whose attestation signature does not cover its body.
    Scenario badSignature;
    TestQuote::Built built = TestQuote::build(badSignature.fields);
    // One flipped bit inside the signature leaves the length and structure alone, so the quote
    // still parses and gets as far as the signature check.
    built.bytes[built.signatureAt] = char(built.bytes[built.signatureAt] ^ 0x01);
    // Without this, run() would present a newly signed quote in place of the damaged one.
    badSignature.quotePresent = false;
    badSignature.document.intelQuote = built.bytes;
    EXPECT_EQ(badSignature.failure(),
              Failure::quote(TDXQuoteVerifier::Failure(TDXQuoteVerifier::Failure::Kind::quoteSignatureInvalid)));
}

TEST(VeniceAttestationVerifierTest, AllowListRefusalsSayWhetherTheImageOrItsSetUpWasRefused)
{
    // measurementsNotAllowed stands for an image the list does not hold for this model,
    // configuration() for a listed image that is set up wrongly. In the node-2 case the text still
    // fits the reviewed prefix and suffix, but the quote was made for node-1, so the hash refuses
    // it before any review could accept it.
    const struct {
        const char* name;
        std::function<void(Scenario&)> apply;
        Failure expected;
    } cases[] = {
        {"a model the list does not name", [](Scenario& s) { s.allowlist.stacks.clear(); },
         Failure::measurementsNotAllowed(model)},
        {"another mrtd", [](Scenario& s) { s.fields.mrtd = QByteArray(48, '\x11'); },
         Failure::measurementsNotAllowed(model)},
        {"no configuration text", [](Scenario& s) { s.document.configurationText.reset(); },
         Failure::configuration(Refusal::configurationMissing)},
        {"no instance identifier", [](Scenario& s) { s.document.instanceID.reset(); },
         Failure::configuration(Refusal::configurationMissing)},
        {"a configuration text the quote does not measure",
         [](Scenario& s) { s.document.configurationText = QString::fromUtf8(prefix + "node-2" + suffix); },
         Failure::configuration(Refusal::configurationHashMismatch)},
        {"a listed image with an unreviewed configuration",
         [](Scenario& s) { s.allowlist.stacks[model].first().configurations = {reviewed("config.other", "other prefix")}; },
         Failure::configuration(Refusal::configurationNotReviewed)},
    };
    for (const auto& c : cases) {
        Scenario scenario;
        c.apply(scenario);
        EXPECT_EQ(scenario.failure(), c.expected) << c.name;
    }
}

TEST(VeniceAttestationVerifierTest, GPUEvidenceIsVerifiedOnlyWhenTheStackRequiresIt)
{
    // An omission flag outweighs even a valid payload, and an empty evidence list is reported as
    // noEvidence although its nonce is wrong too. When the stack does not require evidence the
    // payload is not judged at all: text that is not JSON passes, and valid evidence still counts
    // as 0 GPUs.
    const struct {
        const char* name;
        bool requiresGPUEvidence;
        std::optional<QString> payload;
        bool omitted;
        // Holds the GPU count when the case should verify and the Failure when it should be
        // refused.
        std::variant<qint64, Failure> expected;
    } cases[] = {
        {"two GPUs", true, gpuEvidence(TestGpuEvidence::nonce(1)), false, qint64(2)},
        {"one GPU", true, gpuEvidence(TestGpuEvidence::nonce(1), 1), false, qint64(1)},
        {"no payload", true, std::nullopt, false, Failure(Kind::gpuEvidenceMissing)},
        {"a valid payload said to be left out", true, gpuEvidence(TestGpuEvidence::nonce(1)), true,
         Failure(Kind::gpuEvidenceMissing)},
        {"a payload that is not JSON", true, u"not json"_s, false,
         Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::malformedPayload))},
        {"evidence with no GPU", true, u"{\"nonce\": \"00\", \"evidence_list\": []}"_s, false,
         Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::noEvidence))},
        {"not required, valid evidence present", false, gpuEvidence(TestGpuEvidence::nonce(1)), false, qint64(0)},
        {"not required, a payload that is not JSON", false, u"not json"_s, false, qint64(0)},
        {"not required, no payload and said to be left out", false, std::nullopt, true, qint64(0)},
    };
    for (const auto& c : cases) {
        Scenario scenario;
        // Replaces the whole list for the model, so no stack with the other requirement is left to
        // match.
        scenario.allowlist.stacks[model] = {stack(c.requiresGPUEvidence)};
        scenario.document.nvidiaPayload = c.payload;
        scenario.document.gpuEvidenceOmitted = c.omitted;
        const std::variant<Verified, Failure> outcome = scenario.run();
        if (const auto* count = std::get_if<qint64>(&c.expected)) {
            // The text after the macro is evaluated only when the assertion fails, and then
            // outcome holds a Failure, so std::get cannot throw here.
            ASSERT_TRUE(std::holds_alternative<Verified>(outcome)) << c.name << ": " << std::get<Failure>(outcome).what();
            EXPECT_EQ(std::get<Verified>(outcome).verifiedGPUCount, *count) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<Failure>(outcome)) << c.name;
            EXPECT_EQ(std::get<Failure>(outcome), std::get<Failure>(c.expected)) << c.name;
        }
    }

    // GPUs that chain to a root other than the pinned one are refused.
    Scenario otherRoot;
    otherRoot.pins.nvidiaRootSha256 = QString(64, u'0');
    const std::optional<Failure> failure = otherRoot.failure();
    ASSERT_TRUE(failure.has_value());
    // Checked with ASSERT because std::get on the next line throws when the inner value is of
    // another type.
    ASSERT_EQ(failure->kind(), Kind::gpuEvidence);
    EXPECT_EQ(std::get<GPUFailure>(failure->inner()).kind(), GPUFailure::Kind::certificateChain);
}

TEST(VeniceAttestationVerifierTest, EachFailureHasItsSentenceWithoutItsPayload)
{
    const QString hardware =
        u"Lumaret could not verify the private cloud's hardware proof, so this reply is from the model on your computer."_s;
    const QString setUp =
        u"The private cloud's server is not set up in a way Lumaret accepts, so this reply is from the model on your computer."_s;
    const QString otherModel =
        u"The private cloud answered for a different model than Lumaret asked for, so this reply is from the model on your computer."_s;
    const QString graphics =
        u"Lumaret could not confirm the private cloud's graphics hardware, so this reply is from the model on your computer."_s;
    const QString key =
        u"Lumaret could not confirm the private cloud's encryption key belongs to the verified hardware, so this reply is from the model on your computer."_s;
    const QString live =
        u"Lumaret could not confirm the private cloud was answering live, so this reply is from the model on your computer."_s;

    // Several kinds share a sentence: a missing key, a key the report data does not bind and a
    // mismatched address all speak of the key, while both nonce failures speak of a live answer.
    // Comparing the full text also shows that payloads such as "secret-model-name" or "expired" do
    // not reach the user.
    const struct {
        Failure failure;
        QString sentence;
    } cases[] = {
        {Failure::quote(TDXQuoteVerifier::Failure(TDXQuoteVerifier::Failure::Kind::certificateChain, u"expired"_s)),
         hardware},
        {Failure::quoteMalformed(TDXQuote::ParseError::noCertificates()), hardware},
        {Failure(Kind::noQuote), hardware},
        {Failure::measurementsNotAllowed(u"secret-model-name"_s), setUp},
        {Failure::configuration(Refusal::hostLabelNotAllowed), setUp},
        {Failure::wrongModel(u"asked-model"_s, u"answered-model"_s), otherModel},
        {Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::signatureInvalid, 3)), graphics},
        {Failure(Kind::gpuEvidenceMissing), graphics},
        {Failure(Kind::noSigningKey), key},
        {Failure(Kind::reportDataDoesNotBindKey), key},
        {Failure(Kind::statedAddressDoesNotMatchKey), key},
        {Failure(Kind::nonceMismatch), live},
        {Failure(Kind::reportDataDoesNotBindNonce), live},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.failure.fallbackNotice(), c.sentence) << c.failure.what();
}

TEST(VeniceAttestationVerifierTest, FailuresCompareByCaseAndPayloadAndDescribeBoth)
{
    const TDXQuoteVerifier::Failure debug(TDXQuoteVerifier::Failure::Kind::debugEnclave);
    const TDXQuoteVerifier::Failure chain(TDXQuoteVerifier::Failure::Kind::certificateChain, u"expired"_s);
    // Pairs that differ only in the payload must be unequal. For wrongModel each of the two names
    // is varied alone, so an equality that ignored one of them would be noticed.
    const struct {
        Failure a;
        Failure b;
        bool equal;
    } pairs[] = {
        {Failure(Kind::noQuote), Failure(Kind::noQuote), true},
        {Failure(Kind::noQuote), Failure(Kind::noSigningKey), false},
        {Failure::measurementsNotAllowed(u"a"_s), Failure::measurementsNotAllowed(u"a"_s), true},
        {Failure::measurementsNotAllowed(u"a"_s), Failure::measurementsNotAllowed(u"b"_s), false},
        {Failure::wrongModel(u"a"_s, u"b"_s), Failure::wrongModel(u"a"_s, u"c"_s), false},
        {Failure::wrongModel(u"a"_s, u"b"_s), Failure::wrongModel(u"c"_s, u"b"_s), false},
        {Failure::configuration(Refusal::configurationMissing), Failure::configuration(Refusal::configurationMissing), true},
        {Failure::configuration(Refusal::configurationMissing), Failure::configuration(Refusal::bootMeasurementMismatch),
         false},
        {Failure::quote(debug), Failure::quote(debug), true},
        {Failure::quote(debug), Failure::quote(chain), false},
        {Failure::quote(chain), Failure::quote(TDXQuoteVerifier::Failure(chain.kind(), u"other"_s)), false},
        {Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::signatureInvalid, 0)),
         Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::signatureInvalid, 1)), false},
        {Failure::quoteMalformed(TDXQuote::ParseError::tooShort(u"version"_s)),
         Failure::quoteMalformed(TDXQuote::ParseError::tooShort(u"mrtd"_s)), false},
    };
    for (const auto& pair : pairs)
        EXPECT_EQ(pair.a == pair.b, pair.equal) << pair.a.what() << " / " << pair.b.what();

    EXPECT_EQ(Failure::configuration(Refusal::configurationNotReviewed).refusal(), Refusal::configurationNotReviewed);
    // Only a configuration failure carries a refusal here; this kind gives an empty optional,
    // although it also comes from the allowlist.
    EXPECT_EQ(Failure::measurementsNotAllowed(u"a"_s).refusal(), std::nullopt);
    EXPECT_EQ(Failure::measurementsNotAllowed(u"qwen"_s).model(), u"qwen"_s);
    // The first argument is the model asked for and the second the one that answered. Both are
    // strings, so the compiler would not notice a swap.
    EXPECT_EQ(Failure::wrongModel(u"a"_s, u"b"_s).asked(), u"a"_s);
    EXPECT_EQ(Failure::wrongModel(u"a"_s, u"b"_s).answered(), u"b"_s);

    const struct {
        Failure failure;
        QString text;
    } descriptions[] = {
        {Failure::measurementsNotAllowed(u"qwen"_s), u"measurementsNotAllowed(model: qwen)"_s},
        {Failure::wrongModel(u"a"_s, u"b"_s), u"wrongModel(asked: a, answered: b)"_s},
        {Failure::configuration(Refusal::configurationNotReviewed), u"configuration(configurationNotReviewed)"_s},
        {Failure::quote(chain), u"quote(TDX quote refused: certificateChain: expired)"_s},
        {Failure::quoteMalformed(TDXQuote::ParseError::noCertificates()), u"quoteMalformed(TDX quote: noCertificates)"_s},
        {Failure::gpuEvidence(GPUFailure(GPUFailure::Kind::signatureInvalid, 1)),
         u"gpuEvidence(signatureInvalid for GPU 1)"_s},
        {Failure(Kind::reportDataDoesNotBindNonce), u"reportDataDoesNotBindNonce"_s},
    };
    for (const auto& d : descriptions) {
        EXPECT_EQ(d.failure.describe(), d.text);
        // what() is describe() behind a fixed introduction, so the text is stated once per case.
        // The names and details in it make it a text for logs and tests, unlike fallbackNotice().
        EXPECT_EQ(QString::fromUtf8(d.failure.what()), u"attestation refused: "_s + d.text);
    }
}

TEST(VeniceAttestationVerifierTest, TheDescriptionCountsGPUsOrSaysThereWasNoEvidence)
{
    // Only the members that appear in the description are set; the rest keep their defaults.
    Verified record;
    record.model = u"M"_s;
    record.stack.label = u"S"_s;
    record.configurationLabel = u"C"_s;
    record.hostLabel = u"H"_s;
    // A count of 0, as left by a stack that requires no evidence, changes the wording instead of
    // printing a number. The plural is kept for a single GPU, so 1 gives "1 GPUs".
    const struct {
        qint64 count;
        QString text;
    } cases[] = {
        {8, u"M on S, C, host H, 8 GPUs"_s},
        {1, u"M on S, C, host H, 1 GPUs"_s},
        {0, u"M on S, C, host H, no GPU evidence"_s},
    };
    for (const auto& c : cases) {
        record.verifiedGPUCount = c.count;
        EXPECT_EQ(record.description(), c.text);
    }
}
