#include "privatecloud/VeniceAttestationDocument.h"

#include <stdexcept>

const char* VeniceAttestationDocument::DecodeError::what() const noexcept { return "attestation document"; }
VeniceAttestationDocument VeniceAttestationDocument::decode(const QJsonObject&) { throw std::logic_error("not built yet"); }
bool containsNonLowercaseHex(QStringView) { return false; }
