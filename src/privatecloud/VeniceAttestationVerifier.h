#pragma once

#include "privatecloud/NvidiaGPUEvidence.h"
#include "privatecloud/TDXQuote.h"
#include "privatecloud/TDXQuoteVerifier.h"
#include "privatecloud/VeniceAttestationDocument.h"
#include "privatecloud/VeniceMeasurementAllowlist.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <variant>

// Decides whether one attestation document, fetched with a nonce this computer chose, proves that a
// genuine, accepted private-cloud server holds the key replies will be sealed to. The checks run in
// a fixed order and the first failing one decides: the model, the quote and key present, the live
// nonce, the stated address against the key, the quote's report data binding address and nonce,
// the hardware signature, the allow-list in force, then the GPU evidence when the stack needs it.
// The cheap comparisons run before any signature or certificate check. Pure; any thread.
namespace VeniceAttestationVerifier {

// The record of a verified server, compared field by field.
struct Verified {
    QString model;
    QByteArray modelPublicKey;  // 65 bytes, the key turns are sealed to
    QByteArray signingAddress;  // 20 bytes, derived from that key
    QByteArray nonce;
    VeniceMeasurementAllowlist::Stack stack;
    QString configurationLabel;
    QString hostLabel;
    QByteArray mrtd;
    QByteArray rtmr3;
    std::optional<QByteArray> composeHash;
    QByteArray quote;
    qint64 verifiedGPUCount = 0;
    std::optional<QString> teeProvider;
    bool serverClaimedVerified = false;
    QDateTime verifiedAt;
    VeniceMeasurementAllowlist::Source acceptedList;

    // One line for the log: "M on S, C, host H, 8 GPUs" (or "no GPU evidence").
    QString description() const;

    friend bool operator==(const Verified&, const Verified&) = default;
};

class Failure final : public std::exception {
public:
    enum class Kind {
        quote,                         // inner(): TDXQuoteVerifier::Failure
        quoteMalformed,                // inner(): TDXQuote::ParseError
        measurementsNotAllowed,        // model()
        configuration,                 // refusal()
        wrongModel,                    // asked(), answered()
        gpuEvidence,                   // inner(): NvidiaGPUEvidence::Failure
        noQuote,
        noSigningKey,
        nonceMismatch,
        reportDataDoesNotBindNonce,
        reportDataDoesNotBindKey,
        statedAddressDoesNotMatchKey,
        gpuEvidenceMissing,
    };
    using Inner = std::variant<std::monostate, TDXQuoteVerifier::Failure, TDXQuote::ParseError,
                               NvidiaGPUEvidence::Failure, VeniceMeasurementAllowlist::Refusal>;

    static Failure quote(TDXQuoteVerifier::Failure inner);
    static Failure quoteMalformed(TDXQuote::ParseError inner);
    static Failure measurementsNotAllowed(QString model);
    static Failure configuration(VeniceMeasurementAllowlist::Refusal refusal);
    static Failure wrongModel(QString asked, QString answered);
    static Failure gpuEvidence(NvidiaGPUEvidence::Failure inner);
    explicit Failure(Kind kind);  // the cases without a payload

    Kind kind() const { return m_kind; }
    const Inner& inner() const { return m_inner; }
    // measurementsNotAllowed: the model; wrongModel: the model asked for.
    const QString& model() const { return m_asked; }
    const QString& asked() const { return m_asked; }
    const QString& answered() const { return m_answered; }
    // configuration: the refusal; nothing for the other cases.
    std::optional<VeniceMeasurementAllowlist::Refusal> refusal() const;

    // The sentence the user is shown when the reply comes from the local model instead.
    QString fallbackNotice() const;
    // The case and its payload as text, for the log.
    QString describe() const;
    const char* what() const noexcept override;

    friend bool operator==(const Failure& a, const Failure& b);

private:
    Failure(Kind kind, Inner inner, QString asked, QString answered);
    Kind m_kind;
    Inner m_inner;
    QString m_asked;
    QString m_answered;
    mutable QByteArray m_what;
};

// The roots and signers the hardware checks are pinned to: the build's, or a test's own.
struct Pins {
    TDXQuoteVerifier::Expectations quote = TDXQuoteVerifier::Expectations::builtIn();
    QString nvidiaRootSha256 = NvidiaGPUEvidence::builtInRoot();
};

// Returns the record of a verified server or throws the first Failure met. Errors of the called
// checks other than their own failure types pass on unchanged.
Verified verify(const VeniceAttestationDocument& document, const QString& model, const QByteArray& nonce,
                const VeniceMeasurementAllowlist& allowlist, const QDateTime& at, const Pins& pins = {});

}  // namespace VeniceAttestationVerifier
