/*
 * Hands out one shared session per key, with lookup, eviction and creation all done under a single
 * mutex.
 */
#include "network/EgressSessionCache.h"

EgressSessionCache::EgressSessionCache(std::size_t capacity, Factory factory)
    : m_capacity(capacity), m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = [](const AppNetwork::Key& key) { return AppNetwork::makeSession(key.feature, key.carrying); };
    }
}

std::shared_ptr<EgressSession> EgressSessionCache::session(const AppNetwork::Key& key)
{
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_sessions.find(key); found != m_sessions.end())
        return found->second;
    if (m_sessions.size() >= m_capacity) {
        // Callers may still hold these sessions, so each is invalidated before the cache drops its
        // pointer.
        for (const auto& [cachedKey, cached] : m_sessions)
            cached->finishTasksAndInvalidate();
        m_sessions.clear();
    }
    // The factory runs with the mutex held, so it must not call back into this cache.
    auto created = m_factory(key);
    m_sessions.emplace(key, created);
    return created;
}

std::size_t EgressSessionCache::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}
