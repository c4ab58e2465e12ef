#pragma once

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>

class ChatHistoryList;

// What assistive technology reads of the sidebar's list: one item per conversation, named by its
// title, each holding its painted actions button as a push button named "More for " and the title,
// described as "Rename or delete", whose press opens the row's menu.
class ChatHistoryListAccessible final : public QAccessibleWidget {
public:
    // One conversation's row, or (`isButton`) its actions button.
    class Item final : public QAccessibleInterface, public QAccessibleActionInterface {
    public:
        Item(ChatHistoryList* list, QUuid id, bool isButton)
            : m_list(list), m_key(list), m_id(id), m_isButton(isButton)
        {
        }

        // Whether this is the row (or button) of `id` in `list`.
        bool stands(const ChatHistoryList* list, const QUuid& id, bool isButton) const
        {
            // By address: the list may be in its destructor, no longer a ChatHistoryList to read.
            return m_key == list && m_id == id && m_isButton == isButton;
        }

        bool isValid() const override;
        QObject* object() const override { return nullptr; }
        QAccessibleInterface* parent() const override;
        QAccessibleInterface* child(int index) const override;
        int childCount() const override;
        int indexOfChild(const QAccessibleInterface* child) const override;
        QAccessibleInterface* childAt(int x, int y) const override;
        QString text(QAccessible::Text t) const override;
        void setText(QAccessible::Text, const QString&) override {}
        QRect rect() const override;
        QAccessible::Role role() const override { return m_isButton ? QAccessible::Button : QAccessible::ListItem; }
        QAccessible::State state() const override;
        void* interface_cast(QAccessible::InterfaceType type) override;

        QStringList actionNames() const override;
        void doAction(const QString& name) override;
        QStringList keyBindingsForAction(const QString&) const override { return {}; }

    private:
        int row() const;

        QPointer<ChatHistoryList> m_list;
        const ChatHistoryList* m_key;  // the list's address, compared only
        QUuid m_id;
        bool m_isButton;
    };

    explicit ChatHistoryListAccessible(ChatHistoryList* list);
    ~ChatHistoryListAccessible() override;

    // Makes the list's interface the one assistive technology gets (once per process).
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // The interface of a row (or of its actions button), made once per conversation and kept.
    static QAccessibleInterface* itemFor(ChatHistoryList* list, const QUuid& id, bool isButton);

private:
    ChatHistoryList* list() const;

    // The list these rows belong to, kept as the key of their interfaces after the list is gone.
    const ChatHistoryList* m_key;
};
