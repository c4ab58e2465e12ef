#pragma once

#include <QtCore/QHash>

#include <list>
#include <memory>
#include <mutex>
#include <optional>

// A thread-safe cache that forgets its least recently used entries when it holds more than
// `countLimit` entries or when the summed cost of its entries exceeds `costLimit`. The cost
// ceiling stands in for the memory-pressure eviction of a platform cache: the entries of a long
// streaming reply are large, and 400 of them must not hold hundreds of megabytes.
template <typename Key, typename Value>
class BoundedCache {
public:
    BoundedCache(qsizetype countLimit, qsizetype costLimit) : m_countLimit(countLimit), m_costLimit(costLimit) {}

    BoundedCache(const BoundedCache&) = delete;
    BoundedCache& operator=(const BoundedCache&) = delete;

    // The value stored under `key`, marked as most recently used.
    std::shared_ptr<const Value> find(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, found.value());
        return found.value()->value;
    }

    // Stores `value` under `key` (replacing an earlier one) and evicts what the limits require.
    // An entry whose cost alone exceeds the ceiling is not kept.
    void insert(const Key& key, std::shared_ptr<const Value> value, qsizetype cost)
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_index.find(key); found != m_index.end()) {
            m_cost -= found.value()->cost;
            m_order.erase(found.value());
            m_index.erase(found);
        }
        if (cost > m_costLimit)
            return;
        m_order.push_front(Entry{key, std::move(value), cost});
        m_index.insert(key, m_order.begin());
        m_cost += cost;
        while (!m_order.empty() && (m_order.size() > std::size_t(m_countLimit) || m_cost > m_costLimit)) {
            m_cost -= m_order.back().cost;
            m_index.remove(m_order.back().key);
            m_order.pop_back();
        }
    }

    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_order.size());
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_index.clear();
        m_order.clear();
        m_cost = 0;
    }

private:
    struct Entry {
        Key key;
        std::shared_ptr<const Value> value;
        qsizetype cost = 0;
    };

    const qsizetype m_countLimit;
    const qsizetype m_costLimit;
    mutable std::mutex m_mutex;
    std::list<Entry> m_order;  // most recently used first
    QHash<Key, typename std::list<Entry>::iterator> m_index;
    qsizetype m_cost = 0;
};
