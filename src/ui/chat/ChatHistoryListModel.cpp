/*
 * Holds the filtered summaries and the open conversation's id as a flat, read-only list model.
 * setSummaries picks the smallest notice that fits the change, since a reset costs attached views
 * their current row and selection. The open conversation is stored by id and turned into a row by
 * rowOf when asked, so it stays right when rows move or are filtered out.
 */
#include "ui/chat/ChatHistoryListModel.h"

#include <algorithm>

ChatHistoryListModel::ChatHistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void ChatHistoryListModel::setSummaries(const QList<Summary>& summaries)
{
    if (summaries == m_summaries)
        return;
    // Titles are left out of this comparison: ids A, B against A, B with a new title for B count
    // as the same rows, while B, A or a lone A lead to a reset. The size test comes first because
    // std::equal reads as many items from the old list as the new one has.
    const bool sameRows = summaries.size() == m_summaries.size() &&
                          std::equal(summaries.begin(), summaries.end(), m_summaries.begin(),
                                     [](const Summary& a, const Summary& b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_summaries = summaries;
        endResetModel();
        return;
    }
    for (qsizetype row = 0; row < summaries.size(); ++row) {
        if (summaries[row] == m_summaries[row])
            continue;
        m_summaries[row] = summaries[row];
        const QModelIndex changed = index(int(row));
        Q_EMIT dataChanged(changed, changed);
    }
}

void ChatHistoryListModel::setCurrentID(const std::optional<QUuid>& id)
{
    if (id == m_currentID)
        return;
    // Looked up before m_currentID changes, so that the row losing the mark is repainted as well
    // as the one gaining it.
    const int before = rowOf(m_currentID);
    m_currentID = id;
    const int after = rowOf(m_currentID);
    for (const int row : {before, after}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {IsCurrentRole});
    }
}

std::optional<ChatHistoryListModel::Summary> ChatHistoryListModel::summaryAt(int row) const
{
    if (row < 0 || row >= m_summaries.size())
        return std::nullopt;
    return m_summaries[row];
}

int ChatHistoryListModel::currentRow() const { return rowOf(m_currentID); }

int ChatHistoryListModel::rowOf(const std::optional<QUuid>& id) const
{
    if (!id)
        return -1;
    for (qsizetype row = 0; row < m_summaries.size(); ++row) {
        if (m_summaries[row].id == *id)
            return int(row);
    }
    return -1;
}

int ChatHistoryListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_summaries.size());
}

QVariant ChatHistoryListModel::data(const QModelIndex& index, int role) const
{
    const std::optional<Summary> summary = index.isValid() ? summaryAt(index.row()) : std::nullopt;
    if (!summary)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return summary->title;
    case IdRole:
        return summary->id;
    case IsCurrentRole:
        return m_currentID && *m_currentID == summary->id;
    default:
        return {};
    }
}

Qt::ItemFlags ChatHistoryListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
