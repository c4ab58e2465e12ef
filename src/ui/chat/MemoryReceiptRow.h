#pragma once

#include "agent/MemoryStore.h"

#include <QtWidgets/QWidget>

class LineLimitedLabel;
class QLabel;
class QPushButton;
class SymbolButton;

// One saved memory note in the receipt bar: "Remembered" (a new note) or "Updated a note" with the
// note's text in at most two lines, "Undo", which reverses the save, and a small cross that keeps
// the note and only removes the row. A note the file did not take reads "Not saved" with why, and
// has no Undo (there is no save to reverse); its cross only removes the row. The row reports the
// choices; the bar carries them out.
class MemoryReceiptRow final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryReceiptRow(MemoryStore::Receipt receipt, QWidget* parent = nullptr);

    const MemoryStore::Receipt& receipt() const { return m_receipt; }
    static QString titleOf(const MemoryStore::Receipt& receipt);
    // What the row says of why its note was not saved; empty for a saved note.
    static QString reasonOf(const MemoryStore::Receipt& receipt);
    // All the row says, as a screen reader names it: "Remembered: the note".
    static QString spokenOf(const MemoryStore::Receipt& receipt);

    QLabel& titleLabel() const { return *m_title; }
    LineLimitedLabel& textLabel() const { return *m_text; }
    QLabel& reasonLabel() const { return *m_reason; }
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
    QLabel* m_reason;
    QPushButton* m_undo;
    SymbolButton* m_keep;
};
