#pragma once

#include "network/AppNetwork.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The session cache behind AppNetwork::session: one session per key, built under the lock so that
// two callers asking for the same key get the same session. When a new key arrives while the cache
// is full, every cached session finishes its running transfers and is invalidated, and the cache
// starts again empty; it never holds more sessions than its capacity.
class EgressSessionCache {
public:
    using Factory = std::function<std::shared_ptr<EgressSession>(const AppNetwork::Key&)>;

    static constexpr std::size_t defaultCapacity = 64;

    explicit EgressSessionCache(std::size_t capacity = defaultCapacity, Factory factory = {});

    std::shared_ptr<EgressSession> session(const AppNetwork::Key& key);
    std::size_t count() const;

private:
    std::size_t m_capacity;
    Factory m_factory;
    mutable std::mutex m_mutex;
    std::map<AppNetwork::Key, std::shared_ptr<EgressSession>> m_sessions;
};
