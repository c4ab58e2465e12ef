/*
 * Collects events under a lock and applies them on the main thread outside it, so a slow apply
 * does not hold up push.
 */
#include "chat/TurnEventBatcher.h"

#include "support/MainThread.h"

std::shared_ptr<TurnEventBatcher> TurnEventBatcher::create(Apply apply)
{
    return std::shared_ptr<TurnEventBatcher>(new TurnEventBatcher(std::move(apply)));
}

void TurnEventBatcher::push(AgentLoop::Event event)
{
    bool post = false;
    {
        const std::lock_guard lock(m_lock);
        m_events.push_back(std::move(event));
        post = !std::exchange(m_posted, true);
    }
    if (post)
        MainThread::post([self = shared_from_this()] { self->applyPending(); });
}

void TurnEventBatcher::applyPending()
{
    std::vector<AgentLoop::Event> events;
    {
        const std::lock_guard lock(m_lock);
        events.swap(m_events);
        // Cleared under the same lock as the swap: a later push posts again, leaving no event
        // behind.
        m_posted = false;
    }
    for (const AgentLoop::Event& event : events)
        m_apply(event);
}
