/*
 * Keeps one entry per piece in a list ordered by first report, and signals when the set of entries
 * or their wording changes. The texts for the quit question and the log are joined from that list
 * on demand.
 */
#include "app/UnsavedAccount.h"

#include <QtCore/QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

void UnsavedAccount::report(const QString& piece, Item item)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const auto& entry) { return entry.first == piece; });
    if (found == m_items.end()) {
        m_items.append({piece, std::move(item)});
    } else {
        // Compared before the move below takes item's text. With unchanged words the new retry
        // still replaces the old one, but changed() is not emitted.
        const bool same = found->second.loss == item.loss;
        found->second = std::move(item);
        if (same)
            return;
    }
    Q_EMIT changed();
}

void UnsavedAccount::clear(const QString& piece)
{
    // Clearing a piece that has no entry is harmless and emits nothing.
    if (m_items.removeIf([&](const auto& entry) { return entry.first == piece; }) > 0)
        Q_EMIT changed();
}

bool UnsavedAccount::holds(const QString& piece) const
{
    return std::any_of(m_items.cbegin(), m_items.cend(), [&](const auto& entry) { return entry.first == piece; });
}

QString UnsavedAccount::loss() const
{
    QStringList sentences;
    for (const auto& [piece, item] : m_items)
        sentences.append(item.loss);
    return sentences.join(u' ');
}

QString UnsavedAccount::logSummary() const
{
    QStringList pieces;
    for (const auto& [piece, item] : m_items)
        pieces.append(piece);
    return pieces.isEmpty() ? u"nothing"_s : pieces.join(u", "_s);
}

void UnsavedAccount::retry()
{
    // A copy: a retry reports its outcome, which changes the items.
    const QList<std::pair<QString, Item>> items = m_items;
    for (const auto& [piece, item] : items) {
        // Calling an empty std::function would throw, so pieces that retry on their own are
        // skipped.
        if (item.retry)
            item.retry();
    }
}
