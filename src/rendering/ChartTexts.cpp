#include "rendering/ChartTexts.h"

#include "rendering/NumberTexts.h"
#include "rendering/TextCharacters.h"

#include <QtCore/QLocale>

#include <cmath>
#include <limits>

using MarkdownRenderer::ChartPoint;
using MarkdownRenderer::ChartSpec;

namespace ChartTexts {

namespace {

double finiteOrLimit(double value)
{
    constexpr double largest = std::numeric_limits<double>::max();
    return std::isfinite(value) ? value : (value > 0 ? largest : -largest);
}

}  // namespace

std::pair<double, double> chartYDomain(ChartSpec::Kind kind, bool logScale, const QList<ChartPoint>& points)
{
    // Only finite values have a place on an axis; a chart of nothing but infinities gets the
    // empty chart's range.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const ChartPoint& point : points) {
        if (!std::isfinite(point.value))
            continue;
        lo = std::min(lo, point.value);
        hi = std::max(hi, point.value);
    }
    if (lo > hi)
        return {0.0, 1.0};

    std::pair<double, double> domain;
    if (ChartSpec::usesLogScale(kind, logScale, points) && lo > 0) {
        domain = {lo / 1.25, hi * 1.25};
    } else if (kind == ChartSpec::Kind::line) {
        // Also the range of a log scale asked for over values that are not all positive.
        const double span = hi - lo;
        const double pad = span > 0 ? 0.12 * span : std::max(1.0, 0.05 * std::abs(hi));
        domain = {lo - pad, hi + pad};
    } else {
        domain = {std::min(lo, 0.0), hi > 0 ? 1.08 * hi : (hi == 0 ? 1.0 : 0.0)};
    }
    domain = {finiteOrLimit(domain.first), finiteOrLimit(domain.second)};
    if (!(domain.first < domain.second))
        domain.second = std::nextafter(domain.first, std::numeric_limits<double>::infinity());
    return domain;
}

QStringList chartXAxisLabels(const QList<ChartPoint>& points)
{
    QStringList labels;
    const qsizetype n = points.size();
    if (n <= 5) {
        for (const ChartPoint& point : points)
            labels.append(point.label);
        return labels;
    }
    const qsizetype step = (n + 4) / 5;
    for (qsizetype i = 0; i < n; i += step)
        labels.append(points[i].label);
    if ((n - 1) % step != 0)
        labels.append(points.last().label);
    return labels;
}

QString chartValueText(double value, const QString& display)
{
    if (display.isEmpty())
        return NumberTexts::compactNumber(value);
    if (display.contains(u',') || std::abs(value) < 1000)
        return display;

    // The prefix runs to the first numeric character and keeps a written sign where it stands:
    // "-$1500" stays "-$" + "1,500", never "-1,500" with the symbol lost. So the middle is the
    // magnitude; a negative value always has its "-" before its first digit.
    using namespace TextCharacters;
    qsizetype firstNumeric = -1;
    qsizetype afterLast = -1;
    for (qsizetype i = 0, end = 0; i < display.size(); i = end) {
        end = nextCharacterEnd(display, i);
        const char32_t c = codePointAt(display, i);
        if (isNumeric(c)) {
            if (firstNumeric < 0)
                firstNumeric = i;
            afterLast = end;
        } else if (c == u'.') {
            afterLast = end;
        }
    }
    if (firstNumeric < 0)
        firstNumeric = display.size();
    const QString prefix = display.first(firstNumeric);
    const QString suffix = afterLast < 0 ? QString() : display.sliced(afterLast);

    QLocale locale;
    QString middle = locale.toString(std::abs(value), 'f', display.contains(u'.') ? 2 : 0);
    if (display.contains(u'.')) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        if (middle.contains(point)) {
            while (middle.endsWith(zero))
                middle.chop(zero.size());
            if (middle.endsWith(point))
                middle.chop(point.size());
        }
    }
    if (middle.isEmpty())
        middle = display;
    return prefix + middle + suffix;
}

}  // namespace ChartTexts
