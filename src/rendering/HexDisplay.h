#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QStringList>

// Bytes as lowercase hexadecimal text, in full and shortened.
namespace HexDisplay {

// Two lowercase hex digits per byte, in order; joined without separators they are the hex text.
QStringList hexString(QByteArrayView bytes);
// The hex text when it has at most 20 digits; otherwise its first 10, "…" and its last 6.
QString shortHex(QByteArrayView bytes);

}  // namespace HexDisplay
