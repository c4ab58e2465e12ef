#include "privatecloud/VeniceAttestationVerifier.h"

#include <stdexcept>

namespace VeniceAttestationVerifier {
QString Verified::description() const { return {}; }
Failure::Failure(Kind kind) : m_kind(kind) {}
Failure::Failure(Kind kind, Inner inner, QString asked, QString answered)
    : m_kind(kind), m_inner(std::move(inner)), m_asked(std::move(asked)), m_answered(std::move(answered)) {}
Failure Failure::quote(TDXQuoteVerifier::Failure inner) { return Failure(Kind::quote, std::move(inner), {}, {}); }
Failure Failure::quoteMalformed(TDXQuote::ParseError inner) { return Failure(Kind::quoteMalformed, std::move(inner), {}, {}); }
Failure Failure::measurementsNotAllowed(QString model) { return Failure(Kind::measurementsNotAllowed, {}, std::move(model), {}); }
Failure Failure::configuration(VeniceMeasurementAllowlist::Refusal refusal) { return Failure(Kind::configuration, refusal, {}, {}); }
Failure Failure::wrongModel(QString asked, QString answered) { return Failure(Kind::wrongModel, {}, std::move(asked), std::move(answered)); }
Failure Failure::gpuEvidence(NvidiaGPUEvidence::Failure inner) { return Failure(Kind::gpuEvidence, std::move(inner), {}, {}); }
std::optional<VeniceMeasurementAllowlist::Refusal> Failure::refusal() const { return std::nullopt; }
QString Failure::fallbackNotice() const { return {}; }
QString Failure::describe() const { return {}; }
const char* Failure::what() const noexcept { return "attestation refused"; }
bool operator==(const Failure& a, const Failure& b) { return a.m_kind == b.m_kind; }
Verified verify(const VeniceAttestationDocument&, const QString&, const QByteArray&, const VeniceMeasurementAllowlist&,
                const QDateTime&, const Pins&)
{
    throw std::logic_error("not built yet");
}
}  // namespace VeniceAttestationVerifier
