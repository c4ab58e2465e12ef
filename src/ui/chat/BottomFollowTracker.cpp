/*
 * Turns two successive scroll probes into a change of stickToBottom. From 24 to 60 points from the
 * end the flag keeps its value, so it does not flicker.
 */
#include "ui/chat/BottomFollowTracker.h"

void BottomFollowTracker::apply(FollowState& follow, const Probe& previous, const Probe& current, Cause cause)
{
    if (previous == current)
        return;
    const bool movedUp = current.offsetY < previous.offsetY - upwardMoveThreshold;
    if (movedUp && current.distanceFromBottom > letGoDistance) {
        if (cause == Cause::userScroll)
            follow.stickToBottom = false;
        return;
    }
    if (current.distanceFromBottom < takeHoldDistance)
        follow.stickToBottom = true;
}
