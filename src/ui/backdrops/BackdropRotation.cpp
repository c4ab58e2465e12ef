/*
 * Computes the rotation from the given moment alone, with no stored state: index and next change
 * both follow from the slot number.
 */
#include "ui/backdrops/BackdropRotation.h"

#include <algorithm>

namespace BackdropRotation {

namespace {

// Floor division, so moments before 1970 fall into the period that holds them.
qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    // C++ division truncates toward zero: -1 / 1800 gives 0, corrected here to -1.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

}  // namespace

qint64 slot(const QDateTime& at) { return floorDivide(at.toSecsSinceEpoch(), periodSeconds); }

int index(const QDateTime& at, int poolSize)
{
    const qint64 size = std::max(poolSize, 1);
    const qint64 remainder = slot(at) % size;
    // Slot -1 with ten pictures leaves -1, which becomes 9.
    return int(remainder < 0 ? remainder + size : remainder);
}

QDateTime nextChange(const QDateTime& at)
{
    // Exactly on a boundary this gives the following one: 1800 s leads to 3600 s.
    return QDateTime::fromSecsSinceEpoch((slot(at) + 1) * periodSeconds, Qt::UTC);
}

}  // namespace BackdropRotation
