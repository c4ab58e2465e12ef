#include "ui/chat/ChatHistoryList.h"

#include "ui/chat/ChatHistoryListAccessible.h"
#include "ui/chat/ChatHistoryListModel.h"
#include "ui/chat/ChatHistoryRow.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/KeyboardMenu.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

using namespace Qt::StringLiterals;

namespace {

constexpr double emptyTextPoints = 12;
constexpr int emptyTextPadding = 32;

}  // namespace

ChatHistoryList::ChatHistoryList(ChatHistoryListModel& model, QWidget* parent)
    : QListView(parent), m_rows(&model), m_delegate(new ChatHistoryRow(this)), m_emptyLabel(new QLabel(viewport()))
{
    // First of all: Qt makes a widget's accessible interface at its first accessibility event (a
    // name set below is one, whether or not assistive technology runs) and keeps it for the
    // widget's life, so the factory must be in place before, or the process's first list would
    // keep Qt's generic one, without the rows' actions buttons.
    ChatHistoryListAccessible::install();

    setObjectName(u"chatHistoryList"_s);
    setModel(&model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(ChatHistoryRow::rowHeight());
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAccessibleName(u"Chats"_s);

    m_emptyLabel->setObjectName(u"chatHistoryEmptyText"_s);
    // It may quote the search the user typed.
    OutsideText::makePlain(*m_emptyLabel);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setFont(DesignTokens::systemFont(emptyTextPoints));
    m_emptyLabel->setForegroundRole(QPalette::PlaceholderText);

    const auto rowsChanged = [this] {
        setHoveredRow(-1);
        updateEmptyText();
    };
    connect(&model, &QAbstractItemModel::modelReset, this, rowsChanged);
    connect(&model, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    updateEmptyText();
}

void ChatHistoryList::setEmptyText(const QString& text)
{
    m_emptyLabel->setText(text);
    updateEmptyText();
}

QString ChatHistoryList::shownEmptyText() const
{
    return m_rows->rowCount() == 0 ? m_emptyLabel->text() : QString();
}

void ChatHistoryList::updateEmptyText()
{
    const bool empty = m_rows->rowCount() == 0;
    m_emptyLabel->setVisible(empty);
    if (!empty)
        return;
    const int width = viewport()->width();
    const int height = m_emptyLabel->heightForWidth(width);
    m_emptyLabel->setGeometry(0, emptyTextPadding, width, std::max(height, m_emptyLabel->sizeHint().height()));
}

void ChatHistoryList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    updateEmptyText();
}

int ChatHistoryList::hoveredRow() const { return m_delegate->hoveredRow(); }

void ChatHistoryList::setHoveredRow(int row)
{
    if (row == m_delegate->hoveredRow())
        return;
    m_delegate->setHoveredRow(row);
    viewport()->update();
}

QRect ChatHistoryList::actionsButtonRect(int row) const
{
    return ChatHistoryRow::actionsButtonRect(visualRect(m_rows->index(row)));
}

QString ChatHistoryList::actionsButtonToolTip() { return u"Rename or delete"_s; }

QString ChatHistoryList::actionsButtonName(const QString& title) { return u"More for "_s + title; }

bool ChatHistoryList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // The actions button has a tooltip where it is drawn; a title cut short has its whole text
        // as its tooltip (it is the user's or the model's text, shown as it is).
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const int row = index.row();
        const bool isCurrent = index.data(ChatHistoryListModel::IsCurrentRole).toBool();
        const bool drawn =
            row >= 0 && ChatHistoryRow::showsActionsButton(m_delegate->hoveredRow() == row, isCurrent);
        const QRect rowRect = row >= 0 ? visualRect(index) : QRect();
        const QString title = index.data(Qt::DisplayRole).toString();
        if (drawn && actionsButtonRect(row).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), actionsButtonToolTip(), viewport(), actionsButtonRect(row));
        } else if (row >= 0 && ChatHistoryRow::titleRect(rowRect).contains(help->pos()) &&
                   ChatHistoryRow::isTitleCut(title, rowRect, isCurrent)) {
            QToolTip::showText(help->globalPos(), OutsideText::toolTip(title), viewport(),
                               ChatHistoryRow::titleRect(rowRect));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListView::viewportEvent(event);
}

QMenu* ChatHistoryList::showRowMenu(int row, const QPoint& globalPosition, bool fromKeyboard)
{
    if (!m_rows->summaryAt(row))
        return nullptr;
    if (m_menu)
        m_menu->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(u"chatHistoryRowMenu"_s);
    QAction* rename = menu->addAction(u"Rename\u2026"_s);
    menu->addSeparator();
    QAction* remove = menu->addAction(u"Delete\u2026"_s);
    // The row may move while the menu is open (a reply finishes, the list refreshes): the choice
    // goes to the conversation the menu was opened for.
    const QUuid id = m_rows->summaryAt(row)->id;
    const auto rowOfID = [this, id] {
        for (int candidate = 0; candidate < m_rows->rowCount(); ++candidate) {
            if (m_rows->summaryAt(candidate)->id == id)
                return candidate;
        }
        return -1;
    };
    connect(rename, &QAction::triggered, this, [this, rowOfID] {
        if (const int current = rowOfID(); current >= 0)
            Q_EMIT renameRequested(current);
    });
    connect(remove, &QAction::triggered, this, [this, rowOfID] {
        if (const int current = rowOfID(); current >= 0)
            Q_EMIT deleteRequested(current);
    });
    m_menu = menu;
    if (fromKeyboard)
        KeyboardMenu::startOnFirstItem(*menu);
    menu->popup(globalPosition);
    return menu;
}

void ChatHistoryList::mouseMoveEvent(QMouseEvent* event)
{
    setHoveredRow(indexAt(event->position().toPoint()).row());
    QListView::mouseMoveEvent(event);
}

void ChatHistoryList::leaveEvent(QEvent* event)
{
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

void ChatHistoryList::mousePressEvent(QMouseEvent* event)
{
    m_pressedRow = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
    if (m_pressedRow >= 0)
        setCurrentIndex(m_rows->index(m_pressedRow));
    event->accept();
}

void ChatHistoryList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click is two clicks; the second press starts a click like the first.
    mousePressEvent(event);
}

void ChatHistoryList::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    const bool clicked = event->button() == Qt::LeftButton && row >= 0 && row == m_pressedRow;
    m_pressedRow = -1;
    event->accept();
    if (!clicked)
        return;
    if (actionsButtonRect(row).contains(at)) {
        const QRect button = actionsButtonRect(row);
        showRowMenu(row, viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 2)), false);
        return;
    }
    Q_EMIT openRequested(row);
}

void ChatHistoryList::contextMenuEvent(QContextMenuEvent* event)
{
    int row = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        row = currentIndex().row();
        if (row >= 0)
            at = viewport()->mapToGlobal(actionsButtonRect(row).bottomLeft());
    } else {
        row = indexAt(viewport()->mapFromGlobal(event->globalPos())).row();
    }
    if (row >= 0) {
        showRowMenu(row, at, event->reason() == QContextMenuEvent::Keyboard);
        event->accept();
    }
}

void ChatHistoryList::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // The list reports its own focus once this handler returns; then its current row takes the focus
    // for a screen reader, which says the row (the chat it will open or rename) and not only "list".
    // The row is read when the report goes: a rename's end sets it before it gives the focus back.
    QMetaObject::invokeMethod(
        this,
        [guarded = QPointer<ChatHistoryList>(this)] {
            ChatHistoryList* const list = guarded.data();
            if (!list || !list->hasFocus() || !list->currentIndex().isValid())
                return;
            QAccessibleEvent focus(list, QAccessible::Focus);
            focus.setChild(list->currentIndex().row());
            QAccessible::updateAccessibility(&focus);
            Q_EMIT list->currentRowSaid(list->currentIndex().row());
        },
        Qt::QueuedConnection);
}

void ChatHistoryList::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        currentIndex().isValid()) {
        Q_EMIT openRequested(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}
