#pragma once

#include "agent/MemoryStore.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MemoryReceiptRow;
class QVBoxLayout;

// The memory store's receipts above the composer, one row each, oldest at the top: every note the
// model saved during a reply shows with a way to take it back. It follows the store's receipts
// and holds nothing of its own; with no receipt it is hidden and takes no space.
class MemoryReceiptBar final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryReceiptBar(MemoryStore& memory, QWidget* parent = nullptr);

    // Where the keyboard goes when the row it is on goes and no row takes its place.
    void setFocusHome(QWidget* widget) { m_focusHome = widget; }
    // The rows shown, in order.
    QList<MemoryReceiptRow*> rows() const;
    // A note the disk did not take is said by its row, with why; the reply's ability log then shows
    // the failed save as well, which must not be said a second time. True, once per such row said,
    // for the first line that follows it.
    bool takeSaidUnsaved();

private:
    void refresh();

    QPointer<MemoryStore> m_memory;
    QVBoxLayout* m_column;
    QList<MemoryReceiptRow*> m_rows;
    QPointer<QWidget> m_focusHome;
    // Receipts already there when the bar is made are not said.
    bool m_announces = false;
    // Rows of notes not saved that were said and that no ability line has followed yet.
    int m_unsavedSaid = 0;
};
