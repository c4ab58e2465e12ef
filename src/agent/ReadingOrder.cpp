/*
 * Orders recognised boxes by grouping them into lines and then sorting by line, left edge and
 * original index. text() runs sorted() and joins the readings that exist. The work is done on
 * indices, and the observations are moved only once the order is final.
 */
#include "agent/ReadingOrder.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ReadingOrder {

namespace {
// A NaN would break the ordering that the sort comparisons rely on, so non-finite coordinates
// count as 0.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
}  // namespace

std::vector<TextObservation> sorted(std::vector<TextObservation> observations)
{
    const std::size_t count = observations.size();
    std::vector<double> middle(count);
    std::vector<double> left(count);
    for (std::size_t i = 0; i < count; ++i) {
        const QRectF& box = observations[i].boundingBox;
        // Larger values come first below, so y grows upwards here.
        middle[i] = finiteOrZero(box.y() + box.height() / 2.0);
        left[i] = finiteOrZero(box.x());
    }

    // Highest first; then lines, each started by its highest box.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return middle[a] > middle[b]; });
    std::vector<std::size_t> lineOf(count);
    std::size_t line = 0;
    double anchor = 0.0;
    for (std::size_t position = 0; position < count; ++position) {
        const std::size_t index = order[position];
        if (position == 0) {
            anchor = middle[index];
        } else if (anchor - middle[index] > lineTolerance) {
            ++line;
            anchor = middle[index];
        }
        lineOf[index] = line;
    }

    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (lineOf[a] != lineOf[b])
            return lineOf[a] < lineOf[b];
        if (left[a] != left[b])
            return left[a] < left[b];
        // The index settles ties, so the unstable std::sort still gives one fixed result.
        return a < b;
    });
    std::vector<TextObservation> result;
    result.reserve(count);
    // `order` holds each index once, so no observation is moved from twice.
    for (const std::size_t index : order)
        result.push_back(std::move(observations[index]));
    return result;
}

QString text(std::vector<TextObservation> observations)
{
    QStringList lines;
    for (TextObservation& observation : sorted(std::move(observations))) {
        if (observation.topCandidate)
            lines.append(std::move(*observation.topCandidate));
    }
    return lines.join(u'\n').trimmed();
}

}  // namespace ReadingOrder
