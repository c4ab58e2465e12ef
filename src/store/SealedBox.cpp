/*
 * Checks the length once, so SealedBox's accessors can slice without checking.
 */
#include "store/SealedBox.h"

#include "support/crypto/CryptoError.h"

SealedBox sealedBoxFromCombined(QByteArray combined)
{
    // Exactly 28 bytes (12 + 16) passes, with empty ciphertext.
    if (combined.size() < SealedBox::minimumSize)
        throw CryptoError("incorrect parameter size");
    return SealedBox(std::move(combined));
}
