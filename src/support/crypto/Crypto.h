#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

// Hashes, message authentication, key derivation and random bytes over OpenSSL. Functions throw
// CryptoError only when the library itself fails.
namespace Crypto {

QByteArray randomBytes(qsizetype count);

QByteArray sha256(QByteArrayView data);
QByteArray sha384(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
// RFC 5869 HKDF with SHA-256; `length` at most 255 * 32 bytes.
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length);

// Compares two byte strings in time that does not depend on where they differ.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

}  // namespace Crypto
