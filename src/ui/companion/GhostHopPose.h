#pragma once

// The pose of the greeting's hop: `y` is the vertical offset as a fraction of the ghost's height
// (negative is up), `squash` the horizontal scale (the vertical scale is 2 − squash).
struct GhostHopPose {
    double y = 0;
    double squash = 1;

    // How long a hop lasts: a rise of 0.5 s, a hang of 0.15 s and a springy landing of 1.6 s.
    static constexpr double duration = 0.5 + 0.15 + 1.6;
    // The pose `seconds` after a hop started; the resting pose before and after it.
    static GhostHopPose at(double seconds);
};
