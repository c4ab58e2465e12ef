#include "TestSealing.h"

namespace TestSealing {
KeyPair generate() { return {}; }
KeyPair fromPrivateKey(const QByteArray&) { return {}; }
std::optional<QByteArray> sharedX(const QByteArray&, const QByteArray&) { return std::nullopt; }
QByteArray messageKey(const QByteArray&) { return {}; }
QByteArray keccak256(const QByteArray&) { return {}; }
QString seal(const QString&, const QByteArray&, const std::optional<KeyPair>&, const std::optional<QByteArray>&) { return {}; }
std::optional<QString> open(const QString&, const QByteArray&) { return std::nullopt; }
}  // namespace TestSealing
