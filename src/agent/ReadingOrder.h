#pragma once

#include "platform/ocr/TextRecognizer.h"

#include <QtCore/QString>

#include <vector>

// Puts recognised text into reading order: top to bottom, and left to right within a line. Boxes
// whose vertical centres lie within the tolerance of a line's first (highest) box belong to that
// line, so the order is a proper sort even where centres drift a little from box to box. Boxes of one
// line with equal left edges keep the order the recogniser gave them.
namespace ReadingOrder {

// A fraction of the image height, so it is the same on any display size.
inline constexpr double lineTolerance = 0.012;

std::vector<TextObservation> sorted(std::vector<TextObservation> observations);

// The best readings in reading order, one line feed between neighbours, the whole trimmed of white
// space and line breaks at both ends. Observations without a reading are skipped.
QString text(std::vector<TextObservation> observations);

}  // namespace ReadingOrder
