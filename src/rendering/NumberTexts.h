#pragma once

#include <QtCore/QString>

// Short texts for the numbers of the answer cards.
namespace NumberTexts {

// 2.5M, 61K, 1.2K, or the number itself with up to 2 fraction digits below 10 and none above
// (in the current locale, without grouping). The sign stays.
QString compactNumber(double value);
// A change in percent: "+21.0%", "-25.0%"; from 900 up a multiplier such as "10×".
QString percentChange(double change);
// The direction of a statistic's change: falling only when the trimmed delta begins with a
// hyphen-minus. (The market card's rule also accepts U+2212 and U+2013; this one does not.)
bool statDeltaIsFalling(const QString& delta);

}  // namespace NumberTexts
