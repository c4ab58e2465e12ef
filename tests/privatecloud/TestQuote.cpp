/*
 * Builds a signed quote as one byte string, working from the inner regions outwards because a
 * region's length and signature can be written only once its bytes are settled. build() lays out
 * the header and TD body, takes the enclave report from qeReport(), wraps report, signature and
 * PCK chain into the certification data, and puts that into the signature data. The append helpers
 * grow a buffer in call order, while the put helpers overwrite bytes in place. Signers supplies
 * the keys, and Built records where the parts landed.
 */
#include "TestQuote.h"

#include <QtCore/QCryptographicHash>

#include <stdexcept>

namespace TestQuote {

namespace {

void appendUint16(QByteArray& bytes, std::uint16_t value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char(value >> 8));
}

void appendUint32(QByteArray& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
}

void appendFixed(QByteArray& bytes, const QByteArray& field, qsizetype length)
{
    // build() reports constant offsets that rely on these widths, so a 47-byte value for a 48-byte
    // field throws here instead of shifting everything after it.
    if (field.size() != length)
        throw std::invalid_argument("TestQuote: a fixed field has the wrong length");
    bytes.append(field);
}

QByteArray qeReport(const Fields& fields, const QByteArray& attestationKey)
{
    QByteArray report(384, '\0');
    report[48] = char(fields.qeAttributes);
    // Padding or cutting to exactly 32 bytes keeps the report at 384 bytes, so the later offsets
    // still hold.
    report.replace(128, 32, fields.qeMRSigner.leftJustified(32, '\0', true));
    putUint16(report, 256, fields.qeProductID);
    // By default the report commits to the attestation key through SHA-256 over its 64 bytes
    // followed by the authentication data. An override replaces that binding and is only padded or
    // cut to 64 bytes.
    QByteArray reportData = fields.qeReportData.value_or(
        QCryptographicHash::hash(attestationKey + fields.qeAuthenticationData, QCryptographicHash::Sha256)
        + QByteArray(32, '\0'));
    report.replace(320, 64, reportData.leftJustified(64, '\0', true));
    return report;
}

}  // namespace

Signers Signers::make(const TestPki::ChainOptions& options)
{
    return Signers{TestPki::Key::generate(TestPki::KeyType::p256), TestPki::makeChain(options)};
}

const Signers& Signers::shared()
{
    // Initialised once, even with concurrent callers, so quotes built with the default signers
    // share one root.
    static const Signers signers = make();
    return signers;
}

void putUint16(QByteArray& bytes, qsizetype offset, std::uint16_t value)
{
    // Both bytes must already exist, since nothing is appended; 0x1234 is stored as 0x34, 0x12.
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char(value >> 8);
}

void putUint32(QByteArray& bytes, qsizetype offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xff);
}

QString expectedMRSigner()
{
    return QString::fromLatin1(Fields{}.qeMRSigner.toHex());
}

Built build(const Fields& fields, const Signers& signers)
{
    // The fields add up to 632 bytes, 48 of header and 584 of TD report body, and the attestation
    // key signs exactly these.
    QByteArray body;
    appendUint16(body, fields.version);
    appendUint16(body, fields.attestationKeyType);
    appendUint32(body, fields.teeType);
    appendFixed(body, fields.headerTail, 40);
    appendFixed(body, fields.teeTCBSVN, 16);
    appendFixed(body, fields.mrseam, 48);
    appendFixed(body, fields.mrsignerseam, 48);
    appendFixed(body, fields.seamattributes, 8);
    appendFixed(body, fields.tdAttributes, 8);
    appendFixed(body, fields.xfam, 8);
    appendFixed(body, fields.mrtd, 48);
    appendFixed(body, fields.mrconfigid, 48);
    appendFixed(body, fields.mrowner, 48);
    appendFixed(body, fields.mrownerconfig, 48);
    appendFixed(body, fields.rtmr0, 48);
    appendFixed(body, fields.rtmr1, 48);
    appendFixed(body, fields.rtmr2, 48);
    appendFixed(body, fields.rtmr3, 48);
    appendFixed(body, fields.reportData, 64);

    const QByteArray attestationKey = signers.attestationKey.publicKeyXY();
    const QByteArray report = qeReport(fields, attestationKey);
    const QByteArray chain = fields.pckChain.value_or(signers.pck.pem().toUtf8());

    QByteArray certification = report;
    certification.append(signers.pck.leafKey.signRaw(report));
    appendUint16(certification, std::uint16_t(fields.qeAuthenticationData.size()));
    certification.append(fields.qeAuthenticationData);
    appendUint16(certification, fields.pckDataType);
    appendUint32(certification, std::uint32_t(chain.size()));
    certification.append(chain);
    // Appended before the region's length is taken, so the tail counts as certification data.
    // signatureDataTail is counted in its own region in the same way, while quoteTail lies outside
    // both lengths.
    certification.append(fields.certificationDataTail);

    QByteArray signatureData = signers.attestationKey.signRaw(body);
    signatureData.append(attestationKey);
    appendUint16(signatureData, fields.certificationDataType);
    appendUint32(signatureData, std::uint32_t(certification.size()));
    signatureData.append(certification);
    signatureData.append(fields.signatureDataTail);

    Built built;
    built.bytes = body;
    appendUint32(built.bytes, std::uint32_t(signatureData.size()));
    built.bytes.append(signatureData);
    built.bytes.append(fields.quoteTail);

    built.signatureDataLengthAt = 632;
    built.signatureDataAt = 636;
    built.signatureAt = built.signatureDataAt;
    built.attestationKeyAt = built.signatureDataAt + 64;
    built.certificationDataTypeAt = built.signatureDataAt + 128;
    built.certificationDataLengthAt = built.signatureDataAt + 130;
    built.certificationDataAt = built.signatureDataAt + 134;
    built.qeReportAt = built.certificationDataAt;
    // The 64 bytes up to the next offset are the report's raw signature, which presumes a P-256
    // leaf key.
    built.qeReportSignatureAt = built.certificationDataAt + 384;
    built.qeAuthenticationDataLengthAt = built.certificationDataAt + 448;
    built.qeAuthenticationDataAt = built.certificationDataAt + 450;
    // From here the positions depend on the authentication data: with the default 35 bytes this is
    // 636 + 134 + 450 + 35 = 1255, and the chain starts at 1261.
    built.pckDataTypeAt = built.qeAuthenticationDataAt + fields.qeAuthenticationData.size();
    built.pckDataLengthAt = built.pckDataTypeAt + 2;
    built.pckChainAt = built.pckDataLengthAt + 4;
    built.signatureDataEnd = built.signatureDataAt + signatureData.size();
    return built;
}

}  // namespace TestQuote
