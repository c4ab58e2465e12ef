#include "ui/chat/MemoryReceiptBar.h"

#include "ui/chat/MemoryReceiptRow.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MemoryReceiptBar::MemoryReceiptBar(MemoryStore& memory, QWidget* parent)
    : QWidget(parent), m_memory(&memory), m_column(new QVBoxLayout(this))
{
    setObjectName(u"memoryReceiptBar"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    connect(&memory, &MemoryStore::receiptsChanged, this, &MemoryReceiptBar::refresh);
    refresh();
    m_announces = true;
}

QList<MemoryReceiptRow*> MemoryReceiptBar::rows() const { return m_rows; }

bool MemoryReceiptBar::takeSaidUnsaved()
{
    if (m_unsavedSaid == 0)
        return false;
    --m_unsavedSaid;
    return true;
}

void MemoryReceiptBar::refresh()
{
    const MemoryStore* const store = m_memory.data();
    const QList<MemoryStore::Receipt> receipts = store ? store->receipts() : QList<MemoryStore::Receipt>();
    QList<MemoryStore::Receipt> shown;
    for (const MemoryReceiptRow* row : std::as_const(m_rows))
        shown.append(row->receipt());
    if (shown == receipts && isHidden() == receipts.isEmpty())
        return;
    // The keyboard on a row that goes (its Undo or its cross was pressed) moves first to the same
    // button of the row that takes its place, else to where the work goes on.
    QWidget* const focused = QApplication::focusWidget();
    qsizetype focusedRow = -1;
    bool onUndo = false;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (focused && m_rows[i]->isAncestorOf(focused)) {
            focusedRow = i;
            onUndo = focused == &m_rows[i]->undoButton();
        }
    }
    if (focusedRow >= 0) {
        if (QWidget* home = m_focusHome.data())
            home->setFocus(Qt::OtherFocusReason);
    }
    // A row may be the one whose button is being pressed: it goes once its click is over.
    for (MemoryReceiptRow* row : std::as_const(m_rows)) {
        row->hide();
        m_column->removeWidget(row);
        row->deleteLater();
    }
    m_rows.clear();
    for (const MemoryStore::Receipt& receipt : receipts) {
        auto* row = new MemoryReceiptRow(receipt, this);
        connect(row, &MemoryReceiptRow::undoRequested, this, [this](const MemoryStore::Receipt& chosen) {
            if (MemoryStore* memory = m_memory.data())
                memory->undo(chosen);
        });
        connect(row, &MemoryReceiptRow::keepRequested, this, [this](const MemoryStore::Receipt& chosen) {
            if (MemoryStore* memory = m_memory.data())
                memory->dismiss(chosen);
        });
        m_column->addWidget(row);
        m_rows.append(row);
        // A receipt that appears is said once: "Remembered: the note", or "Not saved: the note" and why.
        if (m_announces && !shown.contains(receipt)) {
            ScreenReaderAnnouncer::announce(this, MemoryReceiptRow::spokenOf(receipt));
            if (receipt.unsaved)
                ++m_unsavedSaid;
        }
    }
    setVisible(!receipts.isEmpty());
    updateGeometry();
    if (focusedRow >= 0 && !m_rows.isEmpty()) {
        MemoryReceiptRow* next = m_rows[std::min(focusedRow, m_rows.size() - 1)];
        if (onUndo)
            next->undoButton().setFocus(Qt::OtherFocusReason);
        else
            next->keepButton().setFocus(Qt::OtherFocusReason);
    }
}
