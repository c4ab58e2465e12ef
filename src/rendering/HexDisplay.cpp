/*
 * Turns bytes into hexadecimal digit pairs and can shorten the joined text for display.
 */
#include "rendering/HexDisplay.h"

namespace HexDisplay {

QStringList hexString(QByteArrayView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QStringList pieces;
    pieces.reserve(bytes.size());
    for (const char byte : bytes) {
        // Plain char may be signed, and a negative value would give a negative index into the
        // digits.
        const auto value = static_cast<unsigned char>(byte);
        const QChar pair[2] = {QLatin1Char(digits[value >> 4]), QLatin1Char(digits[value & 0x0F])};
        pieces.append(QString(pair, 2));
    }
    return pieces;
}

QString shortHex(QByteArrayView bytes)
{
    const QString hex = hexString(bytes).join(QString());
    if (hex.size() <= 20)
        return hex;
    // 32 bytes give 64 digits, shown as 17 characters.
    return hex.first(10) + QChar(0x2026) + hex.last(6);
}

}  // namespace HexDisplay
