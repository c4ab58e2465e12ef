#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>

class ChatHistoryListModel;
class ChatHistoryRow;
class QLabel;

// The scrolling list of the sidebar's conversations: one painted row per conversation (only the
// visible rows are drawn, so a long history costs nothing), the row under the pointer, and the
// choices a row offers. A click on a row opens its conversation; a click on its actions button,
// a secondary click anywhere on the row or the menu key opens the row's menu: "Rename…", a
// divider, "Delete…". Each choice is reported once and changes nothing itself. Return opens the
// row that has the keyboard focus. While the list is empty it shows the given empty text. The
// actions button tells what it does in its tooltip, and assistive technology reads it as a button
// named after its conversation.
class ChatHistoryList final : public QListView {
    Q_OBJECT

public:
    explicit ChatHistoryList(ChatHistoryListModel& model, QWidget* parent = nullptr);

    ChatHistoryListModel& rows() const { return *m_rows; }
    ChatHistoryRow& rowDelegate() const { return *m_delegate; }

    // The text shown while no row is listed.
    void setEmptyText(const QString& text);
    // The empty text when it is showing; empty while rows are listed.
    QString shownEmptyText() const;

    int hoveredRow() const;
    // Sets the hovered row as the pointer would; -1 for none.
    void setHoveredRow(int row);

    // The rectangle of a row's actions button, in viewport coordinates.
    QRect actionsButtonRect(int row) const;
    // The actions button's tooltip, and its accessible name for a conversation titled `title`.
    static QString actionsButtonToolTip();
    static QString actionsButtonName(const QString& title);
    // Opens the row's menu at `globalPosition`; the open menu until it closes. Opened from the
    // keyboard, it starts on its first item.
    QMenu* showRowMenu(int row, const QPoint& globalPosition, bool fromKeyboard);
    QMenu* rowMenu() const { return m_menu.data(); }

Q_SIGNALS:
    void openRequested(int row);
    void renameRequested(int row);
    void deleteRequested(int row);
    // The list took the focus and told assistive technology its current row has it (a Focus event
    // for that row); emitted beside the event, which offscreen tests cannot observe.
    void currentRowSaid(int row);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateEmptyText();

    ChatHistoryListModel* m_rows;
    ChatHistoryRow* m_delegate;
    QLabel* m_emptyLabel;
    QPointer<QMenu> m_menu;
    int m_pressedRow = -1;
};
