#pragma once

#include "agent/MemoryStore.h"

#include <QtWidgets/QWidget>

class LineLimitedLabel;
class QLabel;
class QPushButton;
class SymbolButton;

// One saved memory note in the receipt bar: "Remembered" (a new note) or "Updated a note" with the
// note's text in at most two lines, "Undo", which reverses the save, and a small cross that keeps
// the note and only removes the row. The row reports the two choices; the bar carries them out.
class MemoryReceiptRow final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryReceiptRow(MemoryStore::Receipt receipt, QWidget* parent = nullptr);

    const MemoryStore::Receipt& receipt() const { return m_receipt; }
    static QString titleOf(const MemoryStore::Receipt& receipt);

    QLabel& titleLabel() const { return *m_title; }
    LineLimitedLabel& textLabel() const { return *m_text; }
    QPushButton& undoButton() const { return *m_undo; }
    SymbolButton& keepButton() const { return *m_keep; }

Q_SIGNALS:
    void undoRequested(const MemoryStore::Receipt& receipt);
    void keepRequested(const MemoryStore::Receipt& receipt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshColours();

    MemoryStore::Receipt m_receipt;
    QLabel* m_symbol;
    QLabel* m_title;
    LineLimitedLabel* m_text;
    QPushButton* m_undo;
    SymbolButton* m_keep;
};
