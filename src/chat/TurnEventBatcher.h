#pragma once

#include "agent/AgentLoop.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Carries a turn's events from its worker to the main thread in batches, in order: the worker
// never waits for an event to be applied, and at most one batch is on its way at a time. Posted
// calls run in the order they were posted, so every batch is applied before anything the worker
// posts after it (the turn's end). Shared by the worker and the batch on its way.
class TurnEventBatcher final : public std::enable_shared_from_this<TurnEventBatcher> {
public:
    // Applies one event; called on the main thread, in the order the events were pushed.
    using Apply = std::function<void(const AgentLoop::Event&)>;

    static std::shared_ptr<TurnEventBatcher> create(Apply apply);

    // Any thread: queues `event`, and posts a batch to the main thread unless one is on its way.
    void push(AgentLoop::Event event);

private:
    explicit TurnEventBatcher(Apply apply) : m_apply(std::move(apply)) {}
    // Main thread: applies what was queued until now.
    void applyPending();

    const Apply m_apply;
    std::mutex m_lock;
    std::vector<AgentLoop::Event> m_events;
    bool m_posted = false;
};
