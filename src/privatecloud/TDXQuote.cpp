/*
 * Splits the raw bytes of a TDX quote into its fields, or throws at the first one that does not
 * fit. parse() goes through the bytes once, front to back, with nested Readers: one over the whole
 * quote, one over the signature data inside it and one over the certification data inside that, so
 * an inner length cannot reach beyond its enclosing region. Because a Reader only moves forward,
 * the reads must stay in the order of the format, and fields that are not kept still have to be
 * skipped.
 */
#include "TDXQuote.h"

#include "PEMCertificates.h"

#include <cstdint>

namespace {

// Where the signed part of a quote ends: the 48-byte header and the 584-byte TD report body.
constexpr qint64 signedBodyLength = 632;

constexpr std::uint16_t supportedVersion = 4;
constexpr std::uint32_t tdxTEEType = 0x81;
constexpr std::uint16_t ecdsaP256KeyType = 2;
constexpr std::uint16_t qeReportCertificationDataType = 6;
constexpr std::uint16_t pemPCKChainDataType = 5;

// The switch has no default, so a compiler can warn when a new Kind lacks its text; the last
// return serves only values outside the enumeration.
const char* kindText(TDXQuote::ParseError::Kind kind)
{
    switch (kind) {
    case TDXQuote::ParseError::Kind::tooShort:
        return "tooShort";
    case TDXQuote::ParseError::Kind::unsupportedVersion:
        return "unsupportedVersion";
    case TDXQuote::ParseError::Kind::unsupportedTEEType:
        return "unsupportedTEEType";
    case TDXQuote::ParseError::Kind::unsupportedAttestationKeyType:
        return "unsupportedAttestationKeyType";
    case TDXQuote::ParseError::Kind::unexpectedCertificationDataType:
        return "unexpectedCertificationDataType";
    case TDXQuote::ParseError::Kind::noCertificates:
        return "noCertificates";
    }
    return "unknown";
}

// A read position over one region of the quote. Every read names its field and is checked
// against the region's end before any byte is touched; sizes and positions are 64-bit, so a
// stated length near 2^32 cannot wrap around.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    // Returns a view, not a copy, so the underlying bytes must outlive it. The position never
    // exceeds the size, so the subtraction cannot go negative: with 10 bytes and the position at
    // 8, asking for 3 compares 3 > 2 and throws, leaving the position where it was.
    QByteArrayView take(qint64 count, const char* field)
    {
        const qint64 size = m_bytes.size();
        if (count < 0 || count > size - m_position)
            throw TDXQuote::ParseError::tooShort(QString::fromLatin1(field));
        const QByteArrayView piece = m_bytes.sliced(m_position, count);
        m_position += count;
        return piece;
    }

    // Skipped fields pass the same bounds check, so a quote cut off inside one still fails under
    // that field's name.
    void skip(qint64 count, const char* field) { take(count, field); }

    // The deep copy lets a field outlive the buffer the Reader looks at.
    QByteArray copy(qint64 count, const char* field) { return take(count, field).toByteArray(); }

    // Little-endian: the bytes 04 00 give 4. The cast to uint8_t keeps a byte of 0x80 or more from
    // being sign-extended where char is signed.
    std::uint16_t uint16(const char* field)
    {
        const QByteArrayView b = take(2, field);
        return std::uint16_t(std::uint8_t(b[0]) | (std::uint16_t(std::uint8_t(b[1])) << 8));
    }

    // Also little-endian: 81 00 00 00 gives 0x81. Each byte is widened to 32 unsigned bits first,
    // so the shift by 24 cannot run into the sign bit of an int.
    std::uint32_t uint32(const char* field)
    {
        const QByteArrayView b = take(4, field);
        return std::uint32_t(std::uint8_t(b[0])) | (std::uint32_t(std::uint8_t(b[1])) << 8)
            | (std::uint32_t(std::uint8_t(b[2])) << 16) | (std::uint32_t(std::uint8_t(b[3])) << 24);
    }

private:
    QByteArrayView m_bytes;
    qint64 m_position = 0;
};

}  // namespace

std::optional<QByteArray> TDXQuote::TDReport::composeHash() const
{
    // The size test comes first and keeps every index below in range.
    if (mrconfigid.size() != 48 || std::uint8_t(mrconfigid.at(0)) != 0x01)
        return std::nullopt;
    // One marker byte and 32 hash bytes fill positions 0 to 32, which leaves 33 to 47 for the zero
    // padding.
    for (qsizetype i = 33; i < 48; ++i) {
        if (mrconfigid.at(i) != '\0')
            return std::nullopt;
    }
    return mrconfigid.sliced(1, 32);
}

TDXQuote::ParseError::ParseError(Kind kind, QString field, std::uint32_t value)
    : m_kind(kind)
    , m_field(std::move(field))
    , m_value(value)
{
    // The message is built once and kept in the object, because what() may not throw and its
    // pointer must stay valid as long as the exception does. Examples are "TDX quote: tooShort
    // while reading version" and "TDX quote: unsupportedVersion 5". The text uses m_field because
    // the parameter has been moved from.
    m_what = QByteArray("TDX quote: ") + kindText(kind);
    if (kind == Kind::tooShort)
        m_what += " while reading " + m_field.toUtf8();
    else if (kind != Kind::noCertificates)
        m_what += ' ' + QByteArray::number(value);
}

TDXQuote::ParseError TDXQuote::ParseError::tooShort(QString field)
{
    return ParseError(Kind::tooShort, std::move(field), 0);
}

TDXQuote::ParseError TDXQuote::ParseError::unsupported(Kind kind, std::uint32_t value)
{
    return ParseError(kind, {}, value);
}

TDXQuote::ParseError TDXQuote::ParseError::noCertificates()
{
    return ParseError(Kind::noCertificates, {}, 0);
}

const char* TDXQuote::ParseError::what() const noexcept
{
    return m_what.constData();
}

TDXQuote TDXQuote::parse(QByteArrayView input)
{
    // An own copy: the caller's buffer may change while the quote lives on.
    const QByteArray bytes = input.toByteArray();
    Reader quote(bytes);
    TDXQuote result;

    // All three values are read before one is judged, so an input under 8 bytes is reported as too
    // short whatever its version says.
    const std::uint16_t version = quote.uint16("version");
    const std::uint16_t keyType = quote.uint16("attestation key type");
    const std::uint32_t teeType = quote.uint32("TEE type");
    if (version != supportedVersion)
        throw ParseError::unsupported(ParseError::Kind::unsupportedVersion, version);
    if (teeType != tdxTEEType)
        throw ParseError::unsupported(ParseError::Kind::unsupportedTEEType, teeType);
    if (keyType != ecdsaP256KeyType)
        throw ParseError::unsupported(ParseError::Kind::unsupportedAttestationKeyType, keyType);
    // 8 bytes are read so far; these 40 complete the 48-byte header.
    quote.skip(40, "header tail");

    TDReport& report = result.report;
    report.teeTCBSVN = quote.copy(16, "tee_tcb_svn");
    quote.skip(48, "mrseam");
    quote.skip(48, "mrsignerseam");
    quote.skip(8, "seamattributes");
    report.tdAttributes = quote.copy(8, "tdattributes");
    report.xfam = quote.copy(8, "xfam");
    report.mrtd = quote.copy(48, "mrtd");
    report.mrconfigid = quote.copy(48, "mrconfigid");
    report.mrowner = quote.copy(48, "mrowner");
    report.mrownerconfig = quote.copy(48, "mrownerconfig");
    report.rtmr0 = quote.copy(48, "rtmr0");
    report.rtmr1 = quote.copy(48, "rtmr1");
    report.rtmr2 = quote.copy(48, "rtmr2");
    report.rtmr3 = quote.copy(48, "rtmr3");
    report.reportData = quote.copy(64, "reportdata");
    // The reads above have consumed exactly 48 + 584 = 632 bytes, so this prefix is sure to exist.
    // It is taken from the raw bytes, skipped fields included, because the signature covers them
    // all.
    result.signedBody = bytes.first(signedBodyLength);

    const std::uint32_t signatureDataLength = quote.uint32("signature data length");
    // From here the stated length is the limit, even if the quote goes on. A length of 100, for
    // example, fails at the attestation key, since 64 + 64 exceeds it.
    Reader signatureData(quote.take(qint64(signatureDataLength), "signature data"));
    result.signature = signatureData.copy(64, "quote signature");
    result.attestationKey = signatureData.copy(64, "attestation key");
    const std::uint16_t certificationDataType = signatureData.uint16("certification data type");
    if (certificationDataType != qeReportCertificationDataType)
        throw ParseError::unsupported(ParseError::Kind::unexpectedCertificationDataType, certificationDataType);

    const std::uint32_t certificationDataLength = signatureData.uint32("certification data length");
    Reader certificationData(signatureData.take(qint64(certificationDataLength), "certification data"));
    result.qeReport = certificationData.copy(384, "QE report");
    result.qeReportSignature = certificationData.copy(64, "QE report signature");
    const std::uint16_t authenticationDataLength = certificationData.uint16("QE auth data length");
    // A length of zero is valid and gives an empty array.
    result.qeAuthenticationData = certificationData.copy(authenticationDataLength, "QE auth data");
    const std::uint16_t pckDataType = certificationData.uint16("PCK data type");
    // The same error kind serves the outer and the inner type; it carries the value read, not
    // which of the two was wrong.
    if (pckDataType != pemPCKChainDataType)
        throw ParseError::unsupported(ParseError::Kind::unexpectedCertificationDataType, pckDataType);
    const std::uint32_t pckDataLength = certificationData.uint32("PCK data length");
    const QByteArrayView pckChain = certificationData.take(qint64(pckDataLength), "PCK chain");

    // Bytes after each region's last field are not read: the format leaves room for them.
    result.certificateChain = PEMCertificates::certificates(QString::fromUtf8(pckChain));
    // The verifier takes the first certificate without testing for an empty list, so it relies on
    // this check.
    if (result.certificateChain.isEmpty())
        throw ParseError::noCertificates();

    // The constants equal the values read, as any other value has already thrown.
    result.header = Header{supportedVersion, ecdsaP256KeyType, tdxTEEType};
    return result;
}
