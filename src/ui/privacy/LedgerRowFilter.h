#pragma once

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>

#include <optional>

// The rows of a ledger panel whose search text (the source model's `searchRole` in column 0)
// contains the filter text, without regard to case; every row while the text is empty. The order
// of the rows is the source model's.
//
// A new filter text changes the rows shown as one change of the whole list, after which the table
// lays its rows out once. A plain sort-filter proxy announces every run of rows that starts or stops
// matching as an insertion or a removal of its own; in a long list where every seventh row matches
// that is thousands of notices, and the table's row header answers each of them over all its rows.
class LedgerRowFilter final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit LedgerRowFilter(int searchRole, QObject* parent = nullptr);

    // Shows the rows that contain `text`; an empty text shows every row.
    void setFilterText(const QString& text);
    const QString& filterText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int m_searchRole;
    QString m_text;
    // The filter text in lower case when it is all ASCII, for the quick search of ASCII rows.
    std::optional<QString> m_asciiText;
};
