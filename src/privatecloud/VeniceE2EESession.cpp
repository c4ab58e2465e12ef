#include "privatecloud/VeniceE2EESession.h"

#include <stdexcept>

const char* VeniceE2EESession::Failure::what() const noexcept { return "sealed-turn session failure"; }
VeniceE2EESession::VeniceE2EESession(VeniceAttestationVerifier::Verified enclave)
    : m_enclave(std::move(enclave)), m_sessionKey(Secp256k1::KeyPair::generate())
{
}
const QByteArray& VeniceE2EESession::hkdfInfo()
{
    static const QByteArray info = QByteArrayLiteral("ecdsa_encryption");
    return info;
}
QString VeniceE2EESession::seal(const QString&) const { throw std::logic_error("not built yet"); }
QString VeniceE2EESession::open(QStringView) const { throw std::logic_error("not built yet"); }
