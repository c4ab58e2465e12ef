#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QStyledItemDelegate>

// How one stored conversation is drawn in the sidebar's list: its title (semibold for the open
// conversation), cut at its end on one line, and the "ellipsis" actions button at the trailing
// edge, visible while the row is hovered or current. A title cut short is read whole in the tooltip
// the list shows over it. The button keeps its place when hidden, so
// the title's width never changes under the pointer. Behind the row lies a rounded rectangle in
// the selection fill for the open conversation, the hover fill for a hovered row, clear otherwise.
//
// The list (ChatHistoryList) owns the hover state and the clicks; this delegate only paints and
// tells where the actions button is.
class ChatHistoryRow final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ChatHistoryRow(QObject* parent = nullptr);

    // The row under the pointer; -1 for none.
    int hoveredRow() const { return m_hoveredRow; }
    void setHoveredRow(int row) { m_hoveredRow = row; }

    // The clickable 18-point square of the actions button within a row drawn in `rowRect`.
    static QRect actionsButtonRect(const QRect& rowRect);
    // Where the title is drawn within a row drawn in `rowRect`: from the leading padding to the
    // actions button's square, the whole height of the row.
    static QRect titleRect(const QRect& rowRect);
    // Whether `title` is too wide for its place in a row drawn in `rowRect` and is drawn cut.
    static bool isTitleCut(const QString& title, const QRect& rowRect, bool isCurrent);
    // Whether the actions button is drawn for a row.
    static bool showsActionsButton(bool hovered, bool isCurrent) { return hovered || isCurrent; }
    // The height of one row, the 1-point gap to the next included.
    static int rowHeight();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_hoveredRow = -1;
};
