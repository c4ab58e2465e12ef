// What the chat window tells a screen reader by itself, and where the keyboard goes when the control
// it is on goes away: the announcer's notification objects, a reply's progress and end, the error
// banner, the approval card (its group and its answers), the memory receipts, the attachment chip and
// the sidebar toggle.
#include "ui/shell/ChatPanelView.h"

#include "agent/AgentLoop.h"
#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/ProviderError.h"
#include "app/SettingsStore.h"
#include "appstate/AppStateFixture.h"
#include "chat/ChatViewModel.h"
#include "chat/ImportedAttachment.h"
#include "chat/ReplyIndicator.h"
#include "providers/AITool.h"
#include "providers/PreparedRequest.h"
#include "support/AsyncStream.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "ui/chat/ApprovalCardSlot.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/chat/ComposerSendButton.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/chat/MemoryReceiptBar.h"
#include "ui/chat/MemoryReceiptRow.h"
#include "ui/chat/ReplyAnnouncements.h"
#include "ui/chat/ToolApprovalCard.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;

namespace {

// Everything said through the announcer while it lives.
class Heard {
public:
    Heard()
    {
        m_connection = QObject::connect(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced,
                                        [this](const QString& text) { said.append(text); });
    }
    ~Heard() { QObject::disconnect(m_connection); }
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;

    QStringList said;

private:
    QMetaObject::Connection m_connection;
};

// The announcement objects a screen reader is shown in `window`, by name, in the order they came.
// (Qt's accessibility events are not sent on the offscreen platform; the objects are what a screen
// reader is told about as they show.)
QStringList shownNotes(QWidget& window)
{
    QStringList names;
    for (QWidget* note : window.findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName(), Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
        if (note->isVisible() && accessible && accessible->role() == QAccessible::Notification)
            names.append(accessible->text(QAccessible::Name));
    }
    return names;
}

class ScreenReaderAnnouncementsTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        build();
        chat = state->chatViewModel();
        ASSERT_NE(chat, nullptr);
        state->settings().setReduceAnimation(true);
        panel = std::make_unique<ChatPanelView>(*state, *chat, ChatPanelView::Actions{});
        panel->resize(1000, 700);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        if (m_producer)
            m_producer->finish();
        panel.reset();
        if (chat) {
            chat->stopResponding();
            TestSupport::processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        }
        AppStateFixture::TearDown();
    }

    // A model server that is never asked (the turn's events come from the test), set as the chat's.
    void useInjectedEvents()
    {
        if (!m_serverStarted) {
            server.start();
            m_serverStarted = true;
        }
        SettingsStore& settings = state->settings();
        settings.setHostedChatEnabled(false);
        settings.setBaseURLString(server.baseURL());
        settings.setModel(u"llama3"_s);
        auto [producer, consumer] = AsyncStream<AgentLoop::Event>::make();
        m_producer.emplace(std::move(producer));
        auto stream = std::make_shared<std::optional<AsyncStream<AgentLoop::Event>::Consumer>>(std::move(consumer));
        chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
    }

    AsyncStream<AgentLoop::Event>::Producer& producer() { return *m_producer; }

    ComposerTextView* messageField() const { return panel->composer()->textView(); }

    // Sends `text` as the user would, from the message field.
    void sendFromField(const QString& text)
    {
        messageField()->setFocus();
        QTest::keyClicks(messageField(), text);
        QTest::keyClick(messageField(), Qt::Key_Return);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->isResponding(); }));
    }

    void requestApproval()
    {
        AITool tool;
        tool.name = u"open_link"_s;
        tool.risk = AITool::Risk::needsApproval(u"Open this link"_s);
        chat->requestApproval(AIToolCall{u"call_1"_s, u"open_link"_s, uR"({"url":"https://example.com/a"})"_s}, tool,
                              false, [this](ChatViewModel::ApprovalAnswer answer) { answered = answer; });
        QCoreApplication::processEvents();
    }

    ChatViewModel* chat = nullptr;
    std::unique_ptr<ChatPanelView> panel;
    FakeModelServer server;
    std::optional<ChatViewModel::ApprovalAnswer> answered;

private:
    std::optional<AsyncStream<AgentLoop::Event>::Producer> m_producer;
    bool m_serverStarted = false;
};

// Each announcement is an object of its own with the Notification role, named by the text and shown
// in the source's window (what Orca speaks); a second one right after keeps the first one's words.
TEST_F(ScreenReaderAnnouncementsTest, EachAnnouncementShowsANotificationObjectOfItsOwn)
{
    Heard heard;
    ScreenReaderAnnouncer::announce(panel->banner(), u"First"_s);
    ScreenReaderAnnouncer::announce(panel->composer(), u"Second"_s);
    ScreenReaderAnnouncer::announce(panel->composer(), QString());

    EXPECT_EQ(heard.said, (QStringList{u"First"_s, u"Second"_s}));
    EXPECT_EQ(shownNotes(*panel), (QStringList{u"First"_s, u"Second"_s}));
    const QList<QWidget*> notes = panel->findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName());
    ASSERT_EQ(notes.size(), 2);
    for (QWidget* note : notes) {
        EXPECT_EQ(note->parentWidget(), panel.get()) << "in the window, outside any layout";
        EXPECT_EQ(note->focusPolicy(), Qt::NoFocus);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Notification);
    }
    EXPECT_EQ(notes[0]->accessibleName(), u"First"_s);
    EXPECT_EQ(notes[1]->accessibleName(), u"Second"_s);
}

// A streamed reply: each progress is said once however many pieces stream and however the model
// goes from thinking to writing, then its text once at its end. With "Speak responses aloud" on,
// that voice reads the text and the screen reader does not.
TEST_F(ScreenReaderAnnouncementsTest, AReplyIsHeardOnceAtItsEndAndItsProgressOnceWhileItStreams)
{
    for (const bool voiceOutput : {false, true}) {
        SCOPED_TRACE(voiceOutput ? "speak responses aloud" : "screen reader only");
        state->settings().setVoiceOutputEnabled(voiceOutput);
        useInjectedEvents();
        Heard heard;
        const qsizetype notesBefore = shownNotes(*panel).size();
        sendFromField(u"Plan a garden"_s);
        producer().yield(AgentLoop::Event::thinking());
        ASSERT_TRUE(TestSupport::processEventsUntil([&] {
            const auto& indicators = chat->replyIndicators();
            return !indicators.isEmpty() && indicators.cbegin()->kind() == ReplyIndicator::Kind::thinking;
        }));
        for (const QString& piece : {u"Start with "_s, u"**tomatoes**"_s, u" and basil."_s})
            producer().yield(AgentLoop::Event::textPiece(piece));
        producer().finish();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        QCoreApplication::processEvents();

        // A thinking model's reply: "getting a reply", then "thinking"; the text that follows the
        // thinking is no progress said again.
        QStringList expected{ReplyAnnouncements::gettingReplyLabel(), ReplyAnnouncements::thinkingLabel()};
        if (!voiceOutput)
            expected.append(u"Start with tomatoes and basil."_s);
        EXPECT_EQ(heard.said, expected);
        EXPECT_EQ(shownNotes(*panel).mid(notesBefore), expected);
        EXPECT_TRUE(messageField()->hasFocus());
        state->settings().setVoiceOutputEnabled(false);
    }
}

// Stop from the keyboard: "Stopped" is said once and, with nothing left to send, the keyboard goes
// from the stop control to the message field instead of falling elsewhere.
TEST_F(ScreenReaderAnnouncementsTest, StoppingAReplyIsHeardAndLeavesTheKeyboardInTheMessageField)
{
    useInjectedEvents();
    sendFromField(u"Tell me a long story"_s);
    producer().yield(AgentLoop::Event::textPiece(u"Once upon a time"_s));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->messages().size() == 2
                                                         && chat->messages().last()->status() == MessageStatus::streaming; }));
    auto* stop = panel->composer()->findChild<ComposerSendButton*>();
    ASSERT_NE(stop, nullptr);
    ASSERT_EQ(stop->role(), ComposerSendButton::Role::stop);
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stop->hasFocus());
    Heard heard;
    QTest::keyClick(stop, Qt::Key_Space);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(heard.said, QStringList{ReplyAnnouncements::stoppedText()});
    EXPECT_EQ(stop->role(), ComposerSendButton::Role::send);
    EXPECT_TRUE(messageField()->hasFocus()) << "focus on "
                                            << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "nothing");
}

// A failed reply is said once, by the banner that shows its error; the banner's buttons follow it.
// The same banner drawn again says nothing more; dismissing it from its own button leaves the
// keyboard in the message field.
TEST_F(ScreenReaderAnnouncementsTest, TheErrorBannerIsSaidOnceAndItsDismissalKeepsTheKeyboard)
{
    useInjectedEvents();
    Heard heard;
    sendFromField(u"Hello"_s);
    producer().finishWithError(std::make_exception_ptr(ProviderError::modelError(u"The model is not loaded."_s)));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(chat->errorBanner().has_value());
    const ChatViewModel::ErrorBanner banner = *chat->errorBanner();
    const QString bannerText = banner.suggestion ? banner.message + u' ' + *banner.suggestion : banner.message;
    EXPECT_EQ(heard.said, (QStringList{ReplyAnnouncements::gettingReplyLabel(), bannerText}));

    chat->setErrorBanner(banner);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said.count(bannerText), 1);

    SymbolButton& dismiss = panel->banner()->dismissButton();
    dismiss.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(dismiss.hasFocus());
    QTest::keyClick(&dismiss, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chat->errorBanner().has_value());
    EXPECT_TRUE(messageField()->hasFocus());
}

// The approval card is a group named by what it asks (the verb, a colon, the detail), so "Allow" is
// heard with what it allows; it is said as it appears; answering from either button leaves the
// keyboard in the message field.
TEST_F(ScreenReaderAnnouncementsTest, TheApprovalCardIsANamedGroupSaidAsItAppearsAndItsAnswersKeepTheKeyboard)
{
    struct Case {
        const char* name;
        QPushButton* (*button)(ToolApprovalCard&);
        ChatViewModel::ApprovalAnswer answer;
    };
    const Case cases[] = {
        {"Allow", [](ToolApprovalCard& card) { return card.allowButton(); }, ChatViewModel::ApprovalAnswer::allowedOnce},
        {"Not now", [](ToolApprovalCard& card) { return &card.declineButton(); },
         ChatViewModel::ApprovalAnswer::declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answered.reset();
        Heard heard;
        requestApproval();
        ToolApprovalCard* card = panel->approvalCard();
        ASSERT_NE(card, nullptr);
        const QString label = card->request().verb + u": "_s + card->request().detail;
        EXPECT_EQ(card->label(), label);
        EXPECT_EQ(heard.said, QStringList{label});
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(card);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->role(), QAccessible::Grouping);
        EXPECT_EQ(group->text(QAccessible::Name), label);
        QAccessibleInterface* allow = QAccessible::queryAccessibleInterface(card->allowButton());
        ASSERT_NE(allow, nullptr);
        ASSERT_NE(allow->parent(), nullptr);
        EXPECT_EQ(allow->parent()->role(), QAccessible::Grouping) << "Allow sits in the named group";

        QPushButton* button = c.button(*card);
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, c.answer);
        EXPECT_EQ(panel->approvalCard(), nullptr);
        EXPECT_TRUE(messageField()->hasFocus());
    }
}

// A receipt is said as it appears ("Remembered: …"), receipts already there are not; Undo or the
// cross moves the keyboard to the same button of the row that takes the place, else to the field.
TEST_F(ScreenReaderAnnouncementsTest, MemoryReceiptsAreSaidAndTheirButtonsKeepTheKeyboard)
{
    MemoryStore& memory = state->memory();
    Heard heard;
    ASSERT_TRUE(memory.remember(u"Likes basil"_s).has_value());
    ASSERT_TRUE(memory.remember(u"Grows tomatoes"_s).has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said, (QStringList{u"Remembered: Likes basil"_s, u"Remembered: Grows tomatoes"_s}));

    MemoryReceiptBar* bar = panel->receiptBar();
    ASSERT_EQ(bar->rows().size(), 2);
    QPushButton& firstUndo = bar->rows()[0]->undoButton();
    firstUndo.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(firstUndo.hasFocus());
    QTest::keyClick(&firstUndo, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->rows().size(), 1);
    EXPECT_TRUE(bar->rows()[0]->undoButton().hasFocus()) << "the next receipt's Undo";

    SymbolButton& keep = bar->rows()[0]->keepButton();
    keep.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&keep, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->rows().isEmpty());
    EXPECT_TRUE(messageField()->hasFocus());
    EXPECT_EQ(heard.said.size(), 2) << "taking receipts away says nothing of the ones left";
}

// The attachment chip is said with its file's name and size; its remove button says which file and,
// pressed, leaves the keyboard in the message field.
TEST_F(ScreenReaderAnnouncementsTest, TheAttachmentChipIsSaidWithItsFileAndItsRemovalKeepsTheKeyboard)
{
    Heard heard;
    const ImportedAttachment attachment =
        ImportedAttachment::fromText(u"Twelve chars"_s, 1000, u"notes.txt"_s, u"txt"_s);
    chat->setPendingAttachment(attachment);
    QCoreApplication::processEvents();
    chat->setPendingAttachment(attachment);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said, QStringList{u"Attached notes.txt, 12 characters"_s});

    ComposerAttachmentChip* chip = panel->composer()->attachmentChip();
    SymbolButton* remove = chip->removeButton();
    EXPECT_EQ(remove->accessibleName(), u"Remove attachment"_s);
    EXPECT_EQ(remove->accessibleDescription(), u"notes.txt"_s);
    remove->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(remove->hasFocus());
    QTest::keyClick(remove, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chat->pendingAttachment().has_value());
    EXPECT_TRUE(messageField()->hasFocus());
}

// Hiding and showing the sidebar is said; the keyboard in a sidebar that closes goes to the field.
TEST_F(ScreenReaderAnnouncementsTest, TheSidebarsOpeningAndClosingAreSaid)
{
    SettingsStore& settings = state->settings();
    settings.setChatHistoryOpen(true);
    QCoreApplication::processEvents();
    Heard heard;
    QWidget* inSidebar = nullptr;
    for (QWidget* widget : panel->sidebarFrame()->findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) {
            inSidebar = widget;
            break;
        }
    }
    ASSERT_NE(inSidebar, nullptr);
    inSidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(panel->sidebarFrame()->isAncestorOf(QApplication::focusWidget()));

    settings.setChatHistoryOpen(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messageField()->hasFocus());
    settings.setChatHistoryOpen(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said, (QStringList{ChatPanelView::sidebarHiddenText(), ChatPanelView::sidebarShownText()}));
}

}  // namespace
