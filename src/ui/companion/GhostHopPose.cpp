#include "ui/companion/GhostHopPose.h"

#include <cmath>
#include <numbers>

namespace {

// A cubic (Hermite) segment from `from` to `to` over `length` seconds with start and end velocities
// in units per second.
double cubic(double from, double to, double startVelocity, double endVelocity, double length, double t)
{
    const double s = t / length;
    const double s2 = s * s;
    const double s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * from + (s3 - 2 * s2 + s) * startVelocity * length + (-2 * s3 + 3 * s2) * to
           + (s3 - s2) * endVelocity * length;
}

// A damped spring released at rest from `from` toward `to` (`response` the undamped period).
double spring(double from, double to, double response, double damping, double t)
{
    const double omega = 2 * std::numbers::pi / response;
    const double decay = damping * omega;
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return to + (from - to) * std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

}  // namespace

GhostHopPose GhostHopPose::at(double seconds)
{
    constexpr double rise = 0.5;
    constexpr double hang = 0.15;
    constexpr double top = -0.24;
    constexpr double stretched = 0.95;
    if (seconds <= 0 || seconds >= duration)
        return {};
    if (seconds < rise)
        return {cubic(0, top, -1.2, 0, rise, seconds), cubic(1, stretched, 0, 0, rise, seconds)};
    if (seconds < rise + hang)
        return {top, stretched};
    const double t = seconds - rise - hang;
    return {spring(top, 0, 1.1, 0.42, t), spring(stretched, 1, 1.1, 0.5, t)};
}
