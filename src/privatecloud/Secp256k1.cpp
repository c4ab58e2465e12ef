#include "privatecloud/Secp256k1.h"

#include <stdexcept>

namespace Secp256k1 {
const char* Failure::what() const noexcept { return "secp256k1 failure"; }
KeyPair KeyPair::generate() { throw std::logic_error("not built yet"); }
KeyPair::KeyPair(QByteArray privateKey, QByteArray publicKey)
    : m_privateKey(std::move(privateKey)), m_publicKey(std::move(publicKey)) {}
KeyPair::KeyPair(KeyPair&& other) noexcept = default;
KeyPair& KeyPair::operator=(KeyPair&& other) noexcept = default;
KeyPair::~KeyPair() = default;
bool validatePublicKey(QByteArrayView) { return false; }
QByteArray sharedSecret(QByteArrayView, QByteArrayView) { throw std::logic_error("not built yet"); }
QByteArray publicKey(const secp256k1_pubkey&) { return {}; }
}  // namespace Secp256k1

std::optional<QByteArray> signingAddress(QByteArrayView) { return std::nullopt; }
