#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <optional>

// An Intel TDX quote, version 4, with an ECDSA P-256 attestation key, read from its bytes. Only
// the shape is checked here; the signatures are the quote verifier's. Immutable once parsed.
class TDXQuote {
public:
    struct Header {
        std::uint16_t version = 0;             // always 4
        std::uint16_t attestationKeyType = 0;  // always 2 (ECDSA-256, P-256)
        std::uint32_t teeType = 0;             // always 0x81 (TDX)
        friend bool operator==(const Header&, const Header&) = default;
    };

    // The TD report body; every field a copy of fixed length.
    struct TDReport {
        QByteArray teeTCBSVN;      // 16
        QByteArray tdAttributes;   // 8
        QByteArray xfam;           // 8
        QByteArray mrtd;           // 48
        QByteArray mrconfigid;     // 48
        QByteArray mrowner;        // 48
        QByteArray mrownerconfig;  // 48
        QByteArray rtmr0;          // 48
        QByteArray rtmr1;          // 48
        QByteArray rtmr2;          // 48
        QByteArray rtmr3;          // 48
        QByteArray reportData;     // 64

        // Bytes 1..32 of mrconfigid when it is 48 bytes, starts with 0x01 and ends in 15 zero
        // bytes: the SHA-256 of the deployment's configuration text.
        std::optional<QByteArray> composeHash() const;

        friend bool operator==(const TDReport&, const TDReport&) = default;
    };

    class ParseError final : public std::exception {
    public:
        enum class Kind {
            tooShort,                         // field(): the field being read
            unsupportedVersion,               // value(): the version read
            unsupportedTEEType,               // value(): the TEE type read
            unsupportedAttestationKeyType,    // value(): the key type read
            unexpectedCertificationDataType,  // value(): the type read
            noCertificates,
        };

        static ParseError tooShort(QString field);
        static ParseError unsupported(Kind kind, std::uint32_t value);
        static ParseError noCertificates();

        Kind kind() const { return m_kind; }
        const QString& field() const { return m_field; }
        std::uint32_t value() const { return m_value; }
        const char* what() const noexcept override;

        friend bool operator==(const ParseError& a, const ParseError& b)
        {
            return a.m_kind == b.m_kind && a.m_field == b.m_field && a.m_value == b.m_value;
        }

    private:
        ParseError(Kind kind, QString field, std::uint32_t value);

        Kind m_kind;
        QString m_field;
        std::uint32_t m_value = 0;
        QByteArray m_what;
    };

    // Reads a quote; throws ParseError. No side effects.
    static TDXQuote parse(QByteArrayView bytes);

    QByteArray signedBody;            // the first 632 bytes: header and TD report body
    Header header;
    TDReport report;
    QByteArray signature;             // 64: r then s
    QByteArray attestationKey;        // 64: X then Y, no prefix byte
    QByteArray qeReport;              // 384
    QByteArray qeReportSignature;     // 64: r then s, by the PCK certificate's key
    QByteArray qeAuthenticationData;  // 0..65535
    QList<QByteArray> certificateChain;  // DER, as in the chain text; never empty

    friend bool operator==(const TDXQuote&, const TDXQuote&) = default;
};
