// The chat panel on an application state over a temporary data folder: the sidebar's docked and
// drawer places around the 688-point threshold, Escape, dropped files, the Ghost-departure alert,
// the greeting, the composer area's order, the companion's bubble, and a whole chat against the
// fake model server.
#include "ui/shell/ChatPanelView.h"

#include "appstate/AppStateFixture.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "chat/ChatViewModel.h"
#include "chat/VoiceCapturing.h"
#include "companion/CompanionArtStore.h"
#include "companion/CompanionViewModel.h"
#include "providers/AITool.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "ui/chat/ApprovalCardSlot.h"
#include "ui/chat/ChatHistoryList.h"
#include "ui/chat/ChatHistoryListModel.h"
#include "ui/chat/ChatHistorySidebar.h"
#include "ui/chat/ChatModeMenu.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ComposerGhostToggle.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/chat/SidebarActionRow.h"
#include "ui/chat/ToolApprovalCard.h"
#include "ui/companion/CompanionAnimationView.h"
#include "ui/companion/CompanionGreetingView.h"
#include "ui/companion/CompanionSpeechBubble.h"
#include "ui/shell/MainWindowBackground.h"
#include "ui/style/SymbolButton.h"
#include "ui/shell/TitleBarRow.h"
#include "ui/style/DesignTokens.h"

#include <QtCore/QMimeData>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;

namespace {

// A capture that starts at once and counts cancellations.
class InstantCapture final : public VoiceCapturing {
public:
    // A null exception pointer means that starting succeeded. The callback runs inside start(), so
    // the chat is recording as soon as beginVoiceInput() returns.
    void start(std::function<void(std::exception_ptr)> started) override { started(nullptr); }
    // Finishes at once with an empty transcript, so no words reach the draft.
    void stop(std::function<void(QString)> finished) override { finished(QString()); }
    void cancel() override { ++cancels; }
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }

    int cancels = 0;
};

// Gives each test a shown, active panel over a freshly built application state, with voice input
// faked and animation reduced.
class ChatPanelViewTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it provides the defaults that the next line writes to.
        AppStateFixture::SetUp();
        // Written before build(), so the application state finds onboarding already done when it
        // is created.
        defaults->setBool(true, u"onboardingComplete"_s);
        build();
        chat = state->chatViewModel();
        ASSERT_NE(chat, nullptr);
        chat->setVoiceCapturing(&capture);
        // The sidebar moves at once unless a test looks at its slide.
        state->settings().setReduceAnimation(true);
        ChatPanelView::Actions actions;
        actions.openSettings = [this] { ++settingsOpened; };
        panel = std::make_unique<ChatPanelView>(*state, *chat, std::move(actions));
        panel->resize(1000, 700);
        panel->show();
        // Focus and key tests need an active window; the round of events after it lets the first
        // layout settle.
        QApplication::setActiveWindow(panel.get());
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // The panel was built on references to the state and the chat, so it goes before either of
        // them.
        panel.reset();
        // SetUp() may have stopped before the chat was found. Otherwise the running turn is
        // stopped and waited for, so that no reply is still in flight when the base takes the
        // state down.
        if (chat) {
            chat->stopResponding();
            TestSupport::processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        }
        AppStateFixture::TearDown();
    }

    void resizePanel(int width, int height = 700)
    {
        panel->resize(width, height);
        // Delivers the events that the resize leaves waiting, so that callers can read positions
        // straight away.
        QCoreApplication::processEvents();
    }

    // A stored conversation with one message.
    QUuid storeConversation(const QString& title)
    {
        const TextSealer& sealer = LocalDataVault::textSealer();
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), title, clock.now());
        // The title doubles as the message's text. The message joins the conversation before the
        // insert, so a single save stores both.
        conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, title, clock.now(),
                                                 MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
        state->repository()->context().insert(conversation);
        state->repository()->save();
        // Returns the id and not the object, because the chat and the sidebar are asked about
        // conversations by id.
        return conversation->id();
    }

    // Sent to the window and not to a particular widget, so the key finds its receiver the way a
    // real press does.
    void pressEscape() { QTest::keyClick(panel->windowHandle(), Qt::Key_Escape); }

    // Whether `upper` lies wholly above `lower` in the panel.
    bool above(QWidget* upper, QWidget* lower) const
    {
        // The two widgets may have different parents, so both are mapped to the panel before they
        // are compared.
        const QRect a(upper->mapTo(panel.get(), QPoint()), upper->size());
        const QRect b(lower->mapTo(panel.get(), QPoint()), lower->size());
        // QRect::bottom() is the last row inside the rectangle. Widgets that touch therefore count
        // as above: one from 0 to 9 and the next starting at 10 gives 9 < 10.
        return a.bottom() < b.top();
    }

    InstantCapture capture;
    // Borrowed from the application state; null until SetUp() has fetched it.
    ChatViewModel* chat = nullptr;
    // Held by pointer so that TearDown() can destroy it ahead of the state.
    std::unique_ptr<ChatPanelView> panel;
    int settingsOpened = 0;
};

// Ctrl+N or New Chat from the sidebar's list: the words typed next go into the new chat's message
// field. Opening a saved chat from the list leaves the keyboard in the list, to go on browsing.
TEST_F(ChatPanelViewTest, ANewChatTakesTheKeyboardToItsMessageField)
{
    const QUuid garden = storeConversation(u"Garden plan"_s);
    state->settings().setChatHistoryOpen(true);
    resizePanel(1100);
    ChatHistorySidebar* sidebar = panel->sidebar();
    ASSERT_NE(sidebar, nullptr);
    // Refreshed by hand, because the conversation was stored through the repository and not
    // through the chat.
    sidebar->refreshSummaries();
    QWidget* field = panel->findChild<ComposerTextView*>();
    auto* list = sidebar->findChild<QWidget*>(u"chatHistoryList"_s);
    ASSERT_NE(field, nullptr);
    ASSERT_NE(list, nullptr);

    // Puts the keyboard where a click in the list would leave it, so both halves of the test start
    // from the list.
    list->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(list->hasFocus());
    chat->openConversation(garden);
    EXPECT_TRUE(list->hasFocus()) << "a saved chat opened from the list keeps the keyboard there";

    chat->newConversation();
    // The focus may move on a later turn of the event loop, so this waits for it.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return field->hasFocus(); }));
}

// Keyboard only: Tab and Shift+Tab from the message field reach every control of the sidebar and the
// composer, each a visible widget, and come back to the message field.
TEST_F(ChatPanelViewTest, TabAndShiftTabReachEveryControlAndComeBackToTheMessageField)
{
    storeConversation(u"Garden plan"_s);
    state->settings().setChatHistoryOpen(true);
    resizePanel(1100);
    ChatHistorySidebar* sidebar = panel->sidebar();
    ASSERT_NE(sidebar, nullptr);
    sidebar->refreshSummaries();
    QWidget* field = panel->findChild<ComposerTextView*>();
    ASSERT_NE(field, nullptr);
    // Checked below by membership, not by order, so controls may change places in the tab chain. A
    // control that findChild() does not find is a null entry, caught before it is looked for.
    const QList<QWidget*> expected{
        &sidebar->newChatRow(),
        &sidebar->settingsRow(),
        sidebar->findChild<QWidget*>(u"chatModeMenu"_s),
        sidebar->findChild<QLineEdit*>(u"searchField"_s),
        sidebar->findChild<QWidget*>(u"chatHistoryList"_s),
        static_cast<QWidget*>(panel->composer()->ghostToggle()),
        static_cast<QWidget*>(panel->composer()->attachButton()),
        static_cast<QWidget*>(panel->composer()->voiceButton()),
    };
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift+Tab" : "Tab");
        // Both directions start from the message field, so coming back to it means a whole round
        // was made.
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(field->hasFocus());
        QList<QWidget*> stops;
        // The limit stops the walk if the chain never returns to the field, for instance when two
        // controls pass the focus back and forth; the check after the loop then fails.
        for (int step = 0; step < 40; ++step) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            // Qt reports Shift+Tab as the Backtab key with the Shift modifier.
            if (backwards)
                QTest::keyClick(focused, Qt::Key_Backtab, Qt::ShiftModifier);
            else
                QTest::keyClick(focused, Qt::Key_Tab);
            focused = QApplication::focusWidget();
            // Leaves before the append, so the message field itself is never among the stops.
            if (focused == field)
                break;
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
            stops.append(focused);
        }
        EXPECT_EQ(QApplication::focusWidget(), field) << "the chain comes back to the message field";
        for (QWidget* control : expected) {
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(stops.contains(control)) << control->objectName().toStdString();
        }
    }
}

// Sets the setting and the width for each case, compares frame, dimming and chat column with the
// layout, then presses Escape to see whether the setting changes.
TEST_F(ChatPanelViewTest, AnOpenSidebarDocksBesideAWideChatAndBecomesADrawerOverANarrowOne)
{
    using Layout = ChatPanelView::SidebarLayout;
    struct Case {
        const char* name;
        int width;
        bool open;
        Layout layout;
        bool escapeCloses;
    };
    // The cases on both sides of the threshold pin it exactly: at 688 the chat still has the 440
    // it needs beside the sidebar, and one point less turns the sidebar into a drawer.
    const Case cases[] = {
        {"700 wide, open: docked, Escape leaves it", 700, true, Layout::docked, false},
        {"688 wide, open: the chat keeps exactly 440", 688, true, Layout::docked, false},
        {"687 wide, open: drawer", 687, true, Layout::drawer, true},
        {"680 wide, open: drawer, Escape closes it", 680, true, Layout::drawer, true},
        {"680 wide, closed: hidden", 680, false, Layout::hidden, false},
        {"1000 wide, closed: hidden", 1000, false, Layout::hidden, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->settings().setChatHistoryOpen(c.open);
        resizePanel(c.width);
        ASSERT_EQ(panel->sidebarLayout(), c.layout);
        EXPECT_EQ(panel->sidebarFrame()->isVisible(), c.layout != Layout::hidden);
        // Only a drawer dims the chat behind it; docked and hidden leave the dimming layer
        // invisible.
        EXPECT_EQ(panel->dimmingLayer()->isVisible(), c.layout == Layout::drawer);
        if (c.layout != Layout::hidden) {
            EXPECT_EQ(panel->sidebar()->width(), ChatPanelView::sidebarWidth);
        }
        // Docked, the chat starts after the sidebar; under a drawer it keeps the whole width.
        EXPECT_EQ(panel->chatColumn()->x(), c.layout == Layout::docked ? ChatPanelView::sidebarWidth + 1 : 0);

        pressEscape();
        // Open at 700, the setting stays on; open at 687, Escape turns it off; closed, it is off
        // before and after.
        EXPECT_EQ(state->settings().chatHistoryOpen(), c.open && !c.escapeCloses);
    }
}

// The setting says whether the user wants the sidebar, the width says how it is shown. Because
// narrowing leaves the setting alone, widening brings the docked sidebar back.
TEST_F(ChatPanelViewTest, ResizingAcrossTheThresholdMovesTheSidebarWithoutTouchingTheSetting)
{
    state->settings().setChatHistoryOpen(true);
    resizePanel(900);
    EXPECT_EQ(panel->sidebarLayout(), ChatPanelView::SidebarLayout::docked);
    resizePanel(600);
    EXPECT_EQ(panel->sidebarLayout(), ChatPanelView::SidebarLayout::drawer);
    resizePanel(900);
    EXPECT_EQ(panel->sidebarLayout(), ChatPanelView::SidebarLayout::docked);
    EXPECT_TRUE(state->settings().chatHistoryOpen());

    // A click on the dimming closes the drawer.
    resizePanel(600);
    // At x 500 the click falls in the part of the 600 wide panel that the drawer leaves free.
    QTest::mouseClick(panel->dimmingLayer(), Qt::LeftButton, {}, QPoint(500, 300));
    EXPECT_FALSE(state->settings().chatHistoryOpen());
    EXPECT_FALSE(panel->dimmingLayer()->isVisible());
}

// A change of the setting runs a slide, which the test moves by hand; a change of width places the
// sidebar directly.
TEST_F(ChatPanelViewTest, OpeningAndClosingSlideTheSidebarWhileResizingMovesItAtOnce)
{
    // Closed while animation is still reduced, so that this change starts no slide of its own and
    // the first one is the opening in the loop.
    state->settings().setChatHistoryOpen(false);
    state->settings().setReduceAnimation(false);
    resizePanel(900);
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "opening" : "closing");
        state->settings().setChatHistoryOpen(open);
        QVariantAnimation* slide = panel->sidebarSlide();
        ASSERT_NE(slide, nullptr);
        // Paused so that real time can't move it; the test sets the time itself and gets the same
        // picture on each run.
        slide->pause();
        slide->setCurrentTime(slide->duration() / 4);
        EXPECT_GT(panel->sidebarPresence(), 0);
        EXPECT_LT(panel->sidebarPresence(), 1);
        // Part of the way: the sidebar is partly off the leading edge and the chat follows it.
        EXPECT_LT(panel->sidebarFrame()->x(), 0);
        // QRect::right() is the last column inside the frame, so one more is the first column
        // after it. The chat has to touch the frame at each moment of the slide, with neither gap
        // nor overlap.
        EXPECT_EQ(panel->chatColumn()->x(), panel->sidebarFrame()->geometry().right() + 1);
        // Qt stops an animation that is set to its full duration, so this also runs whatever
        // happens at the end of a slide.
        slide->setCurrentTime(slide->duration());
        EXPECT_EQ(panel->sidebarPresence(), open ? 1 : 0);
        EXPECT_EQ(panel->sidebarFrame()->isVisible(), open);
        EXPECT_EQ(panel->chatColumn()->x(), open ? ChatPanelView::sidebarWidth + 1 : 0);
    }
    state->settings().setChatHistoryOpen(true);
    // Ends the opening slide, so that the null pointer checked below comes from the resize having
    // started none.
    panel->sidebarSlide()->setCurrentTime(panel->sidebarSlide()->duration());
    // Crosses the threshold with the sidebar open: it becomes a drawer at its final place, with no
    // slide under way.
    resizePanel(600);
    EXPECT_EQ(panel->sidebarSlide(), nullptr);
    EXPECT_EQ(panel->sidebarFrame()->x(), 0);
}

// Tries both ways of choosing, a new chat and a saved one, at a width on either side of the
// threshold.
TEST_F(ChatPanelViewTest, ChoosingInTheDrawerClosesItWhileTheDockedSidebarStays)
{
    const QUuid garden = storeConversation(u"Garden plan"_s);
    struct Case {
        const char* name;
        int width;
        bool newChat;
        bool staysOpen;
    };
    const Case cases[] = {
        {"docked: open a conversation", 800, false, true},
        {"docked: new chat", 800, true, true},
        {"drawer: open a conversation", 600, false, false},
        {"drawer: new chat", 600, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drawer cases turn the setting off, so it is turned on again for each case.
        state->settings().setChatHistoryOpen(true);
        resizePanel(c.width);
        panel->sidebar()->refreshSummaries();
        if (c.newChat) {
            // Starts from the saved conversation, so that the new chat's id has something to
            // differ from.
            chat->openConversation(garden);
            QTest::mouseClick(&panel->sidebar()->newChatRow(), Qt::LeftButton);
            EXPECT_NE(chat->currentConversationID(), garden);
        } else {
            chat->openConversation(std::nullopt);
            // Walks the rows until one has the wanted id or there are no more. The assertion after
            // it tells the two endings apart.
            int row = 0;
            while (panel->sidebar()->rows().summaryAt(row) && panel->sidebar()->rows().summaryAt(row)->id != garden)
                ++row;
            ASSERT_TRUE(panel->sidebar()->rows().summaryAt(row).has_value());
            // Stands in for the user choosing the row: the list's own signal is sent, without a
            // click at a computed position.
            Q_EMIT panel->sidebar()->list().openRequested(row);
            EXPECT_EQ(chat->currentConversationID(), garden);
        }
        EXPECT_EQ(state->settings().chatHistoryOpen(), c.staysOpen);
    }
}

// Shows the order in which Escape is used up: first the recording, then the drawer, then nothing,
// and each press does just one of them.
TEST_F(ChatPanelViewTest, EscapeCancelsRecordingFirstAndIsOtherwiseLeftToTheComposer)
{
    state->settings().setChatHistoryOpen(true);
    // Narrow enough for a drawer, since a docked sidebar would not answer to Escape.
    resizePanel(600);
    chat->beginVoiceInput();
    ASSERT_TRUE(chat->isRecordingVoice());

    // One press cancels the recording and leaves the drawer open.
    pressEscape();
    EXPECT_FALSE(chat->isRecordingVoice());
    EXPECT_EQ(capture.cancels, 1);
    EXPECT_TRUE(state->settings().chatHistoryOpen());

    // The next one closes the drawer; with nothing left the panel declines.
    EXPECT_TRUE(panel->handleEscape());
    EXPECT_FALSE(state->settings().chatHistoryOpen());
    EXPECT_FALSE(panel->handleEscape());
}

// Calls the panel's drop handling with lists of URLs; the real drag events have their own test
// below.
TEST_F(ChatPanelViewTest, ADropAttachesTheFirstFileOnly)
{
    // Off, so that a dropped file stays a pending attachment that the test can look at.
    state->settings().setAutoSummarizeDroppedFiles(false);
    // Writes a real picture to the test's data folder, because the attachment is made from a file
    // on disk. The check is an EXPECT since the lambda returns a value.
    auto file = [this](const QString& name) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        EXPECT_TRUE(picture.save(data.filePath(name)));
        return QUrl::fromLocalFile(data.filePath(name));
    };
    const QUrl first = file(u"first.png"_s);
    const QUrl second = file(u"second.png"_s);
    const QUrl third = file(u"third.png"_s);
    const QUrl web(u"https://example.com/picture.png"_s);
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::optional<QString> attached;
    };
    const Case cases[] = {
        {"three files: the first", {first, second, third}, u"first.png"_s},
        {"a web link before a file: the file", {web, second}, u"second.png"_s},
        {"only a web link: nothing", {web}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the attachment of the case before; otherwise the wait below would succeed at once
        // with the old file.
        chat->setPendingAttachment(std::nullopt);
        // The result says whether anything was taken, which for a lone web link or an empty list
        // is false.
        EXPECT_EQ(panel->dropURLs(c.urls), c.attached.has_value());
        if (c.attached) {
            // The attachment may arrive after the call has returned. If it never does, the failure
            // prints the error banner, which may say why.
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }))
                << (chat->errorBanner() ? chat->errorBanner()->message.toStdString() : std::string("no banner"));
            EXPECT_EQ(chat->pendingAttachment()->filename, *c.attached);
        } else {
            // One round of events gives an attachment that should not exist the chance to appear.
            QCoreApplication::processEvents();
            EXPECT_FALSE(chat->pendingAttachment().has_value());
        }
    }
}

// Real drag events on the message field: a file goes past the field to the panel, which attaches
// it and outlines itself while the drag is over it; dragged text goes into the draft.
TEST_F(ChatPanelViewTest, AFileDraggedOntoTheMessageFieldIsAttachedAndTextIsTyped)
{
    state->settings().setAutoSummarizeDroppedFiles(false);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(data.filePath(u"dropped.png"_s)));
    ComposerTextView* text = panel->composer()->textView();
    // In a Qt scroll area the viewport receives the drag events, not the outer widget.
    QWidget* target = text->viewport();
    const QPoint at = target->rect().center();

    // A drag event keeps only a pointer to its data, so the data has to live until the drop has
    // been delivered.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(data.filePath(u"dropped.png"_s))});
    QDragEnterEvent enter(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() returns once the event has been handled, so acceptance and outline can be read
    // on the next lines.
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(panel->isDropTargeted()) << "the dashed outline shows";
    QDropEvent drop(at, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The drop ends the drag, so the outline must go although no leave event is sent.
    EXPECT_FALSE(panel->isDropTargeted());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    EXPECT_EQ(chat->pendingAttachment()->filename, u"dropped.png"_s);
    // The path must show up in neither the field nor the draft behind it, in case one of them took
    // the drop as text.
    EXPECT_EQ(text->toPlainText(), QString()) << "no file URL in the draft";
    EXPECT_EQ(chat->draft(), QString());

    // Plain text without URLs: the field keeps this drag for itself, and so the panel shows no
    // outline.
    QMimeData words;
    words.setText(u"basil and thyme"_s);
    QDragEnterEvent wordsEnter(at, Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &wordsEnter);
    EXPECT_TRUE(wordsEnter.isAccepted());
    EXPECT_FALSE(panel->isDropTargeted());
    QDropEvent wordsDrop(at, Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &wordsDrop);
    EXPECT_EQ(text->toPlainText(), u"basil and thyme"_s);
}

// Starts a Ghost chat, tries to leave it and answers the alert in each possible way, then checks
// where the chat stands and what was stored.
TEST_F(ChatPanelViewTest, TheGhostDepartureAlertDropsKeepsOrStays)
{
    // dismiss closes the alert without pressing any of its buttons.
    enum class Answer { drop, keep, cancel, dismiss };
    struct Case {
        const char* name;
        Answer answer;
        bool staysInGhost;
        bool saved;
    };
    const Case cases[] = {
        {"Drop leaves and throws the chat away", Answer::drop, false, false},
        {"Keep saves the chat, then leaves", Answer::keep, false, true},
        {"Cancel stays in the Ghost chat", Answer::cancel, true, false},
        {"closing the alert counts as Cancel", Answer::dismiss, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->newGhostChat();
        Conversation* ghost = chat->ghostConversation();
        ASSERT_NE(ghost, nullptr);
        const QUuid ghostID = ghost->id();
        // Gives the Ghost chat some content, so that Keep has something to store and Drop
        // something to throw away.
        ghost->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                          u"remember the milk"_s, clock.now(), MessageStatus::delivered, std::nullopt,
                                          std::nullopt, ghost));

        // Asks to leave by way of the application state. The Ghost chat is still open at this
        // point, waiting for the alert's answer.
        state->newChat();
        QMessageBox* alert = panel->ghostDepartureAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), u"Drop this Ghost chat?"_s);
        EXPECT_EQ(alert->informativeText(),
                  u"It was never saved, so it goes when you leave it. Keep it first if you want it back."_s);
        // Checked as a set, because a message box arranges its buttons in the order usual on the
        // platform.
        QStringList buttons;
        for (QAbstractButton* button : alert->buttons())
            buttons << button->text();
        EXPECT_EQ(buttons.size(), 3);
        EXPECT_TRUE(buttons.contains(u"Drop"_s) && buttons.contains(u"Keep"_s) && buttons.contains(u"Cancel"_s));

        auto button = [&](const QString& text) {
            for (QAbstractButton* candidate : alert->buttons()) {
                if (candidate->text() == text)
                    return candidate;
            }
            // The cast gives both return statements the same type; a plain nullptr would not
            // compile in a lambda whose return type is deduced.
            return static_cast<QAbstractButton*>(nullptr);
        };
        switch (c.answer) {
        case Answer::drop: button(u"Drop"_s)->click(); break;
        case Answer::keep: button(u"Keep"_s)->click(); break;
        case Answer::cancel: button(u"Cancel"_s)->click(); break;
        // What a dialog does when it is closed with Escape or from its title bar.
        case Answer::dismiss: alert->reject(); break;
        }
        QCoreApplication::processEvents();

        EXPECT_FALSE(chat->pendingGhostDeparture().has_value());
        EXPECT_EQ(panel->ghostDepartureAlert(), nullptr);
        EXPECT_EQ(chat->isGhost(), c.staysInGhost);
        // Compares ids, so that staying means the same Ghost chat and not another one started in
        // its place.
        EXPECT_EQ(chat->currentConversationID() == ghostID, c.staysInGhost);
        // Only a kept Ghost chat joins the stored conversations (empty new chats are not listed).
        EXPECT_EQ(!chat->conversationSummaries().isEmpty(), c.saved);
        // Removes what Keep has stored, so that the next case starts from an empty list.
        for (const auto& summary : chat->conversationSummaries())
            chat->deleteConversation(summary.id);
        // After Cancel the Ghost chat is still open, and turning the mode off may ask a question
        // of its own. That question is withdrawn and the chat ended directly, so the next case
        // begins outside any Ghost chat.
        chat->setGhostMode(false);
        if (chat->pendingGhostModeOff())
            chat->dismissGhostModeOff();
        chat->endGhostChat();
    }
}

// Reduce animation turned on or off while the greeting shows reaches the companion at once: an idle
// window does not go on animating it.
TEST_F(ChatPanelViewTest, TheGreetingFollowsReduceAnimationWhileItShows)
{
    chat->openConversation(std::nullopt);
    state->newChat();
    resizePanel(900, 700);
    const CompanionGreetingView* greeting = panel->greeting();
    ASSERT_NE(greeting, nullptr);
    // SetUp() turned the reduction on before the greeting was made, so it must already be in
    // force.
    EXPECT_TRUE(greeting->animationView()->reduceAnimation());
    state->settings().setReduceAnimation(false);
    // The same object as before: the setting has to reach the view that is showing, not come with
    // a rebuilt one.
    ASSERT_EQ(panel->greeting(), greeting);
    EXPECT_FALSE(greeting->animationView()->reduceAnimation());
    state->settings().setReduceAnimation(true);
    ASSERT_EQ(panel->greeting(), greeting);
    EXPECT_TRUE(greeting->animationView()->reduceAnimation());
}

// The companion in the sidebar's header is decoration beside the application's name: a screen
// reader walking the sidebar finds no image there.
TEST_F(ChatPanelViewTest, TheSidebarHeadersCompanionIsHiddenFromScreenReaders)
{
    resizePanel(900, 700);
    const auto* sidebar = panel->findChild<ChatHistorySidebar*>();
    ASSERT_NE(sidebar, nullptr);
    const QList<CompanionAnimationView*> companions = sidebar->findChildren<CompanionAnimationView*>();
    ASSERT_EQ(companions.size(), 1);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(companions.first());
    ASSERT_NE(element, nullptr);
    // The accessible state, not the widget's visibility, is what keeps a screen reader away; the
    // picture itself is still drawn.
    EXPECT_TRUE(element->state().invisible);
}

// The panel holds either the greeting or the transcript; the other one is null.
TEST_F(ChatPanelViewTest, AnEmptyChatGreetsWithTheCompanionThatFitsAndAMessageBringsTheTranscript)
{
    chat->openConversation(std::nullopt);
    state->newChat();
    ASSERT_TRUE(chat->messages().isEmpty());
    resizePanel(900, 700);
    ASSERT_NE(panel->greeting(), nullptr);
    EXPECT_EQ(panel->greeting()->ghostHeight(), ChatPanelView::largeGreetingHeight);
    EXPECT_EQ(panel->transcript(), nullptr);

    // A window too short for the large companion shows the small one.
    resizePanel(900, 200);
    ASSERT_NE(panel->greeting(), nullptr);
    EXPECT_EQ(panel->greeting()->ghostHeight(), ChatPanelView::smallGreetingHeight);

    resizePanel(900, 700);
    // A conversation with one message is enough to swap the greeting for the transcript.
    chat->openConversation(storeConversation(u"Garden plan"_s));
    EXPECT_EQ(panel->greeting(), nullptr);
    ASSERT_NE(panel->transcript(), nullptr);
    EXPECT_TRUE(panel->transcript()->isVisible());
}

// Over the Gallery appearance's picture the transcript is see-through; over the plain window
// colour it paints that colour itself and is opaque, so scrolling moves its pixels.
TEST_F(ChatPanelViewTest, TheTranscriptIsSeeThroughOnlyOverTheGalleryPicture)
{
    resizePanel(900, 700);
    chat->openConversation(storeConversation(u"Garden plan"_s));
    // The pointer is kept through the changes below, so the appearance has to reach the existing
    // transcript.
    ChatTranscriptView* transcript = panel->transcript();
    ASSERT_NE(transcript, nullptr);
    // Gallery comes twice, so the test goes out of it to dark, back in, and out again to light.
    for (const AppAppearance appearance : {AppAppearance::gallery, AppAppearance::dark, AppAppearance::gallery,
                                           AppAppearance::light}) {
        state->settings().setAppearance(appearance);
        const bool gallery = appearance == AppAppearance::gallery;
        EXPECT_EQ(panel->background()->isGallery(), gallery);
        EXPECT_EQ(transcript->isOverPicture(), gallery);
        // The attribute promises Qt that the widget paints all of its pixels. Left on over the
        // picture, Qt would not draw what lies behind, so it has to change together with the
        // background.
        EXPECT_EQ(transcript->viewport()->testAttribute(Qt::WA_OpaquePaintEvent), !gallery);
    }
}

// Raises an approval and an error at the same time, because their order can only be seen while
// both are showing.
TEST_F(ChatPanelViewTest, TheApprovalCardSitsAboveTheBannerAboveTheComposerAndAnswersTheController)
{
    AITool tool;
    tool.name = u"open_link"_s;
    tool.risk = AITool::Risk::needsApproval(u"Open this link"_s);
    // Stays empty until the callback runs, so a click that never reached the controller is told
    // apart from one of its answers.
    std::optional<ChatViewModel::ApprovalAnswer> answered;
    chat->requestApproval(AIToolCall{u"call_1"_s, u"open_link"_s, uR"({"url":"https://example.com/a"})"_s}, tool, false,
                          [&](ChatViewModel::ApprovalAnswer answer) { answered = answer; });
    ChatViewModel::ErrorBanner banner;
    banner.message = u"The model server did not answer."_s;
    chat->setErrorBanner(banner);
    QCoreApplication::processEvents();

    ToolApprovalCard* card = panel->approvalCard();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(panel->banner()->isVisible());
    EXPECT_TRUE(above(card, panel->banner()));
    EXPECT_TRUE(above(panel->banner(), panel->composer()));
    // The panel is 1000 wide, and the composer area must keep to its own maximum instead of
    // filling it.
    EXPECT_LE(panel->composerArea()->width(), ChatPanelView::composerMaximumWidth);

    QTest::mouseClick(card->allowButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, ChatViewModel::ApprovalAnswer::allowedOnce);
    EXPECT_EQ(panel->approvalCard(), nullptr);
    EXPECT_FALSE(chat->pendingApproval().has_value());
}

// Runs the card in and out twice: once with animation, stopped part of the way, and once with
// reduced animation, where only the end positions can be seen.
TEST_F(ChatPanelViewTest, TheApprovalCardSlidesAndFadesInAndOutOrComesAndGoesAtOnceWithLessMotion)
{
    AITool tool;
    tool.name = u"open_link"_s;
    tool.risk = AITool::Risk::needsApproval(u"Open this link"_s);
    // A card without an effect is drawn at full strength, so it counts as 1.
    const auto opacity = [](QWidget* card) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "less motion" : "motion");
        state->settings().setReduceAnimation(reduce);
        ApprovalCardSlot* slot = panel->approvalSlot();
        chat->requestApproval(AIToolCall{u"call_1"_s, u"open_link"_s, uR"({"url":"https://example.com/a"})"_s}, tool,
                              false, [](ChatViewModel::ApprovalAnswer) {});
        QCoreApplication::processEvents();
        ToolApprovalCard* card = panel->approvalCard();
        ASSERT_NE(card, nullptr);
        // A card that has not been laid out yet may have no height, and then its size hint is
        // used.
        const int full = card->height() > 0 ? card->height() : card->sizeHint().height();

        if (!reduce) {
            // Coming: part of the way in, the slot is partly open, the card rises from its bottom
            // edge and is partly transparent.
            QVariantAnimation* slide = slot->transition();
            ASSERT_NE(slide, nullptr);
            EXPECT_EQ(slide->duration(), DesignTokens::standardSpring().durationMs());
            EXPECT_EQ(slide->easingCurve(), DesignTokens::standardSpring().easing());
            slide->pause();
            // An eighth of the way is early enough for the presence to lie strictly between 0 and
            // 1.
            slide->setCurrentTime(slide->duration() / 8);
            EXPECT_GT(slot->presence(), 0);
            EXPECT_LT(slot->presence(), 1);
            // The card hangs from the slot's bottom edge, so while the slot is lower than the card
            // its top lies above the slot, at a negative y.
            EXPECT_LT(card->y(), 0);
            EXPECT_LT(slot->height(), card->height() + ApprovalCardSlot::bottomSpacing);
            // The opacity follows the presence; the tolerance allows for rounding.
            EXPECT_NEAR(opacity(card), slot->presence(), 1e-9);
            slide->setCurrentTime(slide->duration());
        }
        // From here to the end of the entry the checks hold for both rounds: with less motion the
        // card must be in this state without any slide.
        EXPECT_EQ(slot->transition(), nullptr);
        EXPECT_EQ(slot->presence(), 1);
        EXPECT_EQ(card->y(), 0);
        EXPECT_EQ(slot->height(), card->height() + ApprovalCardSlot::bottomSpacing);
        EXPECT_EQ(card->graphicsEffect(), nullptr) << "a card fully in is drawn without an effect";
        EXPECT_GT(full, 0);

        // Going: the answer clears the card at once; it slides back down, no longer answering.
        chat->resolveApproval(ChatViewModel::ApprovalAnswer::declined);
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->approvalCard(), nullptr);
        if (!reduce) {
            QWidget* const leaving = slot->leavingCard();
            ASSERT_NE(leaving, nullptr);
            // The card that slides out is the very widget that came in. The panel no longer offers
            // it as the approval card, and it is disabled so that a second click can't answer
            // again.
            ASSERT_EQ(leaving, card);
            EXPECT_FALSE(leaving->isEnabled());
            QVariantAnimation* slide = slot->transition();
            ASSERT_NE(slide, nullptr);
            slide->pause();
            slide->setCurrentTime(slide->duration() / 8);
            EXPECT_GT(slot->presence(), 0);
            EXPECT_LT(slot->presence(), 1);
            EXPECT_TRUE(leaving->isVisible());
            EXPECT_LT(opacity(leaving), 1);
            slide->setCurrentTime(slide->duration());
        }
        // Objects given to deleteLater() can outlast processEvents() when no outer event loop is
        // running, as in a test, so their deletion is asked for by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(slot->leavingCard(), nullptr);
        EXPECT_EQ(slot->presence(), 0);
        // With the card gone the slot takes no room, so the banner and the composer move back
        // together.
        EXPECT_EQ(slot->height(), 0);
    }
}

// Builds a conversation whose reply has not begun and checks that its row shows the companion and
// not an empty bubble.
TEST_F(ChatPanelViewTest, AWaitingReplyShowsTheCompanionFromTheApplicationsArt)
{
    CompanionArtStore& artStore = state->artStore();
    // The art may still be loading after the start, so the test waits for it before it looks at a
    // view that draws it.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return artStore.art() && !artStore.art()->isEmpty(); }));
    chat->newConversation();
    Conversation* conversation = chat->currentConversation();
    ASSERT_NE(conversation, nullptr);
    ConversationRepository& repository = *state->repository();
    const TextSealer& sealer = repository.context().sealer();
    repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Hello"_s, clock.now(),
                                             MessageStatus::delivered),
                             conversation);
    // An assistant message with no text and the pending status is what a reply looks like before
    // its first words.
    repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, QString(),
                                             clock.now(), MessageStatus::pending),
                             conversation);
    // The messages went straight into the repository, so the conversation is opened again for the
    // chat and the panel to take them up.
    chat->openConversation(conversation->id());
    QCoreApplication::processEvents();

    ChatTranscriptView* transcript = panel->transcript();
    ASSERT_NE(transcript, nullptr);
    // Applies changes the transcript has put off, so that the count below includes both messages.
    transcript->flushChanges();
    ASSERT_EQ(transcript->messageCount(), 2);
    // Index 1 is the reply. The kind of bubble is asserted first, because the row read next
    // belongs to the progress bubble.
    ASSERT_EQ(transcript->messageView(1)->bubble(), ChatMessageView::Bubble::progress);
    EXPECT_TRUE(transcript->messageView(1)->progressRow().showsCompanion());
}

// Checks the bubble's place with the sidebar closed, that the mouse passes through it, and that it
// goes when its time is up.
TEST_F(ChatPanelViewTest, TheCompanionBubbleLiesNearTheTopCornerAndLetsClicksThrough)
{
    const QString words = u"Taking a quick look at your screen\u2026"_s;
    state->settings().setChatHistoryOpen(false);
    state->companionViewModel().showBubble(words, 3s);
    CompanionSpeechBubble* bubble = panel->companionBubble();
    ASSERT_TRUE(bubble->isVisible());
    // Below the title row and in from the leading edge; the title row's real height is used, so
    // the bubble follows it if that changes.
    EXPECT_EQ(bubble->pos(), QPoint(ChatPanelView::bubbleLeading, panel->titleRow()->height() + ChatPanelView::bubbleDrop));
    EXPECT_LE(bubble->width(), CompanionSpeechBubble::maximumWidth);
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(bubble->accessibleName(), u"Lumaret says: "_s + words);

    // Moves the fixture's clock by the bubble's full time, so the end comes without three seconds
    // of real waiting.
    clock.advance(3s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bubble->isVisible());
}

// The bubble (the first-show hint among others) covers no control of the sidebar: with the sidebar
// beside the chat or over it as a drawer, the bubble starts past its edge and follows it as it opens
// and closes.
TEST_F(ChatPanelViewTest, TheCompanionBubbleNeverCoversTheSidebar)
{
    struct Case {
        const char* name;
        int width;
        bool open;
    };
    // 1000 and 560 lie on either side of the 688 threshold, which gives a docked sidebar and a
    // drawer.
    const Case cases[] = {
        {"sidebar beside the chat", 1000, true},
        {"sidebar as a drawer", 560, true},
        {"sidebar closed", 1000, false},
    };
    // Shown once, before the loop, and the clock is not moved: the same bubble has to be placed
    // anew as the sidebar and the width change.
    state->companionViewModel().showBubble(u"Press Alt+Space from any app to bring Lumaret back."_s, 6s);
    CompanionSpeechBubble* bubble = panel->companionBubble();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resizePanel(c.width);
        state->settings().setChatHistoryOpen(c.open);
        QCoreApplication::processEvents();
        ASSERT_TRUE(bubble->isVisible());
        QWidget* frame = panel->sidebarFrame();
        ASSERT_EQ(frame->isVisible(), c.open);
        // Mapped to the panel, because the bubble's geometry is compared with it there.
        const QRect sidebar(frame->mapTo(panel.get(), QPoint(0, 0)), frame->size());
        if (c.open) {
            EXPECT_FALSE(bubble->geometry().intersects(sidebar));
            const QWidget& menu = panel->sidebar()->modeMenu();
            const QRect menuRect(menu.mapTo(panel.get(), QPoint(0, 0)), menu.size());
            EXPECT_FALSE(bubble->geometry().intersects(menuRect)) << "the mode menu stays uncovered";
            // right() + 1 is the first column after the sidebar, and from there the bubble keeps
            // the same distance it has from the panel's edge when the sidebar is closed.
            EXPECT_EQ(bubble->x(), sidebar.right() + 1 + ChatPanelView::bubbleLeading);
        } else {
            EXPECT_EQ(bubble->x(), ChatPanelView::bubbleLeading);
        }
        EXPECT_EQ(bubble->y(), panel->titleRow()->height() + ChatPanelView::bubbleDrop);
    }
}

// The first-run hint lies over the empty chat; the chat's first message ends it, so that it never
// covers the start of the transcript. A remark made during a chat is left to its own time.
TEST_F(ChatPanelViewTest, TheFirstRunHintGoesWhenTheChatGetsItsFirstMessage)
{
    resizePanel(1000);
    chat->newConversation();
    QCoreApplication::processEvents();
    // No transcript yet shows that the chat is empty, which the hint's disappearance depends on.
    ASSERT_EQ(panel->transcript(), nullptr);
    const QString hint = u"Press Ctrl+Shift+Space from any app to bring Lumaret back."_s;
    state->companionViewModel().showBubble(hint, 6s);
    CompanionSpeechBubble* bubble = panel->companionBubble();
    ASSERT_TRUE(bubble->isVisible());

    Conversation* conversation = chat->currentConversation();
    ASSERT_NE(conversation, nullptr);
    ConversationRepository& repository = *state->repository();
    const TextSealer& sealer = repository.context().sealer();
    // Stores a message and opens the conversation again, so that the chat sees it as it would see
    // one just sent.
    const auto append = [&](MessageRole role, const QString& text) {
        repository.appendMessage(
            new ChatMessage(sealer, QUuid::createUuid(), role, text, clock.now(), MessageStatus::delivered),
            conversation);
        chat->openConversation(conversation->id());
        QCoreApplication::processEvents();
    };
    append(MessageRole::user, u"What grows well in shade?"_s);
    ASSERT_NE(panel->transcript(), nullptr);
    EXPECT_FALSE(bubble->isVisible()) << "the hint would cover the first words";
    // The text itself is cleared, not just the widget hidden, so the hint can't come back with a
    // later layout.
    EXPECT_TRUE(state->companionViewModel().bubbleText().isEmpty());

    // A remark during the chat shows for its time.
    state->companionViewModel().showBubble(u"I didn't hear anything."_s, 3s);
    // This is the second message, so the chat does not go from empty to filled, and the remark
    // stays.
    append(MessageRole::assistant, u"Ferns and hostas."_s);
    EXPECT_TRUE(bubble->isVisible());
}

// Sets the state on the view model and reads it from the view on the next line: the change must
// arrive without a turn of the event loop.
TEST_F(ChatPanelViewTest, TheSidebarHeaderShowsTheCompanionInItsCurrentState)
{
    auto* companion = panel->sidebar()->findChild<CompanionAnimationView*>();
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->size(), QSize(23, 26));
    EXPECT_EQ(companion->state(), CompanionState::idle);
    state->companionViewModel().assignState(CompanionState::thinking);
    EXPECT_EQ(companion->state(), CompanionState::thinking);
}

// A whole chat as a user has it: type, send, watch the reply arrive, then find, rename and
// delete the conversation in the sidebar.
TEST_F(ChatPanelViewTest, AChatFromTheComposerToTheSidebar)
{
    FakeModelServer server;
    // Sends the reply in two pieces, so the text checked below is right only if they are joined in
    // order; then come the finish reason and the end of the stream.
    server.script(FakeModelServer::Endpoint::chatCompletions,
                  FakeModelServer::Reply::sse({FakeModelServer::openAIText("Start with "),
                                               FakeModelServer::openAIText("tomatoes and basil."),
                                               FakeModelServer::openAIFinish("stop"), "[DONE]"}));
    server.start();
    SettingsStore& settings = state->settings();
    settings.setHostedChatEnabled(false);
    // Read after start(), when the server is running and has its address.
    settings.setBaseURLString(server.baseURL());
    settings.setModel(u"llama3"_s);
    settings.setChatHistoryOpen(true);
    resizePanel(1000);

    ComposerTextView* text = panel->composer()->textView();
    text->setFocus();
    QTest::keyClicks(text, u"Plan a small herb garden"_s);
    QTest::keyClick(text, Qt::Key_Return);
    // Both conditions are needed: not responding is also true before the turn begins, and two
    // messages may be there while the reply is still arriving.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !chat->isResponding() && chat->messages().size() == 2; }));
    EXPECT_EQ(chat->messages().last()->content(), u"Start with tomatoes and basil."_s);

    ChatTranscriptView* transcript = panel->transcript();
    ASSERT_NE(transcript, nullptr);
    transcript->flushChanges();
    EXPECT_EQ(transcript->messageCount(), 2);
    transcript->selectAll();
    EXPECT_TRUE(transcript->selectedText().contains(u"tomatoes and basil"_s));

    ChatHistorySidebar* sidebar = panel->sidebar();
    // Nothing refreshes the sidebar by hand here, so the row has to appear on its own once the
    // chat is stored.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return sidebar->rows().rowCount() == 1; }));
    const auto summary = sidebar->rows().summaryAt(0);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->id, chat->currentConversationID());
    EXPECT_FALSE(summary->title.isEmpty());

    // Search.
    sidebar->setQuery(u"zebra"_s);
    EXPECT_EQ(sidebar->rows().rowCount(), 0);
    // The first four letters of the title in capitals, so the match also shows that the search
    // ignores case.
    sidebar->setQuery(summary->title.left(4).toUpper());
    EXPECT_EQ(sidebar->rows().rowCount(), 1);
    // An empty query lists the conversations again, which the rename and delete below need.
    sidebar->setQuery({});

    // Rename.
    sidebar->beginRename(*summary);
    ASSERT_NE(sidebar->renameField(), nullptr);
    sidebar->renameField()->setText(u"Herbs"_s);
    // Saves the new name, which the row has to show at once, without a refresh by hand.
    sidebar->commitRename();
    ASSERT_EQ(sidebar->rows().rowCount(), 1);
    EXPECT_EQ(sidebar->rows().summaryAt(0)->title, u"Herbs"_s);

    // Delete asks first.
    sidebar->beginDelete(*sidebar->rows().summaryAt(0));
    ASSERT_NE(sidebar->deleteConfirmation(), nullptr);
    // The row is still there while the question is open; it goes only on confirmDelete().
    EXPECT_EQ(sidebar->rows().rowCount(), 1);
    sidebar->confirmDelete();
    EXPECT_EQ(sidebar->rows().rowCount(), 0);
    // Asked of the chat as well, so the conversation is gone from the stored list and not merely
    // from the rows on screen.
    EXPECT_TRUE(chat->conversationSummaries().isEmpty());
}

}  // namespace
