#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <limits>

class QTableView;

// The widths of a ledger table's columns. Each column has an ideal width; a fixed column keeps it,
// a flexible one has a minimum and no maximum. A column also asks for the room its known texts need
// (its title and its values, measured in the table's font). The columns share the table's width:
//  - every column starts at its ideal width (a fixed one at least as wide as its texts);
//  - width left over goes to the flexible columns only: first to those whose texts need more than
//    their ideal width, as far as they need (when it is short, the smaller needs are met first and
//    the larger ones share the rest equally), then what remains in proportion to their ideal widths,
//    so the columns fill the table;
//  - a table narrower than the ideal widths takes the room from the flexible columns, in
//    proportion to what each has above its minimum; below the minimums the table scrolls sideways.
// A cell whose text is wider than its column is elided; its tooltip holds the whole text.
namespace LedgerColumns {

struct Width {
    int ideal;
    int minimum;
    bool fixed;
};

constexpr Width fixed(int width) { return {width, width, true}; }
constexpr Width flexible(int minimum, int ideal) { return {ideal, minimum, false}; }

// The columns' widths for a table `room` points wide, where column i's texts need `needed[i]`
// (0: nothing known). Their sum is `room` whenever the columns' minimums fit in it.
QList<int> share(const QList<Width>& columns, const QList<int>& needed, int room);

// Keeps the columns of `table` at `share` of its viewport's width, each time the viewport changes
// size (the sheet opens, a vertical scroll bar comes or goes) or a column's texts change. A user's
// own resizing of a flexible column stays until then. Owned by the table.
class Fitter final : public QObject {
public:
    Fitter(QTableView& table, QList<Width> columns);

    // The fitter of `table`; null when it has none.
    static Fitter* of(const QTableView& table);

    // Column `column` needs the room for its title and each of `texts` (never less than it asked
    // for before), up to `maximumWidth`.
    void needRoomFor(int column, const QStringList& texts, int maximumWidth = std::numeric_limits<int>::max());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QTableView& m_table;
    QList<Width> m_columns;
    QList<int> m_needed;
};

}  // namespace LedgerColumns
