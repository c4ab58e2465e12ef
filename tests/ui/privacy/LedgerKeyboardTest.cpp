#include "network/NetworkLedger.h"
#include "network/ProofLedger.h"
#include "support/Clock.h"
#include "ui/privacy/DisclosureGroup.h"
#include "ui/privacy/NetworkLedgerModel.h"
#include "ui/privacy/NetworkLedgerView.h"
#include "ui/privacy/ProofLedgerModel.h"
#include "ui/privacy/ProofPanelView.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A ledger panel holding two rows, newest first, as the keyboard and a screen reader meet it.
struct LedgerPanel {
    std::unique_ptr<QDialog> dialog;
    QTableView* table = nullptr;
    QString filterName;
    QString title;
    int column = 0;            // a column whose cells tell the rows apart
    QString columnTitle;
    QStringList cells;         // that column's cells, top row first
};

struct LedgerCase {
    const char* name;
    std::function<LedgerPanel(NetworkLedger&, ProofLedger&, ManualClock&)> open;
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

NetworkLedger::Entry connection(const QString& host)
{
    NetworkLedger::Entry entry;
    entry.id = QUuid::createUuid();
    entry.startedAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 31), Qt::UTC);
    entry.host = host;
    entry.feature = EgressFeature::aiModel;
    entry.outcome = EgressOutcome::completed(200);
    return entry;
}

ProofLedger::Entry answer(const QString& model)
{
    ProofLedger::Entry entry;
    entry.startedAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 31), Qt::UTC);
    entry.place = ProofLedger::Place::thisMac(model);
    return entry;
}

const LedgerCase ledgerCases[] = {
    {"NetworkLedger",
     [](NetworkLedger& ledger, ProofLedger&, ManualClock& clock) {
         ledger.add(connection(u"first.example"_s));
         ledger.add(connection(u"second.example"_s));
         auto view = std::make_unique<NetworkLedgerView>(ledger, clock);
         QTableView* table = view->table();
         return LedgerPanel{std::move(view), table, u"ledgerFilter"_s, u"Network Ledger"_s,
                            NetworkLedgerModel::hostColumn, u"Host"_s, {u"second.example"_s, u"first.example"_s}};
     }},
    {"ProofPanel",
     [](NetworkLedger&, ProofLedger& ledger, ManualClock& clock) {
         ledger.record(answer(u"first-model"_s));
         ledger.record(answer(u"second-model"_s));
         auto view = std::make_unique<ProofPanelView>(ledger, clock, true);
         QTableView* table = view->table();
         return LedgerPanel{std::move(view), table, u"proofFilter"_s, u"Proof"_s,
                            ProofLedgerModel::modelColumn, u"Model"_s, {u"second-model"_s, u"first-model"_s}};
     }},
};

class LedgerKeyboardTest : public ::testing::TestWithParam<LedgerCase> {
protected:
    NetworkLedger networkLedger;
    ProofLedger proofLedger;
    ManualClock clock;
};

// Keyboard only: Tab from the filter field reaches the table, whose first row takes the focus, and the
// arrows move through the rows one at a time.
TEST_P(LedgerKeyboardTest, TabReachesTheRowsAndTheArrowsMoveThroughThem)
{
    LedgerPanel panel = GetParam().open(networkLedger, proofLedger, clock);
    panel.dialog->show();
    QApplication::setActiveWindow(panel.dialog.get());
    auto* filter = panel.dialog->findChild<QLineEdit*>(panel.filterName);
    ASSERT_NE(filter, nullptr);
    filter->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(filter->hasFocus());
    for (int step = 0; step < 8 && !panel.table->hasFocus(); ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(panel.table->hasFocus()) << "Tab never reaches the table";
    ASSERT_EQ(panel.table->currentIndex().row(), 0);

    QTest::keyClick(panel.table, Qt::Key_Down);
    EXPECT_EQ(panel.table->currentIndex().row(), 1);
    const QModelIndexList selected = panel.table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.constFirst().row(), 1) << "the row the keyboard is on is shown selected";
    QTest::keyClick(panel.table, Qt::Key_Up);
    EXPECT_EQ(panel.table->currentIndex().row(), 0);

    // Tab goes on past the table; Shift+Tab comes back to it.
    QTest::keyClick(panel.table, Qt::Key_Tab);
    EXPECT_FALSE(panel.table->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(panel.table->hasFocus());
}

// A screen reader reads the ledger as a named table of rows and cells, each cell with its column's
// title, and the filter field by its name.
TEST_P(LedgerKeyboardTest, AScreenReaderReadsTheTableRowByRow)
{
    LedgerPanel panel = GetParam().open(networkLedger, proofLedger, clock);
    panel.dialog->show();
    QAccessibleInterface* filter =
        QAccessible::queryAccessibleInterface(panel.dialog->findChild<QLineEdit*>(panel.filterName));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->role(), QAccessible::EditableText);
    EXPECT_EQ(filter->text(QAccessible::Name), u"Filter"_s);
    // The filter's clear button, shown once something is typed, is named too.
    QTest::keyClicks(panel.dialog->findChild<QLineEdit*>(panel.filterName), u"x"_s);
    bool clearNamed = false;
    for (int i = 0; i < filter->childCount(); ++i) {
        QAccessibleInterface* part = filter->child(i);
        clearNamed = clearNamed || (part->role() == QAccessible::Button && part->text(QAccessible::Name) == u"Clear filter"_s);
    }
    EXPECT_TRUE(clearNamed);
    panel.dialog->findChild<QLineEdit*>(panel.filterName)->clear();

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(panel.table);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), panel.title);
    EXPECT_TRUE(table->state().focusable);
    QAccessibleTableInterface* rows = table->tableInterface();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->rowCount(), panel.cells.size());
    EXPECT_EQ(rows->columnCount(), panel.table->model()->columnCount());
    for (int row = 0; row < panel.cells.size(); ++row) {
        SCOPED_TRACE(row);
        QAccessibleInterface* cell = rows->cellAt(row, panel.column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->text(QAccessible::Name), panel.cells.at(row));
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->rowIndex(), row);
        // Qt makes the header cells it hands back anew on each call and keeps none of them: they are
        // the caller's, handed to the cache here only to be deleted the way interfaces are.
        const QList<QAccessibleInterface*> headers = place->columnHeaderCells();
        const QString header = headers.size() == 1 ? headers.constFirst()->text(QAccessible::Name) : QString();
        const qsizetype headerCount = headers.size();
        for (QAccessibleInterface* made : headers)
            QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(made));
        ASSERT_EQ(headerCount, 1);
        EXPECT_EQ(header, panel.columnTitle);
        // Every cell of the row reads as the table shows it.
        for (int column = 0; column < rows->columnCount(); ++column) {
            EXPECT_EQ(rows->cellAt(row, column)->text(QAccessible::Name),
                      panel.table->model()->index(row, column).data().toString())
                << "column " << column;
        }
    }
}

// "How to check this yourself" reads as a push button with the value "Expanded" or "Collapsed";
// Space and its press action open and close it.
TEST_P(LedgerKeyboardTest, TheHowToHeaderReadsAsAButtonThatExpands)
{
    LedgerPanel panel = GetParam().open(networkLedger, proofLedger, clock);
    panel.dialog->show();
    QApplication::setActiveWindow(panel.dialog.get());
    auto* group = panel.dialog->findChild<DisclosureGroup*>();
    ASSERT_NE(group, nullptr);
    auto* header = group->findChild<QToolButton*>(u"disclosureToggle"_s);
    ASSERT_NE(header, nullptr);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), u"How to check this yourself"_s);
    EXPECT_EQ(button->text(QAccessible::Value), u"Collapsed"_s);
    EXPECT_TRUE(button->state().expandable);
    EXPECT_FALSE(button->state().expanded);

    header->setFocus(Qt::TabFocusReason);
    QTest::keyClick(header, Qt::Key_Space);
    EXPECT_TRUE(group->isExpanded());
    EXPECT_EQ(button->text(QAccessible::Value), u"Expanded"_s);
    EXPECT_TRUE(button->state().expanded);
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(group->isExpanded());
}

INSTANTIATE_TEST_SUITE_P(Ledgers, LedgerKeyboardTest, ::testing::ValuesIn(ledgerCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
