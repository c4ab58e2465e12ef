#pragma once

#include "network/NetworkLedger.h"

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtGui/QPalette>

#include <array>
#include <optional>
#include <vector>

// The rows of the network ledger panel: a copy of the ledger's entries, newest first, in eight
// columns. Cell texts are made the first time a row is asked for and kept until the rows change,
// so scrolling a long list formats each row once and opening it formats only the rows in view.
class NetworkLedgerModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { timeColumn, hostColumn, featureColumn, yourDataColumn, sentColumn, receivedColumn, whereColumn,
                  resultColumn, numberOfColumns };
    enum Role {
        // The row's host, feature, carried data, place and full result in one text, for the filter.
        searchTextRole = Qt::UserRole + 1,
    };

    explicit NetworkLedgerModel(QObject* parent = nullptr);

    // Replaces the rows (newest first). Entries new to the list come in as inserted rows, entries
    // gone leave as removed rows and an entry that changed changes in its row; the rows that stay
    // are not told anew, so a view keeps its current row and selection without being told again.
    // Only entries that changed their order among themselves make the list start afresh.
    void setEntries(QList<NetworkLedger::Entry> entries);
    const QList<NetworkLedger::Entry>& entries() const { return m_entries; }
    // The palette the secondary and warning colours of the cells are taken from.
    void setPalette(const QPalette& palette);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The Result cell: "HTTP 200" or "Done" for a completed request, "Failed", "Blocked", "In flight",
    // "Stopped by Lumaret".
    static QString shortResult(const EgressOutcome& outcome);
    // A time as the local time of day with hours, minutes and seconds in the user's locale.
    static QString timeOfDay(const QDateTime& time);
    // Times of day as timeOfDay writes them, among them the widest this locale can write (every
    // hour, before and after noon, with wide digits): a Time column that fits them all shows
    // every time whole.
    static QStringList widestTimesOfDay();

private:
    void removeRowsNotIn(const QHash<QUuid, qsizetype>& newRow);
    void insertAndUpdate(const QList<NetworkLedger::Entry>& entries);

    using RowText = std::array<QString, numberOfColumns>;
    const RowText& rowText(int row) const;
    const QString& searchText(int row) const;
    QString placeLabel(const QString& host) const;

    QList<NetworkLedger::Entry> m_entries;
    mutable std::vector<std::optional<RowText>> m_texts;
    // The filter's text of each row: host, feature, carried data, place and the full result; made
    // without the time and byte texts, which nobody filters by, so a filter over many rows is quick.
    mutable std::vector<std::optional<QString>> m_search;
    // Where each host lies; hosts repeat from row to row and their place never changes.
    mutable QHash<QString, QString> m_places;
    QPalette m_palette;
};
