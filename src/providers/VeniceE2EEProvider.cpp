#include "providers/VeniceE2EEProvider.h"

#include "privatecloud/VeniceE2EESession.h"
#include "privatecloud/VeniceEnclaveSource.h"

#include <stdexcept>

VeniceE2EEProvider::VeniceE2EEProvider(std::shared_ptr<VeniceEnclaveSource> attestation,
                                       std::shared_ptr<EgressSession> injectedSession, Transport transport,
                                       double proofRetryPause, Clock* clock, ProofLedger* ledger)
    : m_attestation(std::move(attestation)), m_injectedSession(std::move(injectedSession)),
      m_transport(std::move(transport)), m_proofRetryPause(proofRetryPause), m_clock(clock), m_ledger(ledger)
{
}
VeniceE2EEProvider::~VeniceE2EEProvider() = default;
AIEventStream VeniceE2EEProvider::send(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token)
{
    throw std::logic_error("not built yet");
}
AIEventStream VeniceE2EEProvider::attempt(const QList<AIMessage>&, const AIConfiguration&, const QList<AITool>&, std::stop_token)
{
    throw std::logic_error("not built yet");
}
VeniceAttestationVerifier::Verified VeniceE2EEProvider::obtainEnclave(const QString&, std::stop_token) { throw std::logic_error("not built yet"); }
HttpRequest VeniceE2EEProvider::makeRequest(const QString&, const QString&, const VeniceE2EESession&, const AIConfiguration&) { return {}; }
AsyncStream<QByteArray>::Consumer VeniceE2EEProvider::openLines(const HttpRequest&, const AIConfiguration&, std::stop_token)
{
    throw std::logic_error("not built yet");
}
ProviderError VeniceE2EEProvider::transportError(const std::exception_ptr&) { return ProviderError::networkUnavailable(); }
const QString& VeniceE2EEProvider::privateCloudFallbackNotice() { static const QString s; return s; }
QString VeniceE2EEProvider::busySentence() { return {}; }
QString VeniceE2EEProvider::sessionSentence() { return {}; }
void VeniceE2EEProvider::recordVerified(const VeniceAttestationVerifier::Verified&, const AIConfiguration&) {}
void VeniceE2EEProvider::recordRefusal(const QString&, const AIConfiguration&) {}
ProofLedger& VeniceE2EEProvider::ledger() const { throw std::logic_error("not built yet"); }
