#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// The workers of the chat's turns that have not returned yet. A turn's worker holds a pass while it
// runs; before the router, the tool registry and the stores that the workers use may go away, the
// chat session waits, with a bound, until every pass was dropped. Thread-safe.
class TurnWorkers final {
public:
    // Held by one running worker; dropping it (on any thread) counts that worker as returned.
    using Pass = std::shared_ptr<void>;

    Pass enter();
    // Workers whose pass is still held.
    int running() const;
    // Waits up to `limit` until no pass is held; whether none is.
    bool waitUntilReturned(std::chrono::milliseconds limit) const;

private:
    struct State {
        mutable std::mutex mutex;
        mutable std::condition_variable returned;
        int running = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
