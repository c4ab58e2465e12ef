#pragma once

#include "network/ProofLedger.h"

#include <QtCore/QAbstractTableModel>
#include <QtGui/QPalette>

#include <array>
#include <optional>
#include <vector>

// The rows of the proof panel: a copy of the proof ledger's entries, newest first, in seven
// columns. Cell texts are made the first time a row is asked for and kept until the rows change.
class ProofLedgerModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { timeColumn, whereColumn, modelColumn, purposeColumn, yourDataColumn, checkedColumn, resultColumn,
                  numberOfColumns };
    enum Role {
        // Every cell text of the row in one text, for the panel's filter.
        searchTextRole = Qt::UserRole + 1,
        // The entry's id as a QUuid.
        entryIdRole,
    };

    explicit ProofLedgerModel(QObject* parent = nullptr);

    // Replaces the rows (newest first).
    void setEntries(QList<ProofLedger::Entry> entries);
    const QList<ProofLedger::Entry>& entries() const { return m_entries; }
    // The row of the entry with `id`; -1 when there is none.
    int rowOf(const QUuid& id) const;
    // The palette the primary, secondary and warning colours of the cells are taken from.
    void setPalette(const QPalette& palette);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The "Where it ran" label of a place ("This Mac", "Private cloud", "Refused", ...).
    static QString whereLabel(const ProofLedger::Place& place);
    // Every text the Where and Result columns can show, for columns that fit them.
    static QStringList allWhereLabels();
    static QStringList allResultTexts();
    // Every text the What-was-checked column can show (a server with up to eight graphics chips).
    static QStringList allCheckedTexts();
    // Whether the place's label is drawn in the primary colour (otherwise the secondary).
    static bool wherePrimary(const ProofLedger::Place& place);
    // Whether an answer from this place counts as written on this computer or the user's network.
    static bool countsAsLocal(const ProofLedger::Place& place);

private:
    struct RowText {
        std::array<QString, numberOfColumns> cells;
        QString search;
    };
    const RowText& rowText(int row) const;

    QList<ProofLedger::Entry> m_entries;
    mutable std::vector<std::optional<RowText>> m_texts;
    QPalette m_palette;
};
