#pragma once

#include "ui/chat/FollowState.h"

#include <QtCore/QtGlobal>

// Decides from the scroll geometry whether the transcript is stuck to its end: scrolling up by more
// than 2 points to a place more than 60 points from the end lets go; coming within 24 points of the
// end takes hold again. Letting go happens only through the user's own scrolling; a change of the
// geometry made by the transcript itself (a re-layout, a correction of estimated heights, a follow
// scroll) may only take hold again.
class BottomFollowTracker {
public:
    // The vertical scroll geometry.
    struct Probe {
        qreal offsetY = 0;             // the content's offset at the top of the viewport
        qreal distanceFromBottom = 0;  // content height - visible height - offsetY; negative while
                                       // the content is shorter than the view
        friend bool operator==(const Probe&, const Probe&) = default;
    };

    enum class Cause { userScroll, layout };

    static constexpr qreal upwardMoveThreshold = 2;
    static constexpr qreal letGoDistance = 60;
    static constexpr qreal takeHoldDistance = 24;

    // Applies the change from `previous` to `current` to `follow`; nothing when they are equal.
    static void apply(FollowState& follow, const Probe& previous, const Probe& current, Cause cause);
};
