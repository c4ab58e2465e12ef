#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <optional>

// ECDSA checks over OpenSSL EVP with an explicit curve and hash, for keys and signatures in the
// raw form hardware evidence carries: a key as X then Y, a signature as r then s.
namespace EcdsaSignature {

enum class Curve {
    p256,  // prime256v1, SHA-256; 32-byte coordinates and scalars
    p384,  // secp384r1, SHA-384; 48-byte coordinates and scalars
};

// The DER ECDSA-Sig-Value of a raw r||s signature (two equal halves, each a big-endian unsigned
// integer): leading zeros dropped, a zero byte added before a set high bit. Nothing when the
// length is odd or zero.
std::optional<QByteArray> rawToDer(QByteArrayView rawSignature);

// True when `rawSignature` (r||s) verifies over `message` with the curve's hash and the public key
// `publicKeyXY`. A key or signature of the wrong length, a point off the curve or a malformed
// signature gives false.
bool verify(Curve curve, QByteArrayView publicKeyXY, QByteArrayView message, QByteArrayView rawSignature);

}  // namespace EcdsaSignature
