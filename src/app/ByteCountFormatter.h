#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <utility>

// Formats a byte count for people, in decimal units (1 KB = 1000 bytes), as file sizes are shown:
//   0 -> "Zero KB", 1 -> "1 byte", 999 -> "999 bytes", 1500 -> "2 KB", 2000000 -> "2 MB",
//   1500000 -> "1.5 MB", 1234567890 -> "1.23 GB".
// Kilobytes show no decimals, megabytes one, larger units two; trailing zeros are dropped. A value
// that rounds up to 1000 of a unit moves to the next unit ("1 MB", not "1000 KB").
namespace ByteCountFormatter {
QString format(std::int64_t bytes);

// Two byte counts shown side by side ("21 MB; the limit is 20.97 MB"), each as format() gives it,
// except that two counts that differ never read alike: where they would, both get one more decimal
// at a time (up to three more; "20.97 MB"), and where they still would, they are written as exact
// byte counts ("20,971,521 bytes"). The larger count never reads smaller.
std::pair<QString, QString> formatApart(std::int64_t first, std::int64_t second);
}
