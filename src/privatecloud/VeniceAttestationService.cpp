#include "privatecloud/VeniceAttestationService.h"

#include <stdexcept>

struct VeniceAttestationService::Shared {};
const char* VeniceAttestationService::Failure::what() const noexcept { return "attestation service failure"; }
VeniceAttestationService::VeniceAttestationService(QString baseURLString, VeniceMeasurementAllowlist fixedAllowlist,
                                                   VeniceMeasurementLists* lists, std::shared_ptr<EgressSession> session,
                                                   Clock* clock)
    : m_baseURLString(std::move(baseURLString)), m_fixedAllowlist(std::move(fixedAllowlist)), m_lists(lists),
      m_session(std::move(session)), m_clock(clock), m_shared(std::make_shared<Shared>())
{
}
VeniceAttestationService::~VeniceAttestationService() = default;
VeniceAttestationVerifier::Verified VeniceAttestationService::verify(const QString&, std::stop_token) { throw std::logic_error("not built yet"); }
void VeniceAttestationService::forget(const QString&) {}
QString VeniceAttestationService::acceptedServersList() { return {}; }
VeniceMeasurementAllowlist VeniceAttestationService::currentAllowlist(const QDateTime&, std::stop_token) { return m_fixedAllowlist; }
QUrl VeniceAttestationService::attestationURL(const QString&, const QString&, const QByteArray&) { throw Failure::badEndpoint(); }
double VeniceAttestationService::listWait() const { return 2.0; }
void VeniceAttestationService::setListWait(double) {}
void VeniceAttestationService::setFetch(Fetch) {}
void VeniceAttestationService::setMakeNonce(MakeNonce) {}
void VeniceAttestationService::setPins(VeniceAttestationVerifier::Pins) {}
QMap<QString, VeniceAttestationVerifier::Verified> VeniceAttestationService::cache() const { return {}; }
void VeniceAttestationService::setCache(QMap<QString, VeniceAttestationVerifier::Verified>) {}
QByteArray VeniceAttestationService::fetchDocument(const QUrl&, std::stop_token) { return {}; }
