#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>
#include <optional>

// Certificate handling shared by the hardware evidence checks: PEM text cut into DER
// certificates, a chain evaluated offline against one root pinned by the SHA-256 of its DER
// bytes, and the raw public key of a leaf. Pure functions; any thread.
namespace PEMCertificates {

// Why a chain or a leaf key was refused. Compared by kind and payload.
class ChainError final : public std::exception {
public:
    enum class Kind {
        rootNotPinned,         // payload: lowercase hex SHA-256 of the certificate found last
        chainRejected,         // payload: the reason
        malformedCertificate,  // empty chain or a certificate that is not DER
        noPublicKey,           // the leaf key is not an uncompressed elliptic-curve point
    };

    ChainError(Kind kind, QString payload = {});

    Kind kind() const { return m_kind; }
    // The digest for rootNotPinned, the reason for chainRejected, empty otherwise.
    const QString& payload() const { return m_payload; }
    const char* what() const noexcept override;

    friend bool operator==(const ChainError& a, const ChainError& b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    Kind m_kind;
    QString m_payload;
    QByteArray m_what;
};

// The DER certificates found in PEM text, in text order; never fails, may be empty.
QList<QByteArray> certificates(QStringView pem);

// Returns when `chain` (leaf first, root last) is a valid path at `at` to the root whose DER
// SHA-256 is `pinnedRootSha256Hex` (any letter case) as the only anchor; throws ChainError.
void verifyChain(const QList<QByteArray>& chain, const QString& pinnedRootSha256Hex, const QDateTime& at);

// The raw public key of one DER certificate, X then Y (64 bytes for P-256, 96 for P-384);
// throws ChainError(noPublicKey).
QByteArray leafPublicKey(QByteArrayView der);

}  // namespace PEMCertificates

// Hexadecimal text to bytes: one leading "0x"/"0X" dropped; odd length or a non-hex pair gives
// nothing; empty text gives empty bytes.
std::optional<QByteArray> dataFromHex(QStringView text);
