#include "ui/chat/MemoryReceiptBar.h"

#include "ui/chat/MemoryReceiptRow.h"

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
}

QList<MemoryReceiptRow*> MemoryReceiptBar::rows() const { return m_rows; }

void MemoryReceiptBar::refresh()
{
    const MemoryStore* const store = m_memory.data();
    const QList<MemoryStore::Receipt> receipts = store ? store->receipts() : QList<MemoryStore::Receipt>();
    QList<MemoryStore::Receipt> shown;
    for (const MemoryReceiptRow* row : std::as_const(m_rows))
        shown.append(row->receipt());
    if (shown == receipts && isHidden() == receipts.isEmpty())
        return;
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
    }
    setVisible(!receipts.isEmpty());
    updateGeometry();
}
