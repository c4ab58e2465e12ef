#pragma once

#include <QtGui/QKeySequence>

#include "chat/ConversationSidebar.h"

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class AIRequestRouter;
class ChatHistoryList;
class ChatHistoryListModel;
class ChatModeMenu;
class ChatViewModel;
class ConversationRepository;
class QFrame;
class SettingsStore;
class SidebarActionRow;
class SidebarSearchField;

// The left column of the chat window: the application's name, the chat mode menu, "New Chat", the
// search field, the stored conversations (newest first) and "Settings". Through it the user opens,
// finds, renames and deletes conversations.
//
// It owns no conversation data: it keeps a snapshot of the controller's summaries and takes a new
// one once when first shown, whenever the open conversation, the number of its messages or the
// responding flag changes, and after a rename or a delete. A snapshot equal to the last one changes
// nothing. Deleting goes through the controller; renaming through the main store's repository. The
// host decides the column's width and supplies the callbacks.
class ChatHistorySidebar final : public QWidget {
    Q_OBJECT

public:
    using Summary = ConversationSidebar::Row;

    // `repository` is the controller's main store (never a Ghost chat's); `router` and `settings`
    // feed the mode menu.
    ChatHistorySidebar(ChatViewModel& chat, ConversationRepository& repository, AIRequestRouter& router,
                       SettingsStore& settings, QWidget* parent = nullptr);
    ~ChatHistorySidebar() override;

    // The host's callbacks.
    void setOnOpen(std::function<void(const QUuid&)> callback) { m_onOpen = std::move(callback); }
    void setOnNewChat(std::function<void()> callback) { m_onNewChat = std::move(callback); }
    void setOnOpenSettings(std::function<void()> callback) { m_onOpenSettings = std::move(callback); }
    // Gives the keyboard to the message field: where it goes when the last listed chat is deleted.
    void setOnFocusMessageField(std::function<void()> callback) { m_onFocusMessageField = std::move(callback); }
    void setOnOpenAISettings(std::function<void()> callback);
    // The companion's view for the header (23 by 26 points); the sidebar takes it over.
    void setCompanionView(QWidget* view);

    // The rows the list shows for a snapshot and a query: all of them when the query, trimmed of
    // spaces and tabs, is empty; otherwise those whose title contains it, ignoring case, in order.
    static QList<Summary> filteredSummaries(const QList<Summary>& summaries, const QString& query);
    // The text shown when the filtered list is empty.
    static QString emptyText(const QString& query);

    const QList<Summary>& summaries() const { return m_summaries; }
    QString query() const;
    void setQuery(const QString& query);
    // Takes a new snapshot from the controller; replaces the old one only when it differs.
    void refreshSummaries();
    // How many snapshots replaced the previous one.
    int snapshotCount() const { return m_snapshotCount; }

    // Row requests, as the row's menu makes them.
    void beginRename(const Summary& summary);
    void beginDelete(const Summary& summary);
    // The open rename alert or delete confirmation; null while none is open.
    QDialog* renameDialog() const;
    QLineEdit* renameField() const;
    QMessageBox* deleteConfirmation() const;
    const std::optional<Summary>& renaming() const { return m_renaming; }
    const std::optional<Summary>& pendingDelete() const { return m_pendingDelete; }
    QString renameDraft() const { return m_renameDraft; }
    // The alert's "Rename" and the dialog's "Delete". The keyboard then goes to the renamed chat's
    // row, or to the row that took the deleted one's place (the one before when it was the last,
    // the message field when none is left); a rename or delete given up puts it back on its row.
    void commitRename();
    void confirmDelete();

    ChatModeMenu& modeMenu() const { return *m_modeMenu; }
    SidebarActionRow& newChatRow() const { return *m_newChat; }
    // The keys bound to New Chat and Settings in the window's menus, shown as the rows' hints.
    void setShortcutKeys(const QKeySequence& newChat, const QKeySequence& settings);
    SidebarActionRow& settingsRow() const { return *m_settingsRow; }
    SidebarSearchField& searchField() const { return *m_search; }
    ChatHistoryList& list() const { return *m_list; }
    ChatHistoryListModel& rows() const { return *m_rows; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyFilter();
    void currentConversationChanged();
    void messagesChanged();
    void closeRename();
    void closeDelete();
    void refreshColours();
    // Puts the keyboard on `row` of the list (its current row), for a screen reader to say.
    void focusRow(int row);

    QPointer<ChatViewModel> m_chat;
    ConversationRepository* m_repository;
    std::function<void(const QUuid&)> m_onOpen;
    std::function<void()> m_onNewChat;
    std::function<void()> m_onOpenSettings;
    std::function<void()> m_onFocusMessageField;

    QWidget* m_companionSlot;
    ChatModeMenu* m_modeMenu;
    SidebarActionRow* m_newChat;
    SidebarSearchField* m_search;
    ChatHistoryListModel* m_rows;
    ChatHistoryList* m_list;
    QFrame* m_divider;
    SidebarActionRow* m_settingsRow;

    QList<Summary> m_summaries;
    std::optional<Summary> m_renaming;
    QString m_renameDraft;
    std::optional<Summary> m_pendingDelete;
    QPointer<QDialog> m_renameDialog;
    QPointer<QLineEdit> m_renameField;
    QPointer<QMessageBox> m_deleteConfirmation;
    qsizetype m_messageCount = 0;
    bool m_shownOnce = false;
    int m_snapshotCount = 0;
};
