#pragma once

#include "providers/AIProvider.h"

#include "app/ProviderError.h"
#include "network/HttpRequest.h"
#include "privatecloud/VeniceAttestationVerifier.h"
#include "support/AsyncStream.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

class Clock;
class EgressSession;
class ProofLedger;
class VeniceE2EESession;
class VeniceEnclaveSource;

// Answers a chat turn through the private cloud. For each try it gets a verified server for the
// model from its attestation source (asking once more after a pause when the attestation endpoint is
// rate limited), records in the proof ledger where the turn went and with which proof or why it was
// refused, opens a sealed-turn session bound to the attested model key, flattens the conversation
// and the offered tools into a system text and a user text, seals each, posts them with the
// end-to-end-encryption headers and reads the sealed reply. A refusal that means the private cloud
// could not be used carries a sentence ending ", so this reply is from the model on your Mac.", and
// the router answers the turn with the local model. A sealed request the relay refuses is tried once
// more with a fresh proof. send() blocks the turn's worker thread until the reply's head arrived.
class VeniceE2EEProvider final : public AIProvider {
public:
    // Replaces the whole HTTP exchange (sending, status check, line splitting): the lines of the
    // reply body, or a thrown error.
    using Transport = std::function<AsyncStream<QByteArray>::Consumer(const HttpRequest& request, std::stop_token stop)>;

    // The most bytes of a refused request's body that are read before its status is mapped.
    static constexpr qint64 errorBodyLimit = 8192;

    // `injectedSession` null: the per-feature session of the model feature and the turn's carried
    // data. `clock` null: the system clock (it times the pause). `ledger` null: the process-wide one.
    explicit VeniceE2EEProvider(std::shared_ptr<VeniceEnclaveSource> attestation,
                                std::shared_ptr<EgressSession> injectedSession = nullptr, Transport transport = nullptr,
                                double proofRetryPause = 2.0, Clock* clock = nullptr, ProofLedger* ledger = nullptr);
    ~VeniceE2EEProvider() override;

    AIEventStream send(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                       const QList<AITool>& tools, std::stop_token stop = {}) override;

    // The parts of one try, public for tests.
    AIEventStream attempt(const QList<AIMessage>& messages, const AIConfiguration& configuration,
                          const QList<AITool>& tools, std::stop_token stop);
    VeniceAttestationVerifier::Verified obtainEnclave(const QString& model, std::stop_token stop);
    // Throws the base URL's ProviderError or VeniceE2EESession::Failure sealFailed.
    static HttpRequest makeRequest(const QString& systemText, const QString& userText, const VeniceE2EESession& session,
                                   const AIConfiguration& configuration);
    AsyncStream<QByteArray>::Consumer openLines(const HttpRequest& request, const AIConfiguration& configuration,
                                                std::stop_token stop);
    // The first errorBodyLimit bytes of a refused request's body (its lines joined by line feeds);
    // the rest is left unread. A failed read throws the failure.
    static QByteArray readErrorBody(AsyncStream<QByteArray>::Consumer& lines);
    // A failure of the network layer as a ProviderError: cancelled, unchanged, networkTimeout or
    // networkUnavailable.
    static ProviderError transportError(const std::exception_ptr& error);

    // The fixed sentences of a turn the private cloud could not take.
    static const QString& privateCloudFallbackNotice();
    static QString busySentence();
    static QString sessionSentence();

    double proofRetryPause() const { return m_proofRetryPause; }

private:
    void recordVerified(const VeniceAttestationVerifier::Verified& enclave, const AIConfiguration& configuration);
    void recordRefusal(const QString& note, const AIConfiguration& configuration);
    ProofLedger& ledger() const;

    std::shared_ptr<VeniceEnclaveSource> m_attestation;
    std::shared_ptr<EgressSession> m_injectedSession;
    Transport m_transport;
    double m_proofRetryPause;
    Clock* m_clock;
    ProofLedger* m_ledger;
};
