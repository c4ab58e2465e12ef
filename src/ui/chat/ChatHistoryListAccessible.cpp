/*
 * Presents the chat list to assistive technology as a tree: the list, a row per conversation, and
 * one actions button in each row. Qt asks the factory for the list's interface, which makes row
 * and button items on demand through itemFor() and remembers their identifiers in registered(). An
 * item holds a conversation's id instead of a row number and looks its row up at each use, so it
 * stays right when the list is reordered. The list's interface deletes its remaining items when it
 * goes.
 */
#include "ui/chat/ChatHistoryListAccessible.h"

#include "ui/chat/ChatHistoryList.h"
#include "ui/chat/ChatHistoryListModel.h"
#include "ui/chat/ChatHistoryRow.h"

using namespace Qt::StringLiterals;

namespace {

// Qt tries the factories with the object's class name; null leaves the object to the others.
QAccessibleInterface* makeInterface(const QString& className, QObject* object)
{
    if (className == u"ChatHistoryList"_s) {
        if (auto* list = qobject_cast<ChatHistoryList*>(object))
            return new ChatHistoryListAccessible(list);
    }
    return nullptr;
}

// The registered interfaces of each list's rows and buttons, by conversation; they live as long as
// the list's own interface.
QHash<const ChatHistoryList*, QHash<QPair<QUuid, bool>, QAccessible::Id>>& registered()
{
    // The flag in the key is true for the button and false for the row, so one conversation has up
    // to two entries.
    static QHash<const ChatHistoryList*, QHash<QPair<QUuid, bool>, QAccessible::Id>> items;
    return items;
}

QRect toGlobal(const ChatHistoryList& list, const QRect& local)
{
    return QRect(list.viewport()->mapToGlobal(local.topLeft()), local.size());
}

}  // namespace

ChatHistoryListAccessible::ChatHistoryListAccessible(ChatHistoryList* list)
    : QAccessibleWidget(list, QAccessible::List, u"Chats"_s), m_key(list)
{
    // A list made at the address of one that is gone starts without its predecessor's entries;
    // their identifiers may already name other interfaces.
    registered().remove(list);
}

ChatHistoryListAccessible::~ChatHistoryListAccessible()
{
    // The entries leave the shared registry before any interface is deleted, and the loop walks
    // its own copy.
    const auto items = registered().take(m_key);
    for (auto entry = items.cbegin(); entry != items.cend(); ++entry) {
        // Only an interface that is still this list's row or button goes: an identifier whose
        // interface Qt already deleted may have been given to another one.
        const auto* item = dynamic_cast<const Item*>(QAccessible::accessibleInterface(entry.value()));
        if (item && item->stands(m_key, entry.key().first, entry.key().second))
            QAccessible::deleteAccessibleInterface(entry.value());
    }
}

void ChatHistoryListAccessible::install()
{
    // The static's initializer runs once per process, so each list's constructor may call this
    // without adding the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

ChatHistoryList* ChatHistoryListAccessible::list() const { return static_cast<ChatHistoryList*>(widget()); }

// Gives the same interface for the same conversation and part for as long as the registered one is
// still valid for it; otherwise a new one is registered and its identifier replaces the old entry.
// Callers rely on this when they compare interfaces by pointer.
QAccessibleInterface* ChatHistoryListAccessible::itemFor(ChatHistoryList* list, const QUuid& id, bool isButton)
{
    auto& items = registered()[list];
    auto found = items.find({id, isButton});
    if (found != items.end()) {
        QAccessibleInterface* known = QAccessible::accessibleInterface(*found);
        const auto* item = dynamic_cast<const Item*>(known);
        if (item && item->stands(list, id, isButton))
            return known;
    }
    const QAccessible::Id made = QAccessible::registerAccessibleInterface(new Item(list, id, isButton));
    items.insert({id, isButton}, made);
    return QAccessible::accessibleInterface(made);
}

int ChatHistoryListAccessible::childCount() const { return list()->rows().rowCount(); }

QAccessibleInterface* ChatHistoryListAccessible::child(int index) const
{
    const auto summary = list()->rows().summaryAt(index);
    return summary ? itemFor(list(), summary->id, false) : nullptr;
}

int ChatHistoryListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Each step through child() may register a row's interface, so finding a late row also creates
    // those before it.
    for (int index = 0; index < childCount(); ++index) {
        if (this->child(index) == child)
            return index;
    }
    return -1;
}

QAccessibleInterface* ChatHistoryListAccessible::childAt(int x, int y) const
{
    // Accessibility works in screen coordinates, while indexAt() expects those of the viewport.
    const int row = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y))).row();
    return row < 0 ? nullptr : child(row);
}

// --- A row and its button ------------------------------------------------------------------------

int ChatHistoryListAccessible::Item::row() const
{
    // The list may go before this interface: each use reads the handle once and checks it.
    const ChatHistoryList* const owner = m_list.data();
    if (!owner)
        return -1;
    const ChatHistoryListModel& rows = owner->rows();
    for (int index = 0; index < rows.rowCount(); ++index) {
        if (rows.summaryAt(index)->id == m_id)
            return index;
    }
    return -1;
}

// An item outlives its conversation's row; once the conversation has left the model or the list is
// gone, it reports itself invalid.
bool ChatHistoryListAccessible::Item::isValid() const { return row() >= 0; }

QAccessibleInterface* ChatHistoryListAccessible::Item::parent() const
{
    if (!m_list)
        return nullptr;
    // A button's parent is its row, and a row's parent is the list's own interface.
    return m_isButton ? itemFor(m_list, m_id, false) : QAccessible::queryAccessibleInterface(m_list.data());
}

QAccessibleInterface* ChatHistoryListAccessible::Item::child(int index) const
{
    return !m_isButton && index == 0 && m_list ? itemFor(m_list, m_id, true) : nullptr;
}

int ChatHistoryListAccessible::Item::childCount() const { return m_isButton ? 0 : 1; }

int ChatHistoryListAccessible::Item::indexOfChild(const QAccessibleInterface* child) const
{
    // child(0) is null for a button or when the list is gone, so a null argument must be turned
    // away first or it would match.
    return child && child == this->child(0) ? 0 : -1;
}

QAccessibleInterface* ChatHistoryListAccessible::Item::childAt(int x, int y) const
{
    QAccessibleInterface* button = child(0);
    return button && button->rect().contains(x, y) ? button : nullptr;
}

QString ChatHistoryListAccessible::Item::text(QAccessible::Text t) const
{
    const ChatHistoryList* const owner = m_list.data();
    const int index = row();
    if (!owner || index < 0)
        return {};
    // Read from the model at each call, so a renamed conversation is announced by its new title.
    const QString title = owner->rows().summaryAt(index)->title;
    switch (t) {
    case QAccessible::Name:
        return m_isButton ? ChatHistoryList::actionsButtonName(title) : title;
    case QAccessible::Description:
        return m_isButton ? ChatHistoryList::actionsButtonToolTip() : QString();
    default:
        return {};
    }
}

QRect ChatHistoryListAccessible::Item::rect() const
{
    const ChatHistoryList* const owner = m_list.data();
    const int index = row();
    if (!owner || index < 0)
        return {};
    return toGlobal(*owner, m_isButton ? owner->actionsButtonRect(index) : owner->visualRect(owner->rows().index(index)));
}

QAccessible::State ChatHistoryListAccessible::Item::state() const
{
    QAccessible::State state;
    const ChatHistoryList* const owner = m_list.data();
    const int index = row();
    if (!owner || index < 0) {
        state.invalid = true;
        return state;
    }
    const QRect local = m_isButton ? owner->actionsButtonRect(index) : owner->visualRect(owner->rows().index(index));
    // A row scrolled out of view still exists as a child; it is only marked as offscreen.
    state.offscreen = !local.intersects(owner->viewport()->rect());
    if (!m_isButton) {
        state.selectable = true;
        state.focusable = true;
        state.focused = owner->hasFocus() && owner->currentIndex().row() == index;
        // The list's selection mode is NoSelection, so the current row stands in as the selected
        // one.
        state.selected = owner->currentIndex().row() == index;
    }
    return state;
}

void* ChatHistoryListAccessible::Item::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters: the caller takes the void pointer as an action interface, and that base
    // may lie at another address than the item itself.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

// A row does what a click on it does (opens its chat), what a right click does (its menu) and takes
// the keyboard; its button opens the menu.
QStringList ChatHistoryListAccessible::Item::actionNames() const
{
    return m_isButton ? QStringList{pressAction(), showMenuAction()}
                      : QStringList{pressAction(), showMenuAction(), setFocusAction()};
}

void ChatHistoryListAccessible::Item::doAction(const QString& name)
{
    ChatHistoryList* const owner = m_list.data();
    // The row is looked up when the action runs, so it reaches the right conversation even if the
    // list was reordered since the item was read.
    const int index = row();
    if (!owner || index < 0)
        return;
    if (name == showMenuAction() || (m_isButton && name == pressAction())) {
        // Opened as from the keyboard, so the menu starts on its first item.
        owner->showRowMenu(index, owner->viewport()->mapToGlobal(owner->actionsButtonRect(index).bottomLeft()), true);
    } else if (m_isButton) {
        return;
    } else if (name == pressAction()) {
        // The same signal that a click or Return on the row emits.
        Q_EMIT owner->openRequested(index);
    } else if (name == setFocusAction()) {
        // Made current before the focus arrives, so the list's queued focus report names this row.
        owner->setCurrentIndex(owner->rows().index(index));
        owner->setFocus(Qt::OtherFocusReason);
    }
}
