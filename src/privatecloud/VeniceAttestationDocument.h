#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <exception>
#include <optional>

// The relay's answer to an attestation request, decoded: the TDX quote, the server's secp256k1 key
// and address, the echoed nonce, the GPU evidence and the deployment's configuration text. Decoding
// only reads and checks the shape of each field; whether the values prove anything is the
// verifier's question.
struct VeniceAttestationDocument {
    class DecodeError final : public std::exception {
    public:
        enum class Kind { notJSON, noQuote, malformedSigningKey, malformedSigningAddress };

        explicit DecodeError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

        friend bool operator==(const DecodeError& a, const DecodeError& b) { return a.m_kind == b.m_kind; }

    private:
        Kind m_kind;
    };

    QString model;
    bool serverVerified = false;  // the relay's own claim; recorded, never trusted
    std::optional<QByteArray> echoedNonce;
    std::optional<QByteArray> intelQuote;
    std::optional<QByteArray> signingPublicKey;  // 65 bytes, uncompressed
    std::optional<QByteArray> signingAddress;    // 20 bytes
    std::optional<QString> nvidiaPayload;
    std::optional<QString> teeProvider;
    std::optional<QString> teeHardware;
    bool gpuEvidenceOmitted = false;
    std::optional<QString> configurationText;  // the "app_compose" document
    std::optional<QByteArray> instanceID;      // 20 bytes

    // Decodes the parsed object. Throws DecodeError noQuote, malformedSigningKey or
    // malformedSigningAddress, in that order of checking; anything else missing or of another JSON
    // type becomes an absent field, a false flag or the empty model name.
    static VeniceAttestationDocument decode(const QJsonObject& object);

    friend bool operator==(const VeniceAttestationDocument&, const VeniceAttestationDocument&) = default;
};

// True when any byte of `text` is other than 0-9 and a-f; false for the empty text.
bool containsNonLowercaseHex(QStringView text);
