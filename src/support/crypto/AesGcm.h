#pragma once

#include "support/crypto/SymmetricKey.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <optional>

// AES-256-GCM in the combined form: a 12-byte nonce, the ciphertext, and the 16-byte tag.
namespace AesGcm {

inline constexpr qsizetype nonceSize = 12;
inline constexpr qsizetype tagSize = 16;
inline constexpr qsizetype overhead = nonceSize + tagSize;

// Seals with a fresh random nonce.
QByteArray seal(const SymmetricKey& key, QByteArrayView plaintext, QByteArrayView associatedData = {});
// Seals with the given 12-byte nonce; a nonce must never be used twice with one key.
QByteArray seal(const SymmetricKey& key, QByteArrayView nonce, QByteArrayView plaintext,
                QByteArrayView associatedData);
// Opens a combined box; nothing when it is too short or fails authentication.
std::optional<QByteArray> open(const SymmetricKey& key, QByteArrayView box, QByteArrayView associatedData = {});

}  // namespace AesGcm
