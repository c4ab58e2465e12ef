/*
 * Turns numbers and percent changes into short texts and reads the direction of a delta text.
 * Plain numbers and multipliers go through one helper that follows the current locale, while the
 * M, K and percent forms use asprintf and keep a "." in every locale.
 */
#include "rendering/NumberTexts.h"

#include <QtCore/QLocale>

#include <cmath>

namespace NumberTexts {

namespace {

// `value` in the current locale with at most `maxFractionDigits` fraction digits.
QString localeNumber(double value, int maxFractionDigits, bool grouping)
{
    QLocale locale;
    locale.setNumberOptions(grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    QString text = locale.toString(value, 'f', maxFractionDigits);
    const QString point = locale.decimalPoint();
    // Zeros are cut only behind a decimal point, so 100 stays whole, 2.50 becomes 2.5 and 3.00
    // loses its point too.
    if (maxFractionDigits > 0 && text.contains(point)) {
        const QString zero = locale.zeroDigit();
        while (text.endsWith(zero))
            text.chop(zero.size());
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

}  // namespace

QString compactNumber(double value)
{
    // Only the choice of form uses the magnitude; the signed value is printed, so -1200 gives
    // "-1.2K".
    const double magnitude = std::abs(value);
    if (magnitude >= 1'000'000)
        return QString::asprintf("%.1fM", value / 1'000'000);
    if (magnitude >= 10'000)
        return QString::asprintf("%.0fK", value / 1'000);
    if (magnitude >= 1'000)
        return QString::asprintf("%.1fK", value / 1'000);
    const QString text = localeNumber(value, magnitude < 10 ? 2 : 0, false);
    return text.isEmpty() ? QString::number(value) : text;
}

QString percentChange(double change)
{
    if (change >= 900) {
        // A rise of 900 percent is 900 / 100 + 1 = 10 times the old value.
        const double factor = change / 100 + 1;
        QString text = localeNumber(factor, factor < 20 ? 1 : 0, true);
        if (text.isEmpty())
            text = QString::number(std::trunc(factor), 'f', 0);
        return text + QChar(0x00D7);
    }
    return QString::asprintf("%+.1f%%", change);
}

bool statDeltaIsFalling(const QString& delta)
{
    for (QChar c : delta) {
        if (c == u' ' || c == u'\t')
            continue;
        return c == u'-';
    }
    return false;
}

}  // namespace NumberTexts
