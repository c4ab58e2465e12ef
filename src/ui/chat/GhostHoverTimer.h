#pragma once

#include "support/Clock.h"

#include <memory>

// Holds the pending show-after-delay of the Ghost toggle's hover card: at most one at a time. The
// composer keeps one for its whole life, so successive hover changes see the same holder. Replacing
// or cancelling the task stops it; the holder's end stops it too, so a delay never fires into a
// composer that is gone. Main thread only.
class GhostHoverTimer final {
public:
    // The pending delay; nothing when none is pending.
    std::unique_ptr<Clock::Timer> task;

    // Stops the pending delay, if any, and forgets it.
    void cancel() { task.reset(); }
    bool isPending() const { return task != nullptr; }
};
