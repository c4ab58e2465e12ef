#pragma once

#include "TestPki.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

// TDX quotes (version 4, ECDSA P-256) laid out from chosen fields while a test runs: the header
// and TD report body signed with a test attestation key, a quoting-enclave report that binds that
// key and is signed with the leaf key of a TestPki chain, and the chain as PEM text in the
// certification data. Nothing here comes from a real processor or maker.
namespace TestQuote {

// The keys a quote is signed with: the attestation key and a PCK chain (root, intermediate and a
// P-256 leaf whose key signs the quoting enclave's report).
struct Signers {
    TestPki::Key attestationKey;
    TestPki::Chain pck;

    static Signers make(const TestPki::ChainOptions& options = {});
    // One set made on first use and kept for the whole program (key generation is not free).
    static const Signers& shared();
};

// Every field of a quote; the defaults make a quote that verifies against `Signers` with the
// expectations of `expectedMRSigner()`. Change any of them before building.
struct Fields {
    std::uint16_t version = 4;
    std::uint16_t attestationKeyType = 2;
    std::uint32_t teeType = 0x81;
    QByteArray headerTail = QByteArray(40, '\x00');

    QByteArray teeTCBSVN = QByteArray(16, '\x03');
    QByteArray mrseam = QByteArray(48, '\xa1');
    QByteArray mrsignerseam = QByteArray(48, '\xa2');
    QByteArray seamattributes = QByteArray(8, '\x00');
    QByteArray tdAttributes = QByteArray(8, '\x00');
    QByteArray xfam = QByteArray(8, '\xe7');
    QByteArray mrtd = QByteArray(48, '\x10');
    QByteArray mrconfigid = QByteArray(48, '\x00');
    QByteArray mrowner = QByteArray(48, '\x12');
    QByteArray mrownerconfig = QByteArray(48, '\x13');
    QByteArray rtmr0 = QByteArray(48, '\x20');
    QByteArray rtmr1 = QByteArray(48, '\x21');
    QByteArray rtmr2 = QByteArray(48, '\x22');
    QByteArray rtmr3 = QByteArray(48, '\x23');
    QByteArray reportData = QByteArray(64, '\x44');

    std::uint16_t certificationDataType = 6;
    std::uint16_t pckDataType = 5;

    // The quoting enclave's report.
    std::uint8_t qeAttributes = 0x04;  // bit 1 (debug) clear
    QByteArray qeMRSigner = QByteArray(32, '\x5e');
    std::uint16_t qeProductID = 2;
    // Its report data; nothing: SHA-256 of the attestation key and the authentication data, then
    // 32 zero bytes.
    std::optional<QByteArray> qeReportData;
    QByteArray qeAuthenticationData = QByteArrayLiteral("quoting enclave authentication data");

    // The PCK chain's bytes (PEM text); nothing: the signers' chain, leaf first.
    std::optional<QByteArray> pckChain;

    // Bytes placed after the last field of each region (inside its stated length) and after the
    // whole quote.
    QByteArray certificationDataTail;
    QByteArray signatureDataTail;
    QByteArray quoteTail;
};

// A built quote and where its parts begin, for tests that change single bytes.
struct Built {
    QByteArray bytes;

    qsizetype signatureDataLengthAt = 0;
    qsizetype signatureDataAt = 0;
    qsizetype signatureAt = 0;
    qsizetype attestationKeyAt = 0;
    qsizetype certificationDataTypeAt = 0;
    qsizetype certificationDataLengthAt = 0;
    qsizetype certificationDataAt = 0;
    qsizetype qeReportAt = 0;
    qsizetype qeReportSignatureAt = 0;
    qsizetype qeAuthenticationDataLengthAt = 0;
    qsizetype qeAuthenticationDataAt = 0;
    qsizetype pckDataTypeAt = 0;
    qsizetype pckDataLengthAt = 0;
    qsizetype pckChainAt = 0;
    qsizetype signatureDataEnd = 0;  // one past the signature data
};

Built build(const Fields& fields = {}, const Signers& signers = Signers::shared());

// The lowercase hex of the default `Fields::qeMRSigner`.
QString expectedMRSigner();

// Little-endian integers written over bytes at `offset`.
void putUint16(QByteArray& bytes, qsizetype offset, std::uint16_t value);
void putUint32(QByteArray& bytes, qsizetype offset, std::uint32_t value);

}  // namespace TestQuote
