#pragma once

#include "ui/style/DesignTokens.h"

#include <QtCore/QList>
#include <QtCore/QString>

class QFrame;
class QLabel;
class QTableView;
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

// A table for a ledger: rows of one line and fixed height (so a long list scrolls without measuring
// rows), no grid, alternating row fills, no row numbers, no sorting, text elided on the right.
QTableView* ledgerTable();

}  // namespace SheetLayout
