/*
 * Builds synthetic quotes with TestQuote::build, changes them in one respect and compares what
 * TDXQuote::parse returns, or the ParseError it throws, with what the change should cause. The
 * fixture supplies the field values and signers that go into a quote, and the build result records
 * where its regions and length fields lie, so tests can cut or patch the bytes. Layout tables list
 * the fields of three nested regions, from which fieldCutAt() works out the field a cut must be
 * blamed on. The last test writes built quotes to files instead of checking them.
 */
#include "TestQuote.h"

#include "privatecloud/TDXQuote.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;
using ParseError = TDXQuote::ParseError;
using Kind = TDXQuote::ParseError::Kind;

// googletest finds this by argument-dependent lookup on the error's type, so it has to stand in
// the global namespace; inside the unnamed one below it would not be found.
static void PrintTo(const ParseError& error, std::ostream* out)
{
    *out << error.what();
}

namespace {

// Gives the refusal as a value, with an empty optional meaning that the quote was accepted, so
// accepted and refused cases fit in one table. Other exception types are not caught and fail the
// test.
std::optional<ParseError> parseError(QByteArrayView bytes)
{
    try {
        TDXQuote::parse(bytes);
    } catch (const ParseError& error) {
        return error;
    }
    return std::nullopt;
}

// A field of a region: where it starts, its length and the name a short read reports.
struct Field {
    // Counted from the start of the region the table describes, not from the start of the quote.
    qsizetype offset;
    qsizetype length;
    const char* text;
};

// The field a prefix of `length` bytes of a region stops in: the first one that does not fit.
QString fieldCutAt(const QList<Field>& layout, qsizetype length)
{
    // Relies on the fields being listed in ascending order. In the quote table a length of 5
    // passes version (ends at 2) and the key type (ends at 4) and stops at TEE type, which ends at
    // 8; a length of 8 holds that field whole and gives header tail.
    for (const Field& field : layout) {
        if (field.offset + field.length > length)
            return QString::fromLatin1(field.text);
    }
    // Reached only when every field fits, which the open-ended last entry of each table rules out
    // for the lengths used here.
    return {};
}

// The fields follow each other without gaps: a 48-byte header, a body up to 632, then the 4-byte
// length and the data it measures. That data varies in size, so its entry claims 2^40 bytes; any
// cut at 636 or later then falls short of it and is put down to signature data.
const QList<Field> quoteLayout = {
    {0, 2, "version"},          {2, 2, "attestation key type"}, {4, 4, "TEE type"},
    {8, 40, "header tail"},     {48, 16, "tee_tcb_svn"},        {64, 48, "mrseam"},
    {112, 48, "mrsignerseam"},  {160, 8, "seamattributes"},     {168, 8, "tdattributes"},
    {176, 8, "xfam"},           {184, 48, "mrtd"},              {232, 48, "mrconfigid"},
    {280, 48, "mrowner"},       {328, 48, "mrownerconfig"},     {376, 48, "rtmr0"},
    {424, 48, "rtmr1"},         {472, 48, "rtmr2"},             {520, 48, "rtmr3"},
    {568, 64, "reportdata"},    {632, 4, "signature data length"},
    {636, qsizetype(1) << 40, "signature data"},
};

// Offsets start at the signature data, 636 bytes into the quote. The four fixed fields take 64 +
// 64 + 2 + 4 = 134 bytes, the number the certification data test adds when it restates the outer
// length.
const QList<Field> signatureDataLayout = {
    {0, 64, "quote signature"},
    {64, 64, "attestation key"},
    {128, 2, "certification data type"},
    {130, 4, "certification data length"},
    {134, qsizetype(1) << 40, "certification data"},
};

// Everything after the QE auth data shifts with its length, so this table is built per quote. With
// 32 bytes of auth data the PCK data type lies at 482, its length at 484 and the chain at 488.
QList<Field> certificationDataLayout(qsizetype authenticationDataLength)
{
    const qsizetype a = authenticationDataLength;
    return {
        {0, 384, "QE report"},       {384, 64, "QE report signature"}, {448, 2, "QE auth data length"},
        {450, a, "QE auth data"},    {450 + a, 2, "PCK data type"},     {452 + a, 4, "PCK data length"},
        {456 + a, qsizetype(1) << 40, "PCK chain"},
    };
}

// googletest makes a new fixture object for each test, so a test may change fields freely without
// affecting the next one. The signers are held by reference and are const.
class TDXQuoteTest : public ::testing::Test {
protected:
    TestQuote::Fields fields;
    const TestQuote::Signers& signers = TestQuote::Signers::shared();
};

TEST_F(TDXQuoteTest, ReadsEveryFieldOfAQuote)
{
    fields.mrconfigid = QByteArray(48, '\x31');
    // Two fields get values set here, so the comparison below covers more than what the builder
    // starts with.
    fields.tdAttributes = QByteArray::fromHex("0000000010000000");
    const TestQuote::Built built = TestQuote::build(fields, signers);
    const TDXQuote quote = TDXQuote::parse(built.bytes);

    EXPECT_EQ(quote.header, (TDXQuote::Header{4, 2, 0x81}));
    // The signed part is the header and the report body together, 48 + 584 = 632 bytes, and ends
    // just before the signature data length.
    EXPECT_EQ(quote.signedBody, built.bytes.first(632));
    // The values are matched to the members by position, so their order has to follow the
    // declaration of TDReport. The mrseam, mrsignerseam and seamattributes fields of the layout
    // are not among them.
    const TDXQuote::TDReport expected{fields.teeTCBSVN, fields.tdAttributes, fields.xfam,   fields.mrtd,
                                      fields.mrconfigid, fields.mrowner,    fields.mrownerconfig,
                                      fields.rtmr0,     fields.rtmr1,       fields.rtmr2,  fields.rtmr3,
                                      fields.reportData};
    EXPECT_EQ(quote.report, expected);
    // Compared with the raw bytes at the offsets the builder recorded, so a parser that reads the
    // right length from the wrong place fails.
    EXPECT_EQ(quote.signature, built.bytes.sliced(built.signatureAt, 64));
    EXPECT_EQ(quote.attestationKey, signers.attestationKey.publicKeyXY());
    EXPECT_EQ(quote.qeReport, built.bytes.sliced(built.qeReportAt, 384));
    EXPECT_EQ(quote.qeReportSignature, built.bytes.sliced(built.qeReportSignatureAt, 64));
    EXPECT_EQ(quote.qeAuthenticationData, fields.qeAuthenticationData);
    EXPECT_EQ(quote.certificateChain, signers.pck.certificates());
}

TEST_F(TDXQuoteTest, EveryCutOfTheQuoteNamesTheFieldItStopsIn)
{
    const QByteArray bytes = TestQuote::build(fields, signers).bytes;
    // Runs from no bytes at all to one byte short of the whole. The stated lengths stay as built,
    // so any cut beyond 636 is blamed on the signature data as a whole and not on a field inside
    // it.
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        EXPECT_EQ(parseError(bytes.first(length)), ParseError::tooShort(fieldCutAt(quoteLayout, length)))
            << "length " << length;
    }
    // The uncut quote has to parse, which shows that the errors above came from the cuts alone.
    EXPECT_EQ(parseError(bytes), std::nullopt);
}

// A region cut short with its stated length lowered to match, so the short read happens inside it.
TEST_F(TDXQuoteTest, EveryCutOfTheSignatureDataNamesTheFieldItStopsIn)
{
    const TestQuote::Built built = TestQuote::build(fields, signers);
    const qsizetype full = built.signatureDataEnd - built.signatureDataAt;
    for (qsizetype length = 0; length < full; ++length) {
        QByteArray bytes = built.bytes.first(built.signatureDataAt + length);
        // Without the lowered length the parser would stop at the outer check and report signature
        // data. With it a cut of 100 bytes holds the 64-byte quote signature but not the key that
        // ends at 128, so attestation key is named.
        TestQuote::putUint32(bytes, built.signatureDataLengthAt, std::uint32_t(length));
        EXPECT_EQ(parseError(bytes), ParseError::tooShort(fieldCutAt(signatureDataLayout, length)))
            << "length " << length;
    }
}

TEST_F(TDXQuoteTest, EveryCutOfTheCertificationDataNamesTheFieldItStopsIn)
{
    const TestQuote::Built built = TestQuote::build(fields, signers);
    const qsizetype full = built.signatureDataEnd - built.certificationDataAt;
    // The table needs the auth data length of the very quote being cut, or the offsets after that
    // field would be wrong.
    const QList<Field> layout = certificationDataLayout(fields.qeAuthenticationData.size());
    for (qsizetype length = 0; length < full; ++length) {
        QByteArray bytes = built.bytes.first(built.certificationDataAt + length);
        TestQuote::putUint32(bytes, built.certificationDataLengthAt, std::uint32_t(length));
        // Both lengths have to shrink together: the inner one to the cut, the outer one to the cut
        // plus the 134 bytes before the certification data. If only the inner one were lowered,
        // the outer check would fail first and hide the field under test.
        TestQuote::putUint32(bytes, built.signatureDataLengthAt, std::uint32_t(134 + length));
        EXPECT_EQ(parseError(bytes), ParseError::tooShort(fieldCutAt(layout, length))) << "length " << length;
    }
}

// Stated lengths that run past their region, up to the largest the field can hold: sizes are
// reckoned in 64 bits, so none wraps around into a read outside the quote.
TEST_F(TDXQuoteTest, AStatedLengthPastItsRegionIsTooShort)
{
    // The true sizes are taken from the built offsets; adding one to them gives the smallest
    // length that overruns its region.
    const TestQuote::Built built = TestQuote::build(fields, signers);
    const qsizetype signatureDataLength = built.signatureDataEnd - built.signatureDataAt;
    const qsizetype certificationDataLength = built.signatureDataEnd - built.certificationDataAt;
    const qsizetype chainLength = built.signatureDataEnd - built.pckChainAt;
    struct Case {
        qsizetype at;
        // Width of the length field in bytes. The QE auth data length has only 2, so its largest
        // value is 0xffff; the others have 4.
        int width;
        std::uint32_t value;
        const char* field;
    };
    // Each overrun is blamed on the region whose length was changed, not on a field inside it.
    const Case cases[] = {
        {built.signatureDataLengthAt, 4, std::uint32_t(signatureDataLength + 1), "signature data"},
        {built.signatureDataLengthAt, 4, 0xffffffffu, "signature data"},
        {built.signatureDataLengthAt, 4, 0xfffffc94u, "signature data"},  // 636 + L wraps in 32 bits
        {built.certificationDataLengthAt, 4, std::uint32_t(certificationDataLength + 1), "certification data"},
        {built.certificationDataLengthAt, 4, 0xffffffffu, "certification data"},
        {built.qeAuthenticationDataLengthAt, 2, 0xffffu, "QE auth data"},
        {built.pckDataLengthAt, 4, std::uint32_t(chainLength + 1), "PCK chain"},
        {built.pckDataLengthAt, 4, 0xffffffffu, "PCK chain"},
    };
    for (const Case& c : cases) {
        // Patched on a fresh copy, so one row's bad length does not carry over to the next.
        QByteArray bytes = built.bytes;
        if (c.width == 2)
            TestQuote::putUint16(bytes, c.at, std::uint16_t(c.value));
        else
            TestQuote::putUint32(bytes, c.at, c.value);
        EXPECT_EQ(parseError(bytes), ParseError::tooShort(QString::fromLatin1(c.field)))
            << c.field << " " << c.value;
    }
}

// The version, TEE type and key type are all read first and then judged in that order.
TEST_F(TDXQuoteTest, JudgesVersionThenTEETypeThenKeyType)
{
    struct Case {
        std::uint16_t version;
        std::uint16_t keyType;
        std::uint32_t teeType;
        std::optional<ParseError> error;
    };
    // The first row has three wrong values and must report the version. In {4, 3, 0x00} the TEE
    // type wins although the key type is stored before it. 0x181 has the accepted low byte 0x81
    // and 0x0200 is 2 with its bytes swapped, so a parser that compares part of a value or reads
    // the wrong byte order fails.
    const Case cases[] = {
        {5, 3, 0x00, ParseError::unsupported(Kind::unsupportedVersion, 5)},
        {3, 2, 0x81, ParseError::unsupported(Kind::unsupportedVersion, 3)},
        {0xffff, 2, 0x81, ParseError::unsupported(Kind::unsupportedVersion, 0xffff)},
        {4, 3, 0x00, ParseError::unsupported(Kind::unsupportedTEEType, 0)},
        {4, 2, 0x00000081u | 0x100, ParseError::unsupported(Kind::unsupportedTEEType, 0x181)},
        {4, 2, 0xffffffffu, ParseError::unsupported(Kind::unsupportedTEEType, 0xffffffffu)},
        {4, 3, 0x81, ParseError::unsupported(Kind::unsupportedAttestationKeyType, 3)},
        {4, 0x0200, 0x81, ParseError::unsupported(Kind::unsupportedAttestationKeyType, 0x0200)},
        {4, 2, 0x81, std::nullopt},
    };
    for (const Case& c : cases) {
        fields.version = c.version;
        fields.attestationKeyType = c.keyType;
        fields.teeType = c.teeType;
        const QByteArray bytes = TestQuote::build(fields, signers).bytes;
        EXPECT_EQ(parseError(bytes), c.error) << c.version << " " << c.keyType << " " << c.teeType;
        // Judged before anything after the three values is read.
        if (c.error) {
            // The first 8 bytes hold just the three values. A parser that read on before judging
            // them would report the header tail as too short instead.
            EXPECT_EQ(parseError(bytes.first(8)), c.error);
        }
    }
}

TEST_F(TDXQuoteTest, RefusesOtherCertificationDataTypes)
{
    struct Case {
        std::uint16_t certificationDataType;
        std::uint16_t pckDataType;
        std::uint32_t found;
    };
    // The outer type is judged first: {0, 6} reports 0. An outer 6 passes, as {6, 1} shows by
    // reporting the inner 1. The outer 5 and the inner 6 are refused although each number is in
    // use at the other level, and 0x0500 is 5 with its bytes swapped.
    const Case cases[] = {{5, 5, 5}, {7, 5, 7}, {0, 6, 0}, {6, 6, 6}, {6, 1, 1}, {6, 0x0500, 0x0500}};
    for (const Case& c : cases) {
        fields.certificationDataType = c.certificationDataType;
        fields.pckDataType = c.pckDataType;
        EXPECT_EQ(parseError(TestQuote::build(fields, signers).bytes),
                  ParseError::unsupported(Kind::unexpectedCertificationDataType, c.found))
            << c.certificationDataType << " " << c.pckDataType;
    }
}

TEST_F(TDXQuoteTest, AChainWithoutACompleteCertificateHasNoCertificates)
{
    const QString leaf = TestPki::pemBlock(signers.pck.leaf);
    // Keeps the begin line and the whole body but drops the end line, so the block is never
    // closed.
    const QString openOnly = leaf.left(leaf.indexOf(u"-----END"_s));
    // The empty chain has a stated length of 0 that fits its region, so it is refused for having
    // no certificates and not as too short. The fourth row has both marker lines but a body that
    // is not base64.
    const QString cases[] = {
        QString(),
        u"not a certificate"_s,
        openOnly,
        u"-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n"_s,
        leaf.mid(leaf.indexOf(u'\n') + 1),  // the begin line missing
    };
    for (const QString& chain : cases) {
        fields.pckChain = chain.toUtf8();
        EXPECT_EQ(parseError(TestQuote::build(fields, signers).bytes), ParseError::noCertificates()) << chain.toStdString();
    }
}

TEST_F(TDXQuoteTest, ReadsTheCertificatesAmongOtherChainText)
{
    // Bytes that are not UTF-8 stand around the blocks; they are read as replacement characters.
    fields.pckChain = "\xff\xfe junk\r\n" + signers.pck.pem().toUtf8() + "\xc3\n";
    // The whole list is compared, so the text around the blocks must neither drop a certificate
    // nor add or reorder one.
    EXPECT_EQ(TDXQuote::parse(TestQuote::build(fields, signers).bytes).certificateChain, signers.pck.certificates());
}

// Bytes after the signature data, after the certification data inside it and after the chain
// inside the certification data are not part of any field: the quote reads the same.
TEST_F(TDXQuoteTest, IgnoresBytesAfterEachRegion)
{
    const TestQuote::Built built = TestQuote::build(fields, signers);
    const TDXQuote plain = TDXQuote::parse(built.bytes);
    // Adds to a 4-byte little-endian length in place: 34 12 00 00 is 0x1234, and raising it by 1
    // writes 35 12 00 00. The bytes go through uint8_t because a plain char may be signed and 0x90
    // would then spread ones over the higher bits. The top byte is widened to 32 unsigned bits
    // before its shift, so it cannot land in the sign bit of an int.
    const auto raise = [](QByteArray& bytes, qsizetype at, qsizetype by) {
        const QByteArray field = bytes.sliced(at, 4);
        const std::uint32_t value = std::uint8_t(field[0]) | std::uint8_t(field[1]) << 8 | std::uint8_t(field[2]) << 16
            | std::uint32_t(std::uint8_t(field[3])) << 24;
        TestQuote::putUint32(bytes, at, std::uint32_t(value + by));
    };
    for (const QByteArray& extra : {QByteArrayLiteral("\x01"), QByteArrayLiteral("\x01\xff extra bytes")}) {
        // After the whole quote.
        EXPECT_EQ(TDXQuote::parse(built.bytes + extra), plain);

        // Inside the signature data, after the certification data.
        QByteArray bytes = built.bytes;
        // The insertion comes after every length field, so the recorded offsets stay valid for
        // both raises.
        bytes.insert(built.signatureDataEnd, extra);
        raise(bytes, built.signatureDataLengthAt, extra.size());
        EXPECT_EQ(TDXQuote::parse(bytes), plain);

        // Inside the certification data, after the chain.
        raise(bytes, built.certificationDataLengthAt, extra.size());
        EXPECT_EQ(TDXQuote::parse(bytes), plain);
    }
}

// The accepted form is 48 bytes: a 0x01, a 32-byte digest and 15 zeros. Any other first byte, tail
// or total length gives no hash.
TEST_F(TDXQuoteTest, ComposeHashOnlyForTheConfigurationDigestForm)
{
    const QByteArray digest = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddee01");
    const QByteArray zeros(15, '\0');
    struct Case {
        QByteArray mrconfigid;
        std::optional<QByteArray> hash;
    };
    QByteArray lastNonZero = '\x01' + digest + zeros;
    // Index 47 is the last byte, and 33 below is the first one after the prefix and digest (1 +
    // 32). Together they catch a tail check that starts too late or ends too early.
    lastNonZero[47] = '\x01';
    QByteArray firstTailNonZero = '\x01' + digest + zeros;
    firstTailNonZero[33] = '\x80';
    // The last row shows that a digest of 32 zero bytes still counts as a hash, so callers must
    // test the optional and not the bytes.
    const Case cases[] = {
        {'\x01' + digest + zeros, digest},
        {'\x00' + digest + zeros, std::nullopt},
        {'\x02' + digest + zeros, std::nullopt},
        {lastNonZero, std::nullopt},
        {firstTailNonZero, std::nullopt},
        {'\x01' + digest + zeros.first(14), std::nullopt},  // 47 bytes
        {'\x01' + digest + zeros + '\0', std::nullopt},     // 49 bytes
        {QByteArray(), std::nullopt},
        {'\x01' + QByteArray(47, '\0'), QByteArray(32, '\0')},
    };
    for (const Case& c : cases) {
        // Set directly on a report, because a parsed quote has exactly 48 bytes in this field and
        // could not supply the 47-byte, 49-byte and empty cases.
        TDXQuote::TDReport report;
        report.mrconfigid = c.mrconfigid;
        EXPECT_EQ(report.composeHash(), c.hash) << c.mrconfigid.toHex().toStdString();
    }

    // The same digest once more through a built and parsed quote, which ties the method to the
    // bytes the parser stores.
    fields.mrconfigid = '\x01' + digest + zeros;
    EXPECT_EQ(TDXQuote::parse(TestQuote::build(fields, signers).bytes).report.composeHash(), digest);
}

// Writes the seed corpus of the quote parser's fuzz target into $TDX_QUOTE_SEED_DIR; run by hand
// with --gtest_also_run_disabled_tests.
TEST_F(TDXQuoteTest, DISABLED_WriteFuzzSeeds)
{
    const QString directory = qEnvironmentVariable("TDX_QUOTE_SEED_DIR");
    if (directory.isEmpty())
        GTEST_SKIP() << "TDX_QUOTE_SEED_DIR is not set";
    QDir().mkpath(directory);
    // A failed ASSERT_TRUE returns from the lambda only, so the test is marked as failed but the
    // remaining seeds are still written.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(directory + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // The fuzz target's first byte chooses a verification mode; the quote follows.
    write(u"valid"_s, '\0' + TestQuote::build(fields, signers).bytes);
    // Each variant starts from its own copy of the fields, so the changes do not build up from
    // seed to seed.
    TestQuote::Fields shortChain = fields;
    shortChain.pckChain = TestPki::pemBlock(signers.pck.leaf).toUtf8();
    // Empty auth data gives a stated length of 0, so the PCK data type follows that length field
    // directly.
    shortChain.qeAuthenticationData.clear();
    write(u"leaf-only"_s, '\x01' + TestQuote::build(shortChain, signers).bytes);
    TestQuote::Fields tails = fields;
    // One spare byte goes after each of the three regions, the layout that
    // IgnoresBytesAfterEachRegion expects to be read as if the bytes were absent.
    tails.quoteTail = "q";
    tails.signatureDataTail = "s";
    tails.certificationDataTail = "c";
    write(u"tails"_s, '\x02' + TestQuote::build(tails, signers).bytes);
    TestQuote::Fields debug = fields;
    // Sets the first attribute byte to 1, so its lowest bit is on and the rest of that byte is
    // clear.
    debug.tdAttributes[0] = '\x01';
    write(u"debug"_s, '\x03' + TestQuote::build(debug, signers).bytes);
    // 640 bytes take in the header, the report body, the signature data length at 632 and 4 bytes
    // of the signature data, so parsing gets as far as that data and finds it too short.
    write(u"header-only"_s, '\0' + TestQuote::build(fields, signers).bytes.first(640));
}

}  // namespace
