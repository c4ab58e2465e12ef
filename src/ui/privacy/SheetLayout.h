#pragma once

#include "ui/privacy/LedgerColumns.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <limits>

class DisclosureGroup;
class QAbstractItemModel;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class LedgerRowFilter;
class QTableView;
class QVBoxLayout;
class QWidget;

// The parts every panel sheet of the transparency views is built from: a title row with its
// buttons at the trailing end, one-point dividers and wrapping explanations.
namespace SheetLayout {

// The standard margin around rows and at the sides of a sheet.
inline constexpr int margin = 16;

// The title in the title 2 style at semibold weight, flexible space, then `trailing` in order.
QWidget* titleRow(const QString& title, const QList<QWidget*>& trailing);
// A horizontal one-point rule in the hairline colour.
QFrame* divider();
// A text that wraps onto as many lines as it needs, in `style` and the secondary colour.
QLabel* explanation(const QString& text, DesignTokens::TextStyle style = DesignTokens::TextStyle::callout);
// An export panel's footer text: its summary line (returned in `summary`) and, under it, the line
// that says where the last written file went (returned in `savedTo`, hidden until then).
QVBoxLayout* footerText(QLabel*& summary, QLabel*& savedTo);

// A table for a ledger: rows of one line and fixed height (so a long list scrolls without measuring
// rows), no grid, alternating row fills, no row numbers, no sorting, text elided on the right, each
// cell's text shaped once (LedgerCellDelegate).
QTableView* ledgerTable();

// The upper part of a ledger panel, as added by addLedgerPanelTop.
struct LedgerPanelTop {
    QLineEdit* filter;
    DisclosureGroup* howTo;
    LedgerRowFilter* filtered;
    QTableView* table;
    QLabel* emptyText;
};

// Gives `column` of `table` (a ledger table) room for its title and each of `texts` in the table's
// font, with the margins the style keeps beside a cell's text, as far as the table's width allows
// (LedgerColumns): for a column whose values are few and known. With `maximumWidth`, it asks for no
// more than that.
void fitColumnToTexts(QTableView& table, int column, const QStringList& texts,
                      int maximumWidth = std::numeric_limits<int>::max());

// Adds to `layout` of `dialog` what every ledger panel starts with: the title row with a filter
// field and Done (which accepts the dialog), a divider, the introduction with its "How to check
// this yourself" group, a divider, and the table over `model` filtered on `searchRole` without
// regard to case, its columns sharing its width as LedgerColumns does with `widths`, with the
// empty-list text laid over it. Object names begin with `name` (ledgerFilter, ledgerIntro, ...).
// The table takes the focus and selects whole rows one at a time; it is named by `title` for
// assistive technology, and the filter field by "Filter".
LedgerPanelTop addLedgerPanelTop(QDialog& dialog, QVBoxLayout& layout, const QString& title, const QString& name,
                                 const QString& intro, const QString& howTo, QAbstractItemModel& model, int searchRole,
                                 const QList<LedgerColumns::Width>& widths);

}  // namespace SheetLayout
