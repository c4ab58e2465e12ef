/*
 * Builds the sidebar and keeps its list in step with the controller. refreshSummaries copies the
 * controller's summaries into m_summaries, applyFilter narrows them by the query, and m_rows
 * passes the result to m_list. Requests come back from the list as row numbers and are turned into
 * summaries at once, because rows may move while a dialog is open. Renaming and deleting do not
 * block: a begin method stores the state and opens a dialog, and later signals act on that state
 * or drop it. A dialog's pointer is cleared before the sidebar closes it, which tells its finished
 * handler to stay out.
 */
#include "ui/chat/ChatHistorySidebar.h"

#include "app/Conversation.h"
#include "chat/ChatViewModel.h"
#include "store/ConversationRepository.h"
#include "support/Constants.h"
#include "ui/chat/ChatHistoryList.h"
#include "ui/chat/ChatHistoryListModel.h"
#include "ui/chat/ChatModeMenu.h"
#include "ui/chat/SidebarActionRow.h"
#include "ui/chat/SidebarSearchField.h"
#include "ui/style/DesignTokens.h"
#include "ui/style/MessageBoxTitle.h"
#include "ui/style/OutsideText.h"

#include <QtCore/QEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The delete confirmation is at least this wide.
constexpr int deleteConfirmationWidth = 340;

constexpr double namePoints = 14;
constexpr QSize companionSize(23, 26);

// `widget` inside the given margins.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom)
{
    // Created without a parent; the column layout that receives the box gives it one, and the
    // layout here does the same for `widget`.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget);
    return box;
}

// Spaces and tabs at both ends; line breaks stay.
QString trimmedHorizontally(const QString& text)
{
    // The category covers other Unicode spaces too, such as the no-break space, but not line
    // feeds. Text made up of such characters moves start up to end and comes out empty.
    const auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && horizontal(text[start]))
        ++start;
    while (end > start && horizontal(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

}  // namespace

// The child widgets start without a parent and are adopted through the layouts below. The list
// takes a reference to the model, so m_rows must stay declared before m_list in the class: members
// are initialised in the order of declaration.
ChatHistorySidebar::ChatHistorySidebar(ChatViewModel& chat, ConversationRepository& repository,
                                       AIRequestRouter& router, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), m_chat(&chat), m_repository(&repository), m_companionSlot(new QWidget),
      m_modeMenu(new ChatModeMenu(chat, router, settings)),
      m_newChat(new SidebarActionRow(u"New Chat"_s, u"square.and.pencil"_s, std::nullopt)),
      m_search(new SidebarSearchField), m_rows(new ChatHistoryListModel(this)), m_list(new ChatHistoryList(*m_rows)),
      m_divider(new QFrame), m_settingsRow(new SidebarActionRow(u"Settings"_s, u"gearshape"_s, std::nullopt))
{
    setObjectName(u"chatHistorySidebar"_s);

    // 1. The header: the companion and the application's name.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 4);
    headerRow->setSpacing(8);
    m_companionSlot->setObjectName(u"companionSlot"_s);
    m_companionSlot->setFixedSize(companionSize);
    // Hidden until the host gives it the companion, so the name does not stand indented.
    m_companionSlot->hide();
    auto* companionLayout = new QVBoxLayout(m_companionSlot);
    companionLayout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(QString::fromUtf16(Constants::displayName));
    name->setObjectName(u"applicationName"_s);
    name->setFont(DesignTokens::systemFont(namePoints, QFont::DemiBold));
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headerRow->addWidget(m_companionSlot, 0, Qt::AlignVCenter);
    headerRow->addWidget(name, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);

    // 2-4. The mode menu, "New Chat" and the search field.
    m_newChat->setObjectName(u"newChatRow"_s);
    m_settingsRow->setObjectName(u"settingsRow"_s);
    // The callback is looked at when the click comes, so the host may set it after construction or
    // not at all.
    connect(m_newChat, &QAbstractButton::clicked, this, [this] {
        if (m_onNewChat)
            m_onNewChat();
    });
    connect(m_settingsRow, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenSettings)
            m_onOpenSettings();
    });
    connect(m_search, &SidebarSearchField::queryChanged, this, &ChatHistorySidebar::applyFilter);

    // 5. The list.
    connect(m_list, &ChatHistoryList::openRequested, this, [this](int row) {
        // summaryAt checks the range and returns a copy, so a row number that no longer exists
        // opens nothing.
        if (const auto summary = m_rows->summaryAt(row); summary && m_onOpen)
            m_onOpen(summary->id);
    });
    connect(m_list, &ChatHistoryList::renameRequested, this, [this](int row) {
        if (const auto summary = m_rows->summaryAt(row))
            beginRename(*summary);
    });
    connect(m_list, &ChatHistoryList::deleteRequested, this, [this](int row) {
        if (const auto summary = m_rows->summaryAt(row))
            beginDelete(*summary);
    });

    // 6. The divider above "Settings".
    m_divider->setObjectName(u"sidebarDivider"_s);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setFixedHeight(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(padded(m_modeMenu, 8, 0, 8, 8));
    column->addWidget(padded(m_newChat, 8, 0, 8, 0));
    column->addWidget(padded(m_search, 10, 8, 10, 8));
    // The list alone has a stretch factor and takes the height left over by the rest of the
    // column.
    column->addWidget(padded(m_list, 8, 0, 8, 12), 1);
    column->addWidget(m_divider);
    column->addWidget(padded(m_settingsRow, 8, 6, 8, 6));

    // The refresh rules: changes only, not the first values seen.
    m_messageCount = chat.messages().size();
    m_rows->setCurrentID(chat.currentConversationID());
    connect(&chat, &ChatViewModel::currentConversationChanged, this, &ChatHistorySidebar::currentConversationChanged);
    connect(&chat, &ChatViewModel::messagesChanged, this, &ChatHistorySidebar::messagesChanged);
    connect(&chat, &ChatViewModel::isRespondingChanged, this, &ChatHistorySidebar::refreshSummaries);

    refreshColours();
    // The snapshot is still empty here, so this only sets the list's empty text; the summaries are
    // fetched on the first show.
    applyFilter();
}

ChatHistorySidebar::~ChatHistorySidebar()
{
    // The dialogs belong to the window; they must not call back into a sidebar that is gone.
    delete m_renameDialog.data();
    // A dialog that has already deleted itself on closing leaves a null QPointer, and deleting
    // null does nothing.
    delete m_deleteConfirmation.data();
}

void ChatHistorySidebar::setOnOpenAISettings(std::function<void()> callback)
{
    m_modeMenu->setOpenAISettings(std::move(callback));
}

// Empties the slot before filling it, so it holds at most one view. Null leaves the slot empty and
// hidden, and the name moves back to the left margin.
void ChatHistorySidebar::setCompanionView(QWidget* view)
{
    for (QWidget* old : m_companionSlot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete old;
    m_companionSlot->setVisible(view != nullptr);
    if (!view)
        return;
    view->setParent(m_companionSlot);
    view->setAccessibleName({});
    m_companionSlot->layout()->addWidget(view);
}

QList<ChatHistorySidebar::Summary> ChatHistorySidebar::filteredSummaries(const QList<Summary>& summaries,
                                                                          const QString& query)
{
    const QString needle = trimmedHorizontally(query);
    if (needle.isEmpty())
        return summaries;
    QList<Summary> kept;
    for (const Summary& summary : summaries) {
        // A query of " rep " is trimmed to "rep" and keeps "Report" and "Weekly REPORT".
        if (summary.title.contains(needle, Qt::CaseInsensitive))
            kept.append(summary);
    }
    return kept;
}

QString ChatHistorySidebar::emptyText(const QString& query)
{
    return query.isEmpty() ? u"Your chats appear here."_s : u"No chats match."_s;
}

QString ChatHistorySidebar::query() const { return m_search->query(); }

void ChatHistorySidebar::setQuery(const QString& query) { m_search->setQuery(query); }

// Rebuilds the rows from the stored snapshot without asking the controller, so typing in the
// search field fetches nothing. It runs on a query change and after each new snapshot.
void ChatHistorySidebar::applyFilter()
{
    const QString typed = m_search->query();
    m_rows->setSummaries(filteredSummaries(m_summaries, typed));
    m_list->setEmptyText(emptyText(typed));
}

// Safe to call more often than needed: an equal snapshot returns before the counter and the rows
// are touched. Once the controller is destroyed the last snapshot stays on show.
void ChatHistorySidebar::refreshSummaries()
{
    ChatViewModel* chat = m_chat.data();
    if (!chat)
        return;
    const QList<Summary> fresh = chat->conversationSummaries();
    if (fresh == m_summaries)
        return;
    m_summaries = fresh;
    ++m_snapshotCount;
    applyFilter();
}

void ChatHistorySidebar::currentConversationChanged()
{
    // The id is set even when the summaries turn out equal, as when the user switches between two
    // listed chats. If the new chat is not listed yet, the id waits in the model and marks the row
    // once the refresh adds it.
    if (ChatViewModel* chat = m_chat.data())
        m_rows->setCurrentID(chat->currentConversationID());
    refreshSummaries();
}

void ChatHistorySidebar::messagesChanged()
{
    ChatViewModel* chat = m_chat.data();
    // A change that leaves the number of messages as it was, such as text growing in an existing
    // message, does not fetch the summaries. Going from 4 to 5 messages does.
    if (!chat || chat->messages().size() == m_messageCount)
        return;
    m_messageCount = chat->messages().size();
    refreshSummaries();
}

void ChatHistorySidebar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Later shows skip the fetch, because the controller's signals refresh the snapshot while the
    // sidebar is hidden too.
    m_shownOnce = true;
    refreshSummaries();
}

void ChatHistorySidebar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void ChatHistorySidebar::refreshColours()
{
    QPalette colours = m_divider->palette();
    // A plain QFrame line is drawn in WindowText. Only the divider's own palette is set, so the
    // sidebar gets no further PaletteChange from this and changeEvent does not loop.
    colours.setColor(QPalette::WindowText, DesignTokens::withOpacity(DesignTokens::hairline(palette()), 0.5));
    m_divider->setPalette(colours);
}

QDialog* ChatHistorySidebar::renameDialog() const { return m_renameDialog.data(); }

QLineEdit* ChatHistorySidebar::renameField() const { return m_renameField.data(); }

QMessageBox* ChatHistorySidebar::deleteConfirmation() const { return m_deleteConfirmation.data(); }

// Closes an open rename or delete first, so at most one of the two dialogs is tracked. The closing
// must come before the new state is stored, since it resets m_renaming.
void ChatHistorySidebar::beginRename(const Summary& summary)
{
    closeRename();
    closeDelete();
    // The draft first, so the alert opens with the current title in its field.
    m_renameDraft = summary.title;
    m_renaming = summary;

    // The parent is the window, so the dialog is modal to the whole window and not tied to the
    // sidebar's place in it. It deletes itself on closing, which turns the QPointers to it null.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(u"renameChatDialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(u"Rename Chat"_s);
    dialog->setModal(true);
    auto* title = new QLabel(u"Rename Chat"_s, dialog);
    title->setFont(DesignTokens::font(DesignTokens::TextStyle::headline));
    auto* field = new QLineEdit(m_renameDraft, dialog);
    field->setObjectName(u"renameField"_s);
    field->setPlaceholderText(u"Name"_s);
    field->setAccessibleName(u"Name"_s);
    field->setMinimumWidth(260);
    field->selectAll();
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(u"Cancel"_s, QDialogButtonBox::RejectRole);
    QPushButton* rename = buttons->addButton(u"Rename"_s, QDialogButtonBox::AcceptRole);
    cancel->setObjectName(u"cancelRename"_s);
    rename->setObjectName(u"confirmRename"_s);
    rename->setDefault(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addWidget(buttons);

    // The draft follows each edit, so commitRename needs no access to the field.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_renameDraft = text; });
    connect(buttons, &QDialogButtonBox::accepted, this, &ChatHistorySidebar::commitRename);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Any other way out (Escape, closing the window) also ends the rename.
    connect(dialog, &QDialog::finished, this, [this, dialog, id = summary.id] {
        // False only when the user gave up. commitRename and beginRename close the dialog through
        // closeRename, which has cleared the pointer by then; without this test the old dialog
        // would take the focus and wipe the state on its way out. The id is captured because
        // m_renaming may be gone.
        if (m_renameDialog != dialog)
            return;
        m_renaming.reset();
        // Given up: the keyboard goes back to the row it came from.
        focusRow(m_rows->rowOf(id));
    });
    m_renameDialog = dialog;
    m_renameField = field;
    // open() returns at once, so everything after the user's choice happens in the handlers
    // connected above.
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
}

void ChatHistorySidebar::commitRename()
{
    if (m_renaming) {
        // The chat may have been removed while the dialog was open; a null result skips the rename
        // and the dialog still closes.
        if (Conversation* conversation = m_repository->conversation(m_renaming->id)) {
            // This runs as a slot, and an exception must not travel out of one into Qt's event
            // handling.
            try {
                m_repository->rename(conversation, m_renameDraft);
            } catch (...) {
                // The repository has logged the failed save; the list shows what is stored.
            }
        }
    }
    // Copied before the reset, because the id is needed once the list has been refreshed.
    const std::optional<QUuid> renamed = m_renaming ? std::optional<QUuid>(m_renaming->id) : std::nullopt;
    m_renaming.reset();
    closeRename();
    // Must come before rowOf, as the new title can change which rows are listed. With the query
    // "trip", a chat renamed from "Trip" to "Holiday" drops out; rowOf then gives -1 and focusRow
    // does nothing.
    refreshSummaries();
    if (renamed)
        focusRow(m_rows->rowOf(renamed));
}

void ChatHistorySidebar::closeRename()
{
    m_renaming.reset();
    if (QDialog* dialog = m_renameDialog.data()) {
        // Cleared before close(), which emits finished during the call; the handler then sees
        // another pointer and returns.
        m_renameDialog.clear();
        dialog->close();
    }
}

void ChatHistorySidebar::setShortcutKeys(const QKeySequence& newChat, const QKeySequence& settings)
{
    m_newChat->setHintKeys(newChat);
    m_settingsRow->setHintKeys(settings);
}

// Follows the same pattern as beginRename: close what is open, store the summary, then open a
// dialog that reports back through signals.
void ChatHistorySidebar::beginDelete(const Summary& summary)
{
    closeRename();
    closeDelete();
    m_pendingDelete = summary;

    auto* box = new QMessageBox(window());
    box->setObjectName(u"deleteChatConfirmation"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(u"Delete this chat?"_s);
    // The title is outside text (often the first words of a message): shown as it is.
    OutsideText::setTexts(*box, u"Delete this chat?"_s,
                          u"\u201c"_s + summary.title + u"\u201d and its messages are removed from this computer."_s);
    QPushButton* remove = box->addButton(u"Delete"_s, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    remove->setObjectName(u"confirmDelete"_s);
    cancel->setObjectName(u"cancelDelete"_s);
    // Return and Escape both cancel, so deleting takes a deliberate choice of the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Wide enough for a long chat title to wrap instead of squeezing the box.
    MessageBoxTitle::keepWhole(*box, deleteConfirmationWidth);
    // Relies on buttonClicked arriving before finished: the finished handler resets
    // m_pendingDelete, and confirmDelete would then find nothing to delete.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            confirmDelete();
    });
    connect(box, &QMessageBox::finished, this, [this, box, id = summary.id] {
        // After "Delete", closeDelete has already cleared the pointer, so this handler leaves the
        // focus to confirmDelete.
        if (m_deleteConfirmation != box)
            return;
        m_pendingDelete.reset();
        // Given up: the keyboard goes back to the row it came from.
        focusRow(m_rows->rowOf(id));
    });
    m_deleteConfirmation = box;
    box->open();
}

void ChatHistorySidebar::confirmDelete()
{
    // Copied first because closeDelete resets m_pendingDelete. With nothing pending, the method
    // ends after closing the dialog.
    const std::optional<Summary> doomed = m_pendingDelete;
    closeDelete();
    if (!doomed)
        return;
    // Taken before the deletion, while the chat still has a row.
    const int place = m_rows->rowOf(doomed->id);
    if (ChatViewModel* chat = m_chat.data())
        chat->deleteConversation(doomed->id);
    // The controller's own signals may have refreshed the list during the deletion; the snapshot
    // is then equal and this call does nothing.
    refreshSummaries();
    // The row that took the deleted one's place, or the one before when it was the last; with no
    // row left the user goes on in the message field.
    const int rows = m_rows->rowCount();
    // Deleting C from A, B, C gives place 2 with 2 rows left, clamped to 1, which is B; deleting B
    // gives place 1, now C. A chat that the filter had hidden gives -1, clamped to 0. The test for
    // rows also protects std::clamp, whose upper bound must not be below the lower.
    if (rows > 0)
        focusRow(std::clamp(place, 0, rows - 1));
    else if (m_onFocusMessageField)
        m_onFocusMessageField();
}

void ChatHistorySidebar::focusRow(int row)
{
    // Callers pass the result of rowOf unchecked, so -1 for an unlisted chat ends here. A hidden
    // list, or one in a hidden sidebar, is not given the keyboard.
    if (row < 0 || row >= m_rows->rowCount() || !m_list->isVisible())
        return;
    m_list->setCurrentIndex(m_rows->index(row));
    m_list->setFocus(Qt::OtherFocusReason);
}

void ChatHistorySidebar::closeDelete()
{
    m_pendingDelete.reset();
    if (QMessageBox* box = m_deleteConfirmation.data()) {
        // Cleared before close() for the same reason as in closeRename: the finished handler must
        // not take this for the user giving up.
        m_deleteConfirmation.clear();
        box->close();
    }
}
