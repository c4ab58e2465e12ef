#include "ui/privacy/LedgerRowFilter.h"

LedgerRowFilter::LedgerRowFilter(int searchRole, QObject* parent)
    : QSortFilterProxyModel(parent), m_searchRole(searchRole)
{
}

void LedgerRowFilter::setFilterText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The mapping of rows is dropped and made again, once, when the view next asks for the rows.
    invalidate();
}

bool LedgerRowFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_text.isEmpty())
        return true;
    const QAbstractItemModel* source = sourceModel();
    const QString searchText = source->data(source->index(sourceRow, 0, sourceParent), m_searchRole).toString();
    return searchText.contains(m_text, Qt::CaseInsensitive);
}
