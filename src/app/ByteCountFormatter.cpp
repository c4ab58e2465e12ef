/*
 * Writes byte counts as short decimal-unit texts, alone or as a pair that must stay
 * distinguishable. Both public functions go through formatWith(); formatApart() repeats it with
 * more decimals until the texts differ, then falls back to exact counts.
 */
#include "app/ByteCountFormatter.h"

#include <QtCore/QLocale>

#include <array>
#include <cmath>

namespace ByteCountFormatter {

namespace {

// The count in its unit with the unit's decimals plus `extraDecimals`; trailing zeros dropped.
QString formatWith(std::int64_t bytes, int extraDecimals)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // Taking the absolute value as a double avoids the overflow that negating the smallest 64-bit
    // integer would cause.
    const double magnitude = std::fabs(double(bytes));
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        const auto whole = static_cast<std::int64_t>(magnitude);
        return sign + QString::number(whole) + (whole == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }

    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

    double value = magnitude / 1000.0;
    std::size_t index = 0;
    // The rounded value decides the unit: 999,999 bytes is 999.999 KB, which rounds to 1000
    // without decimals and so becomes 0.999999 MB, shown as "1 MB". The unrounded value is what
    // gets divided, so rounding is not applied twice.
    for (;;) {
        const int decimals = units[index].decimals + extraDecimals;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= 1000.0 && index + 1 < units.size()) {
            value /= 1000.0;
            ++index;
            continue;
        }
        QString number = QString::number(rounded, 'f', decimals);
        // Only zeros after a decimal point may go; without this test "100" would become "1".
        if (number.contains(u'.')) {
            while (number.endsWith(u'0'))
                number.chop(1);
            if (number.endsWith(u'.'))
                number.chop(1);
        }
        return sign + number + u' ' + QString::fromLatin1(units[index].name);
    }
}

}  // namespace

QString format(std::int64_t bytes) { return formatWith(bytes, 0); }

std::pair<QString, QString> formatApart(std::int64_t first, std::int64_t second)
{
    constexpr int mostExtraDecimals = 3;
    for (int extra = 0; extra <= mostExtraDecimals; ++extra) {
        std::pair<QString, QString> texts{formatWith(first, extra), formatWith(second, extra)};
        // Equal counts leave on the first pass, as more decimals could never part them. 21,000,000
        // and 20,971,520 both read "21 MB" at first, then "21 MB" and "20.97 MB".
        if (first == second || texts.first != texts.second)
            return texts;
    }
    // Counts this close are told apart only by their bytes.
    const QLocale english(QLocale::English);
    const auto exact = [&english](std::int64_t bytes) {
        return english.toString(qlonglong(bytes)) + (bytes == 1 || bytes == -1 ? QStringLiteral(" byte")
                                                                               : QStringLiteral(" bytes"));
    };
    return {exact(first), exact(second)};
}

}  // namespace ByteCountFormatter
