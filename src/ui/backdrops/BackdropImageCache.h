#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>

#include <list>
#include <optional>

// The decoded backdrop pictures kept in memory: at most a number of entries and a total cost
// (bytes of pixels, width x height x 4); the least recently used entries go first when a limit
// would be passed. A picture that alone costs more than the total is not kept. Main thread only.
class BackdropImageCache final {
public:
    static constexpr int defaultCountLimit = 3;
    static constexpr qint64 defaultCostLimit = 64LL * 1024 * 1024;

    explicit BackdropImageCache(int countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit);

    // The cost of keeping `image`.
    static qint64 costOf(const QImage& image);

    std::optional<QImage> find(const QString& identifier);
    void insert(const QString& identifier, const QImage& image);
    void remove(const QString& identifier);

    int count() const { return int(m_entries.size()); }
    qint64 totalCost() const { return m_totalCost; }

private:
    struct Entry {
        QString identifier;
        QImage image;
        qint64 cost;
    };

    int m_countLimit;
    qint64 m_costLimit;
    // Most recently used first.
    std::list<Entry> m_entries;
    qint64 m_totalCost = 0;
};
