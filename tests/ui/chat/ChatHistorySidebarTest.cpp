#include "chat/DiskChatFixture.h"

#include "support/EventLoop.h"
#include "ui/chat/ChatHistoryList.h"
#include "ui/chat/ChatHistoryListModel.h"
#include "ui/chat/ChatHistoryRow.h"
#include "ui/chat/ChatHistorySidebar.h"
#include "ui/chat/SidebarActionRow.h"
#include "ui/chat/SidebarSearchField.h"
#include "ui/shell/ButtonReturnKey.h"
#include "ui/shell/ContextMenuKey.h"
#include "ui/style/SymbolButton.h"

#include <QtGui/QAccessible>
#include <QtGui/QHelpEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

using Summary = ChatHistorySidebar::Summary;

Summary summary(const QString& title, int minutes = 0)
{
    return {QUuid::createUuid(), title, QDateTime(QDate(2026, 3, 1), QTime(9, minutes), Qt::UTC)};
}

QStringList titlesOf(const QList<Summary>& summaries)
{
    QStringList titles;
    for (const Summary& s : summaries)
        titles.append(s.title);
    return titles;
}

TEST(ChatHistorySidebarFilterTest, KeepsTheTitlesThatContainTheTrimmedQueryInTheirOrder)
{
    const QList<Summary> stored{summary(u"Tide tables for Friday"_s, 3), summary(u"Garden plan"_s, 2),
                                summary(u"Friday dinner"_s, 1), summary(u"Straße nach Köln"_s, 0)};
    struct Case {
        const char* name;
        QString query;
        QStringList shown;
        QString emptyText;
    };
    const Case cases[] = {
        {"empty query shows everything", u""_s, titlesOf(stored), u"Your chats appear here."_s},
        {"spaces and tabs only show everything", u"  \t "_s, titlesOf(stored), u"No chats match."_s},
        {"any case, anywhere in the title, newest first", u"friday"_s,
         {u"Tide tables for Friday"_s, u"Friday dinner"_s}, u"No chats match."_s},
        {"surrounding blanks are not part of the query", u"\t GARDEN  "_s, {u"Garden plan"_s}, u"No chats match."_s},
        {"letters beyond ASCII ignore case too", u"KÖLN"_s, {u"Straße nach Köln"_s}, u"No chats match."_s},
        {"inner spaces count", u"tide  tables"_s, {}, u"No chats match."_s},
        {"a line break is not trimmed", u"Garden\n"_s, {}, u"No chats match."_s},
        {"nothing matches", u"zebra"_s, {}, u"No chats match."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titlesOf(ChatHistorySidebar::filteredSummaries(stored, c.query)), c.shown);
        EXPECT_EQ(ChatHistorySidebar::emptyText(c.query), c.emptyText);
    }
}

// A sidebar over the chat controller of a store on disk, with the fake model server behind it.
class ChatHistorySidebarTest : public DiskChatFixture {
protected:
    ChatHistorySidebarTest() { makeSidebar(); }

    void makeSidebar()
    {
        sidebar = std::make_unique<ChatHistorySidebar>(*chat, diskRepository, router, settings);
        sidebar->setOnOpen([this](const QUuid& id) { opened.append(id); });
        sidebar->setOnNewChat([this] { ++newChats; });
        sidebar->setOnOpenSettings([this] { ++settingsOpened; });
        sidebar->resize(248, 560);
        sidebar->show();
    }

    ~ChatHistorySidebarTest() override
    {
        // The sidebar observes the controller: it goes first.
        sidebar.reset();
    }

    QStringList shownTitles() const { return titlesOf(sidebar->rows().summaries()); }
    ChatHistoryList& list() const { return sidebar->list(); }

    void clickAt(const QPoint& at) const
    {
        QTest::mouseClick(list().viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    QPoint titlePoint(int row) const { return list().visualRect(sidebar->rows().index(row)).topLeft() + QPoint(20, 10); }
    QPoint actionsPoint(int row) const { return list().actionsButtonRect(row).center(); }
    // Moves the pointer over a row's title. Qt drops a move to where the pointer already is, and an
    // earlier test's sidebar stood at the same place: the pointer first goes elsewhere.
    void pointAtTitle(int row) const
    {
        QTest::mouseMove(list().viewport(), QPoint(1, 1));
        QTest::mouseMove(list().viewport(), titlePoint(row));
    }

    // The title stored for a conversation, read back from the repository.
    QString storedTitle(const QUuid& id) const
    {
        Conversation* conversation = diskRepository.conversation(id);
        return conversation ? conversation->title() : QString();
    }

    std::unique_ptr<ChatHistorySidebar> sidebar;
    QList<QUuid> opened;
    int newChats = 0;
    int settingsOpened = 0;
};

TEST_F(ChatHistorySidebarTest, ShowsEachSentConversationWithItsTitleNewestFirstAndMarksTheOpenOne)
{
    EXPECT_EQ(shownTitles(), QStringList());
    EXPECT_EQ(list().shownEmptyText(), u"Your chats appear here."_s);

    // The empty new chat is not listed; its first message makes it appear without any call to the
    // sidebar (the message count changed).
    sendAndWait(u"Plan the vegetable garden"_s, {"Start with ", "tomatoes."});
    clock.advance(std::chrono::minutes(1));
    chat->newConversation();
    EXPECT_EQ(shownTitles(), QStringList{u"Plan the vegetable garden"_s});
    EXPECT_EQ(sidebar->rows().currentRow(), -1) << "the new, empty chat is open and not listed";

    sendAndWait(u"Tide tables for Friday"_s, {"High water at noon."});
    EXPECT_EQ(shownTitles(), (QStringList{u"Tide tables for Friday"_s, u"Plan the vegetable garden"_s}));
    EXPECT_EQ(sidebar->rows().currentRow(), 0);
    EXPECT_TRUE(list().shownEmptyText().isEmpty());

    // A click on a title asks the host to open that conversation; the sidebar opens nothing itself.
    clickAt(titlePoint(1));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), sidebar->rows().summaryAt(1)->id);
    EXPECT_EQ(sidebar->rows().currentRow(), 0);

    chat->openConversation(opened.first());
    EXPECT_EQ(sidebar->rows().currentRow(), 1) << "the current mark follows the open conversation";
}

TEST_F(ChatHistorySidebarTest, AGhostChatIsNeitherListedNorMarked)
{
    storedConversation(u"Stored chat"_s);
    chat->newConversation();
    sidebar->refreshSummaries();
    chat->setGhostMode(true);
    ASSERT_TRUE(chat->isGhost());
    addGhostMessage(u"Something private"_s);

    sidebar->refreshSummaries();
    EXPECT_EQ(shownTitles(), QStringList{u"Stored chat"_s});
    EXPECT_EQ(sidebar->rows().currentRow(), -1);
}

TEST_F(ChatHistorySidebarTest, AnEqualSnapshotLeavesTheListUntouched)
{
    storedConversation(u"Garden plan"_s);
    sidebar->refreshSummaries();
    const int snapshots = sidebar->snapshotCount();
    QSignalSpy resets(&sidebar->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&sidebar->rows(), &QAbstractItemModel::dataChanged);

    sidebar->refreshSummaries();
    sidebar->refreshSummaries();
    EXPECT_EQ(sidebar->snapshotCount(), snapshots);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(ChatHistorySidebarTest, TheSearchFieldFiltersAndItsClearButtonShowsForAnyTypedText)
{
    storedConversation(u"Tide tables for Friday"_s, true, 2);
    storedConversation(u"Garden plan"_s, true, 1);
    sidebar->refreshSummaries();
    SymbolButton& clear = sidebar->searchField().clearButton();
    EXPECT_TRUE(clear.isHidden());
    EXPECT_EQ(sidebar->searchField().field().placeholderText(), u"Search chats"_s);

    QTest::keyClicks(&sidebar->searchField().field(), u"  "_s);
    EXPECT_FALSE(clear.isHidden()) << "spaces are text";
    EXPECT_EQ(shownTitles().size(), 2);

    QTest::keyClicks(&sidebar->searchField().field(), u"GARDEN"_s);
    EXPECT_EQ(shownTitles(), QStringList{u"Garden plan"_s});

    sidebar->setQuery(u"zebra"_s);
    EXPECT_EQ(shownTitles(), QStringList());
    EXPECT_EQ(list().shownEmptyText(), u"No chats match."_s);

    QTest::mouseClick(&clear, Qt::LeftButton);
    EXPECT_EQ(sidebar->query(), QString());
    EXPECT_TRUE(clear.isHidden());
    EXPECT_EQ(shownTitles().size(), 2);
}

TEST_F(ChatHistorySidebarTest, ASpacesOnlyQueryWithNothingStoredSaysNoChatsMatch)
{
    sidebar->setQuery(u"   "_s);
    EXPECT_EQ(list().shownEmptyText(), u"No chats match."_s);
    sidebar->setQuery({});
    EXPECT_EQ(list().shownEmptyText(), u"Your chats appear here."_s);
}

TEST_F(ChatHistorySidebarTest, RenamingStoresTheCleanedTitleAndKeepsTheRowInPlace)
{
    const QString longTitle = QString(100, u'x');
    struct Case {
        const char* name;
        QString typed;
        bool confirm;
        QString stored;
    };
    const Case cases[] = {
        {"a new title", u"Spring garden"_s, true, u"Spring garden"_s},
        {"line breaks become spaces", u"Spring\ngarden\r\nplans"_s, true, u"Spring garden plans"_s},
        {"longer than 80 characters keeps the first 80", longTitle, true, longTitle.left(80)},
        {"blank leaves the title", u"  \t "_s, true, u"Garden plan"_s},
        {"cancel leaves the title", u"Something else"_s, false, u"Garden plan"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storedConversation(u"Newest chat"_s, true, 5);
        Conversation* garden = storedConversation(u"Garden plan"_s, true, 1);
        const QUuid id = garden->id();
        sidebar->refreshSummaries();
        ASSERT_EQ(shownTitles().indexOf(u"Garden plan"_s), 1);

        // The row's actions button opens its menu; "Rename…" opens the alert with the current title.
        list().setHoveredRow(1);
        clickAt(actionsPoint(1));
        QMenu* menu = list().rowMenu();
        ASSERT_NE(menu, nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(menu->activeAction(), nullptr) << "opened by the mouse, nothing is current";
        ASSERT_EQ(menu->actions().size(), 3);
        EXPECT_EQ(menu->actions()[0]->text(), u"Rename\u2026"_s);
        EXPECT_TRUE(menu->actions()[1]->isSeparator());
        EXPECT_EQ(menu->actions()[2]->text(), u"Delete\u2026"_s);
        menu->actions()[0]->trigger();
        EXPECT_TRUE(opened.isEmpty()) << "the actions button does not open the conversation";

        ASSERT_NE(sidebar->renameDialog(), nullptr);
        EXPECT_EQ(sidebar->renameDialog()->windowTitle(), u"Rename Chat"_s);
        ASSERT_NE(sidebar->renameField(), nullptr);
        EXPECT_EQ(sidebar->renameField()->text(), u"Garden plan"_s);
        EXPECT_EQ(sidebar->renameField()->placeholderText(), u"Name"_s);
        EXPECT_EQ(sidebar->renaming()->id, id);

        sidebar->renameField()->setText(c.typed);
        const char* button = c.confirm ? "confirmRename" : "cancelRename";
        auto* pressed = sidebar->renameDialog()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr);
        QTest::mouseClick(pressed, Qt::LeftButton);

        EXPECT_FALSE(sidebar->renaming());
        EXPECT_EQ(storedTitle(id), c.stored);
        EXPECT_EQ(shownTitles().indexOf(c.stored), 1) << "renaming keeps updatedAt, so the row keeps its place";

        chat->deleteConversation(id);
        for (const Summary& other : chat->conversationSummaries())
            chat->deleteConversation(other.id);
    }
}

TEST_F(ChatHistorySidebarTest, RenamingAConversationThatWentAwayChangesNothingAndClosesTheAlert)
{
    Conversation* garden = storedConversation(u"Garden plan"_s);
    const QUuid id = garden->id();
    sidebar->refreshSummaries();
    sidebar->beginRename(*sidebar->rows().summaryAt(0));
    sidebar->renameField()->setText(u"Too late"_s);
    chat->deleteConversation(id);

    sidebar->commitRename();
    EXPECT_FALSE(sidebar->renaming());
    EXPECT_EQ(sidebar->renameDialog(), nullptr);
    EXPECT_EQ(shownTitles(), QStringList());
}

// A title made from a first message that looks like markup is shown as its characters in the delete
// confirmation, with no link to follow.
TEST_F(ChatHistorySidebarTest, TheDeleteConfirmationShowsAMarkupTitleAsItsCharacters)
{
    const QString title = uR"(What does <br> do? <b>x</b><a href="https://example.org">y</a>)"_s;
    storedConversation(title);
    sidebar->refreshSummaries();
    sidebar->beginDelete(*sidebar->rows().summaryAt(0));
    QMessageBox* box = sidebar->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    int shown = 0;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->text().contains(u"example.org"_s))
            continue;
        ++shown;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
        EXPECT_TRUE(label->text().contains(title));
    }
    EXPECT_EQ(shown, 1) << "the informative text names the chat";
    box->close();
}

// A short chat title left the box about 190 pixels wide, too narrow for its own window title.
TEST_F(ChatHistorySidebarTest, TheDeleteConfirmationIsWideEnoughForItsTitle)
{
    storedConversation(u"Hi"_s);
    sidebar->refreshSummaries();
    sidebar->beginDelete(*sidebar->rows().summaryAt(0));
    QMessageBox* box = sidebar->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return box->isVisible(); }));
    EXPECT_GE(box->width(), 340);
    box->close();
}

TEST_F(ChatHistorySidebarTest, DeletingAsksFirstAndOnlyDeleteRemovesTheConversation)
{
    Conversation* garden = storedConversation(u"Garden plan"_s);
    const QUuid id = garden->id();
    sidebar->refreshSummaries();

    // The context menu offers the same items; "Delete…" only asks.
    QContextMenuEvent secondary(QContextMenuEvent::Mouse, titlePoint(0), list().viewport()->mapToGlobal(titlePoint(0)));
    QApplication::sendEvent(list().viewport(), &secondary);
    ASSERT_NE(list().rowMenu(), nullptr);
    list().rowMenu()->actions()[2]->trigger();
    QMessageBox* box = sidebar->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Delete this chat?"_s);
    EXPECT_EQ(box->informativeText(), u"\u201cGarden plan\u201d and its messages are removed from this computer."_s);
    EXPECT_NE(diskRepository.conversation(id), nullptr) << "nothing is deleted before the answer";

    QTest::mouseClick(box->findChild<QPushButton*>(u"cancelDelete"_s), Qt::LeftButton);
    EXPECT_FALSE(sidebar->pendingDelete());
    EXPECT_NE(diskRepository.conversation(id), nullptr);
    EXPECT_EQ(shownTitles(), QStringList{u"Garden plan"_s});

    sidebar->beginDelete(*sidebar->rows().summaryAt(0));
    QTest::mouseClick(sidebar->deleteConfirmation()->findChild<QPushButton*>(u"confirmDelete"_s), Qt::LeftButton);
    EXPECT_FALSE(sidebar->pendingDelete());
    EXPECT_EQ(diskRepository.conversation(id), nullptr);
    EXPECT_EQ(shownTitles(), QStringList());
}

TEST_F(ChatHistorySidebarTest, DeletingTheOpenConversationMarksTheOneTheControllerOpensNext)
{
    storedConversation(u"Older chat"_s, true, -5);
    sendAndWait(u"Open chat"_s, {"Hello."});
    ASSERT_EQ(shownTitles(), (QStringList{u"Open chat"_s, u"Older chat"_s}));
    ASSERT_EQ(sidebar->rows().currentRow(), 0);

    sidebar->beginDelete(*sidebar->rows().summaryAt(0));
    sidebar->confirmDelete();
    EXPECT_EQ(shownTitles(), QStringList{u"Older chat"_s});
    EXPECT_EQ(sidebar->rows().currentRow(), 0);
    EXPECT_EQ(chat->currentConversationID(), sidebar->rows().summaryAt(0)->id);
}

TEST_F(ChatHistorySidebarTest, TheCommandRowsCallTheirCallbacksAndShowTheirHintOnlyWhileHovered)
{
    SidebarActionRow& newChat = sidebar->newChatRow();
    SidebarActionRow& settingsRow = sidebar->settingsRow();
    EXPECT_EQ(newChat.title(), u"New Chat"_s);
    EXPECT_EQ(newChat.accessibleName(), u"New Chat"_s);
    // The hints are the keys the menus bind here, as this desktop writes them; none until known.
    EXPECT_EQ(newChat.hint(), std::nullopt);
    sidebar->setShortcutKeys(QKeySequence(u"Ctrl+N"_s), QKeySequence(u"Ctrl+,"_s));
    EXPECT_EQ(newChat.hint(), QKeySequence(u"Ctrl+N"_s).toString(QKeySequence::NativeText));
    EXPECT_FALSE(newChat.hint()->contains(u'\u2318'));
    EXPECT_EQ(settingsRow.title(), u"Settings"_s);
    EXPECT_EQ(settingsRow.hint(), QKeySequence(u"Ctrl+,"_s).toString(QKeySequence::NativeText));

    EXPECT_FALSE(newChat.showsHint());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&newChat, &enter);
    EXPECT_TRUE(newChat.showsHint());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&newChat, &leave);
    EXPECT_FALSE(newChat.showsHint());

    SidebarActionRow withoutHint(u"Plain"_s, u"gearshape"_s, std::nullopt);
    QApplication::sendEvent(&withoutHint, &enter);
    EXPECT_TRUE(withoutHint.isHovered());
    EXPECT_FALSE(withoutHint.showsHint());

    QTest::mouseClick(&newChat, Qt::LeftButton);
    QTest::mouseClick(&settingsRow, Qt::LeftButton);
    EXPECT_EQ(newChats, 1);
    EXPECT_EQ(settingsOpened, 1);
}

// Keyboard only: Return, Enter and Space press the focused command row. Return is left to check
// boxes, radio buttons and the segments of a choice, as Qt has it (a dialog's default).
TEST_F(ChatHistorySidebarTest, ReturnAndSpacePressTheFocusedCommandRow)
{
    const ButtonReturnKey keys;
    QApplication::setActiveWindow(sidebar.get());
    int presses = 0;
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)},
                                         std::pair{Qt::Key_Space, Qt::KeyboardModifiers()}}) {
        SCOPED_TRACE(key);
        for (SidebarActionRow* row : {&sidebar->newChatRow(), &sidebar->settingsRow()}) {
            row->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(row->hasFocus());
            QTest::keyClick(row, key, modifiers);
            ++presses;
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return newChats + settingsOpened == presses; }))
                << row->title().toStdString();
        }
    }
    EXPECT_EQ(newChats, 3);
    EXPECT_EQ(settingsOpened, 3);
    QTest::keyClick(&sidebar->settingsRow(), Qt::Key_Return, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(settingsOpened, 3) << "Shift+Return presses nothing";

    QPushButton push;
    QCheckBox check;
    QRadioButton radio;
    QToolButton tool;
    QPushButton segment;
    segment.setCheckable(true);
    segment.setAutoExclusive(true);
    EXPECT_TRUE(ButtonReturnKey::pressesOnReturn(push));
    EXPECT_FALSE(ButtonReturnKey::pressesOnReturn(segment));
    EXPECT_FALSE(ButtonReturnKey::pressesOnReturn(check));
    EXPECT_FALSE(ButtonReturnKey::pressesOnReturn(radio));
    EXPECT_TRUE(ButtonReturnKey::pressesOnReturn(tool));
    EXPECT_TRUE(ButtonReturnKey::pressesOnReturn(sidebar->newChatRow()));
}

TEST_F(ChatHistorySidebarTest, TheActionsButtonShowsOnTheCurrentOrHoveredRowAndKeepsItsPlace)
{
    storedConversation(u"Other chat"_s, true, -5);
    sendAndWait(u"Open chat"_s, {"Hello."});
    ASSERT_EQ(sidebar->rows().currentRow(), 0);
    struct Case {
        int row;
        int hovered;
        bool shown;
    };
    for (const Case c : {Case{0, -1, true}, Case{1, -1, false}, Case{1, 1, true}, Case{0, 1, true}}) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << ", hovered " << c.hovered);
        list().setHoveredRow(c.hovered);
        const bool current = sidebar->rows().index(c.row).data(ChatHistoryListModel::IsCurrentRole).toBool();
        EXPECT_EQ(ChatHistoryRow::showsActionsButton(list().hoveredRow() == c.row, current), c.shown);
    }
    // The button's square is the same whether shown or not, so the title's room never changes.
    EXPECT_EQ(list().actionsButtonRect(1).width(), 18);
    EXPECT_EQ(list().actionsButtonRect(0).right(), list().actionsButtonRect(1).right());

    // Moving the pointer over a row hovers it; leaving the list clears it.
    pointAtTitle(1);
    EXPECT_EQ(list().hoveredRow(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&list(), &leave);
    EXPECT_EQ(list().hoveredRow(), -1);
}

// The actions button says what it does when the pointer rests on it, and assistive technology finds
// it inside its row as a button named after the conversation, whose press opens the row's menu.
// Run on its own (as ctest runs it), the sidebar's list is the first of the process, as in the
// application.
TEST_F(ChatHistorySidebarTest, TheActionsButtonHasATooltipAndAnAccessibleNameThatNamesItsChat)
{
    storedConversation(u"Other chat"_s, true, -5);
    sendAndWait(u"Open chat"_s, {"Hello."});
    ASSERT_EQ(sidebar->rows().rowCount(), 2);

    // The tooltip shows over the drawn button, not over the title.
    QHelpEvent overTitle(QEvent::ToolTip, titlePoint(0), list().viewport()->mapToGlobal(titlePoint(0)));
    QApplication::sendEvent(list().viewport(), &overTitle);
    EXPECT_TRUE(QToolTip::text().isEmpty());
    QHelpEvent overButton(QEvent::ToolTip, actionsPoint(0), list().viewport()->mapToGlobal(actionsPoint(0)));
    QApplication::sendEvent(list().viewport(), &overButton);
    EXPECT_EQ(QToolTip::text(), u"Rename or delete"_s);
    QToolTip::hideText();

    QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(&list());
    ASSERT_NE(listInterface, nullptr);
    ASSERT_EQ(listInterface->childCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QString title = sidebar->rows().summaryAt(row)->title;
        SCOPED_TRACE(title.toStdString());
        QAccessibleInterface* rowInterface = listInterface->child(row);
        ASSERT_NE(rowInterface, nullptr);
        EXPECT_EQ(rowInterface->role(), QAccessible::ListItem);
        EXPECT_EQ(rowInterface->text(QAccessible::Name), title);
        ASSERT_EQ(rowInterface->childCount(), 1);
        QAccessibleInterface* button = rowInterface->child(0);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), u"More for "_s + title);
        EXPECT_EQ(button->text(QAccessible::Description), u"Rename or delete"_s);
        EXPECT_EQ(button->parent(), rowInterface);
        EXPECT_EQ(rowInterface->indexOfChild(button), 0);
    }
    QAccessibleInterface* second = listInterface->child(1)->child(0);
    ASSERT_NE(second->actionInterface(), nullptr);
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_NE(list().rowMenu(), nullptr);
    list().rowMenu()->close();
}

// A row's accessible actions do what the mouse and the keyboard do with it: press opens its chat as
// a click does, its menu opens as a right click does, and it takes the keyboard.
TEST_F(ChatHistorySidebarTest, ARowsAccessibleActionsOpenItsChatShowItsMenuAndTakeTheKeyboard)
{
    storedConversation(u"Other chat"_s, true, -5);
    sendAndWait(u"Open chat"_s, {"Hello."});
    ASSERT_EQ(sidebar->rows().rowCount(), 2);
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&list())->child(1);
    ASSERT_NE(row, nullptr);
    QAccessibleActionInterface* actions = row->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction(),
                           QAccessibleActionInterface::setFocusAction()}));

    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), sidebar->rows().summaryAt(1)->id);

    actions->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_NE(list().rowMenu(), nullptr);
    list().rowMenu()->close();

    list().setCurrentIndex(sidebar->rows().index(0));
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(sidebar->window()->focusWidget(), &list());
    EXPECT_EQ(list().currentIndex().row(), 1);
}

// Keyboard only: the Menu key and Shift+F10 open the current row's actions, as a right click does,
// and the row's "Rename…" and "Delete…" act on that row. Other keys with F10 open nothing.
// A rename or delete leaves the keyboard where the user's work goes on, on a row a screen reader
// then reads: the renamed chat's row; the row that took the deleted one's place, or the one before
// when it was the last, or the message field when no row is left; the row itself after a Cancel.
TEST_F(ChatHistorySidebarTest, AfterARenameOrADeleteTheKeyboardIsOnTheRowTheWorkGoesOnWith)
{
    int messageFieldFocused = 0;
    sidebar->setOnFocusMessageField([&] { ++messageFieldFocused; });
    struct Case {
        const char* name;
        QString acted;  // the chat whose row's dialog opens
        bool rename;
        QString button;
        QString focusedRow;  // the row with the keyboard after; empty: the message field
    };
    const Case cases[] = {
        {"rename", u"Middle chat"_s, true, u"confirmRename"_s, u"Middle chat renamed"_s},
        {"rename given up", u"Middle chat"_s, true, u"cancelRename"_s, u"Middle chat"_s},
        {"delete given up", u"Middle chat"_s, false, u"cancelDelete"_s, u"Middle chat"_s},
        {"delete: the row after", u"Middle chat"_s, false, u"confirmDelete"_s, u"Older chat"_s},
        {"delete the last row: the one before", u"Older chat"_s, false, u"confirmDelete"_s, u"Middle chat"_s},
        {"delete the only row: the message field", u"Only chat"_s, false, u"confirmDelete"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Summary& other : chat->conversationSummaries())
            chat->deleteConversation(other.id);
        if (c.acted == u"Only chat"_s) {
            storedConversation(u"Only chat"_s, true, 0);
        } else {
            storedConversation(u"Older chat"_s, true, -5);
            storedConversation(u"Middle chat"_s, true, -3);
            storedConversation(u"Newer chat"_s, true, -1);
        }
        sidebar->refreshSummaries();
        messageFieldFocused = 0;
        QApplication::setActiveWindow(sidebar.get());
        const int row = sidebar->rows().rowOf(sidebar->rows().summaries().at(shownTitles().indexOf(c.acted)).id);
        list().setCurrentIndex(sidebar->rows().index(row));
        list().setFocus(Qt::TabFocusReason);
        // The way the row's menu asks.
        if (c.rename)
            Q_EMIT list().renameRequested(row);
        else
            Q_EMIT list().deleteRequested(row);
        QWidget* dialog = c.rename ? static_cast<QWidget*>(sidebar->renameDialog()) : sidebar->deleteConfirmation();
        ASSERT_NE(dialog, nullptr);
        if (c.rename)
            sidebar->renameField()->setText(c.acted + u" renamed"_s);
        auto* button = dialog->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        // As on a desktop: the dialog comes to the front, and when it closes the window does again.
        QApplication::setActiveWindow(dialog);
        QSignalSpy said(&list(), &ChatHistoryList::currentRowSaid);
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::setActiveWindow(sidebar.get());
        QCoreApplication::processEvents();

        if (c.focusedRow.isEmpty()) {
            EXPECT_EQ(sidebar->rows().rowCount(), 0);
            EXPECT_EQ(messageFieldFocused, 1);
            continue;
        }
        EXPECT_EQ(messageFieldFocused, 0);
        EXPECT_EQ(sidebar->window()->focusWidget(), &list());
        ASSERT_TRUE(list().currentIndex().isValid());
        EXPECT_EQ(sidebar->rows().summaryAt(list().currentIndex().row())->title, c.focusedRow);
        // A screen reader is told the row, not only the list.
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.last().constFirst().toInt(), list().currentIndex().row());
    }
}

TEST_F(ChatHistorySidebarTest, TheMenuKeyAndShiftF10OpenTheCurrentRowsActions)
{
    storedConversation(u"Older chat"_s, true, -5);
    storedConversation(u"Newer chat"_s, true, -1);
    sidebar->refreshSummaries();
    ASSERT_EQ(sidebar->rows().rowCount(), 2);
    const ContextMenuKey keys;
    QApplication::setActiveWindow(sidebar.get());
    list().setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list().hasFocus());
    QTest::keyClick(&list(), Qt::Key_Down);
    ASSERT_EQ(list().currentIndex().row(), 1);

    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } cases[] = {
        {"Menu", Qt::Key_Menu, Qt::NoModifier, true},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
        {"F10", Qt::Key_F10, Qt::NoModifier, false},
        {"Ctrl+Shift+F10", Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(&list(), c.key, c.modifiers);
        QMenu* menu = list().rowMenu();
        if (!c.opens) {
            EXPECT_TRUE(menu == nullptr || !menu->isVisible());
            continue;
        }
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts.append(action->text());
        }
        EXPECT_EQ(texts, (QStringList{u"Rename\u2026"_s, u"Delete\u2026"_s}));
        // Opened from the keyboard it starts on its first item, which a screen reader then says.
        QCoreApplication::processEvents();
        EXPECT_EQ(menu->activeAction(), menu->actions().constFirst());
        QSignalSpy renames(&list(), &ChatHistoryList::renameRequested);
        menu->actions().constFirst()->trigger();
        ASSERT_EQ(renames.count(), 1);
        EXPECT_EQ(renames.constFirst().constFirst().toInt(), 1) << "the current row's, not the first";
        menu->close();
        QCoreApplication::processEvents();
    }
}

// A title too long for the sidebar is drawn cut, and the pointer resting on it shows the whole title;
// a title that fits has no tooltip, and the actions button keeps its own over a cut title.
TEST_F(ChatHistorySidebarTest, ATitleCutShortShowsItsWholeTextInATooltip)
{
    QString longTitle;
    while (longTitle.size() < 200)
        longTitle += u"Notes on the tide tables for the harbour walk on Friday "_s;
    longTitle.truncate(200);
    storedConversation(longTitle, true, -5);
    sendAndWait(u"Open chat"_s, {"Hello."});
    ASSERT_EQ(sidebar->rows().rowCount(), 2);
    ASSERT_EQ(sidebar->rows().summaryAt(1)->title, longTitle);
    pointAtTitle(1);
    ASSERT_EQ(list().hoveredRow(), 1);

    const auto toolTipAt = [this](QPoint at) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, list().viewport()->mapToGlobal(at));
        QApplication::sendEvent(list().viewport(), &help);
        const QString shown = QToolTip::text();
        QToolTip::hideText();
        return shown;
    };
    const QRect longRow = list().visualRect(sidebar->rows().index(1));
    struct Case {
        const char* name;
        QPoint at;
        QString expected;
    };
    // The first case shows none: a tooltip just hidden keeps its text until it has faded.
    const Case cases[] = {
        {"a title that fits", titlePoint(0), QString()},
        {"the start of a cut title", titlePoint(1), longTitle},
        {"the end of a cut title, by the button", ChatHistoryRow::titleRect(longRow).topRight() + QPoint(-2, 8),
         longTitle},
        {"the actions button over a cut title", actionsPoint(1), u"Rename or delete"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolTipAt(c.at), c.expected) << c.name;
}

}  // namespace
}  // namespace ChatTest
