#include "support/FakePrivateCloud.h"

namespace TestSupport {
struct FakePrivateCloud::State {};
FakePrivateCloud::FakePrivateCloud() : m_state(std::make_unique<State>()) {}
FakePrivateCloud::~FakePrivateCloud() = default;
void FakePrivateCloud::start() { m_server.start(); }
QString FakePrivateCloud::baseURL() const { return m_server.baseUrl().toString() + QStringLiteral("/v1"); }
VeniceAttestationVerifier::Pins FakePrivateCloud::pins() const { return {}; }
VeniceMeasurementAllowlist FakePrivateCloud::allowlist() const { return {}; }
QString FakePrivateCloud::model() const { return {}; }
QDateTime FakePrivateCloud::verificationTime() const { return {}; }
void FakePrivateCloud::setFault(Fault) {}
void FakePrivateCloud::setAnswer(QStringList) {}
void FakePrivateCloud::setChatStatuses(std::vector<int>) {}
void FakePrivateCloud::setAttestationStatuses(std::vector<int>) {}
int FakePrivateCloud::attestationRequestCount() const { return 0; }
int FakePrivateCloud::chatRequestCount() const { return 0; }
std::vector<FakePrivateCloud::ChatRequest> FakePrivateCloud::chatRequests() const { return {}; }
QByteArray FakePrivateCloud::modelPublicKey() const { return {}; }
}  // namespace TestSupport
