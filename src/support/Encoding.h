#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>

// Strict codecs: decoding refuses anything that is not the canonical encoding of some bytes, so
// two different texts never decode to the same value.
namespace Base64 {
enum class Alphabet { standard, url };

// Padded standard base64, or unpadded base64url.
QByteArray encode(QByteArrayView bytes, Alphabet alphabet = Alphabet::standard);
QString encodeToString(QByteArrayView bytes, Alphabet alphabet = Alphabet::standard);

// Standard: padding required, length a multiple of four. Url: no padding. Both: no white space,
// no characters outside the alphabet, and unused trailing bits must be zero.
std::optional<QByteArray> decode(QByteArrayView text, Alphabet alphabet = Alphabet::standard);
std::optional<QByteArray> decode(QStringView text, Alphabet alphabet = Alphabet::standard);
}  // namespace Base64

namespace Hex {
// Lower-case hexadecimal.
QByteArray encode(QByteArrayView bytes);
QString encodeToString(QByteArrayView bytes);
// An even number of hex digits in either case; no prefix, no separators.
std::optional<QByteArray> decode(QByteArrayView text);
std::optional<QByteArray> decode(QStringView text);
// The value of one hexadecimal digit in either case, or -1 for any other character.
int digitValue(char c);
}  // namespace Hex
