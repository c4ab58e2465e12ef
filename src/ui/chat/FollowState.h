#pragma once

// Whether the transcript follows the end of the conversation, and whether a follow scroll happened
// less than StreamFollowDriver::throttle ago. A plain value shared by the transcript, its stream
// follower and its position tracker on the main thread; changing it redraws nothing.
struct FollowState {
    bool stickToBottom = true;
    bool isThrottled = false;
};
