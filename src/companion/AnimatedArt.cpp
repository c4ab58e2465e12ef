/*
 * Sums from 0.0, so an animation without frames lasts 0 seconds.
 */
#include "companion/AnimatedArt.h"

#include <numeric>

double AnimatedArt::totalDuration() const { return std::accumulate(delays.begin(), delays.end(), 0.0); }
