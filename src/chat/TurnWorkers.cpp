#include "chat/TurnWorkers.h"

TurnWorkers::Pass TurnWorkers::enter()
{
    {
        const std::lock_guard lock(m_state->mutex);
        ++m_state->running;
    }
    // The pass keeps the state alive: a worker may return after the session is gone.
    return Pass(nullptr, [state = m_state](void*) {
        {
            const std::lock_guard lock(state->mutex);
            --state->running;
        }
        state->returned.notify_all();
    });
}

int TurnWorkers::running() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

bool TurnWorkers::waitUntilReturned(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->returned.wait_for(lock, limit, [this] { return m_state->running == 0; });
}
