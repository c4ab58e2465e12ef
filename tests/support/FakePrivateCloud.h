#pragma once

#include "support/LoopbackHttpServer.h"

#include "privatecloud/VeniceAttestationVerifier.h"
#include "privatecloud/VeniceMeasurementAllowlist.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace TestSupport {

// A private cloud on 127.0.0.1 for tests: its relay answers "GET /v1/attestation" with a document
// made from test roots and keys (a TDX quote whose report data binds the server's signing address
// and the asked nonce, GPU evidence for that nonce, a configuration text), and
// "POST /v1/chat/completions" by opening the two sealed messages with the model key and streaming a
// scripted answer as server-sent events whose content is sealed to the client's key. Nothing here
// comes from a real service, processor or maker.
//
// The pins() and allowlist() it gives are the ones its proofs verify against. Faults are switched on
// per test; handlers run on the server's threads, so every setting is guarded.
class FakePrivateCloud {
public:
    enum class Fault {
        none,
        wrongMeasurement,   // the quote's MRTD is not on the allow-list
        wrongKeyBinding,    // the report data binds another signing address
        expiredChain,       // the PCK chain expired before the verification time
        tamperedReplyChunk, // one byte of a sealed reply chunk is changed
        unsealedReply,      // the answer comes as plain text
    };

    // What the relay received in a chat request, opened.
    struct ChatRequest {
        QString model;
        QString systemText;
        QString userText;
        QString clientPublicKeyHex;
        QString modelPublicKeyHex;
        QString signingAlgorithm;
        QString authorization;
    };

    // An attestation request as it was asked, and the quote served for it (empty when the request
    // was answered with a scripted status).
    struct AttestationRequest {
        QString model;
        QByteArray nonce;
        QByteArray quote;
    };

    FakePrivateCloud();
    ~FakePrivateCloud();

    void start();
    // "http://127.0.0.1:<port>/v1"
    QString baseURL() const;

    // The roots the proofs are signed under, and the allow-list naming this server for `model`.
    VeniceAttestationVerifier::Pins pins() const;
    VeniceMeasurementAllowlist allowlist() const;
    QString model() const;
    // A time at which every certificate of the proofs is valid.
    QDateTime verificationTime() const;

    void setFault(Fault fault);
    // The answer's text pieces, each sealed into one chunk (default: "Hello from the enclave.").
    void setAnswer(QStringList pieces);
    // Answer the next chat requests with these statuses first (then normally).
    void setChatStatuses(std::vector<int> statuses);
    // Answer the next attestation requests with these statuses first (then normally).
    void setAttestationStatuses(std::vector<int> statuses);

    int attestationRequestCount() const;
    std::vector<AttestationRequest> attestationRequests() const;
    int chatRequestCount() const;
    std::vector<ChatRequest> chatRequests() const;
    QByteArray modelPublicKey() const;
    // The number of GPUs whose evidence every document carries.
    int gpuCount() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    LoopbackHttpServer m_server;
};

}  // namespace TestSupport
