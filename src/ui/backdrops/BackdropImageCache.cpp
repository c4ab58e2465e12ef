/*
 * Holds decoded pictures in one list whose order records use: a hit moves its entry to the front,
 * and eviction takes from the back. The running total follows each entry in and out.
 */
#include "ui/backdrops/BackdropImageCache.h"

BackdropImageCache::BackdropImageCache(int countLimit, qint64 costLimit)
    : m_countLimit(countLimit), m_costLimit(costLimit)
{
}

qint64 BackdropImageCache::costOf(const QImage& image) { return qint64(image.width()) * image.height() * 4; }

std::optional<QImage> BackdropImageCache::find(const QString& identifier)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->identifier == identifier) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().image;
        }
    }
    return std::nullopt;
}

void BackdropImageCache::insert(const QString& identifier, const QImage& image)
{
    // An older picture under the same identifier goes first, so its cost is not counted twice; it
    // is gone even if the new one proves too large.
    remove(identifier);
    const qint64 cost = costOf(image);
    if (cost > m_costLimit)
        return;
    // With the default limits, two 2400 x 2400 pictures cost 46,080,000 bytes; a third would pass
    // 67,108,864, so the last entry goes.
    while (!m_entries.empty() && (int(m_entries.size()) >= m_countLimit || m_totalCost + cost > m_costLimit)) {
        m_totalCost -= m_entries.back().cost;
        m_entries.pop_back();
    }
    m_entries.push_front({identifier, image, cost});
    m_totalCost += cost;
}

void BackdropImageCache::remove(const QString& identifier)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->identifier == identifier) {
            m_totalCost -= it->cost;
            m_entries.erase(it);
            return;
        }
    }
}
