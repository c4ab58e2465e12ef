#pragma once

#include <QtCore/QDateTime>

// When the backdrop rotation changes picture: on every whole and half hour counted from
// 1 January 1970 00:00 UTC, so every window and every run shows the same picture at the same time.
namespace BackdropRotation {

inline constexpr qint64 periodSeconds = 1800;

// The number of whole periods since 1970 at `at` (negative before 1970).
qint64 slot(const QDateTime& at);
// The picture of the pool shown at `at`: the slot modulo the pool's size (a size below 1 counts
// as 1).
int index(const QDateTime& at, int poolSize);
// The first moment after `at` when the slot changes.
QDateTime nextChange(const QDateTime& at);

}  // namespace BackdropRotation
