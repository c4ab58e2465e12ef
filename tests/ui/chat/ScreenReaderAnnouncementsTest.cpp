// What the chat window tells a screen reader by itself, and where the keyboard goes when the control
// it is on goes away: the announcer's notification objects, a reply's progress and end, the error
// banner, the approval card (its group and its answers), the memory receipts, the attachment chip and
// the sidebar toggle, the companion's bubble, the screen glance, a new chat, a failed ability, the
// Add menu and the message menu, and the first focus of a single-line field.
#include "ui/shell/ChatPanelView.h"

#include "../BridgeEvents.h"
#include "../HeardAnnouncements.h"

#include "agent/AgentLoop.h"
#include "agent/ScreenGlancing.h"
#include "agent/MemoryStore.h"
#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ProviderError.h"
#include "app/ScreenGlanceError.h"
#include "app/SettingsStore.h"
#include "appstate/AppStateFixture.h"
#include "appstate/SettingsViewModel.h"
#include "chat/ChatViewModel.h"
#include "chat/ImportedAttachment.h"
#include "chat/ReplyIndicator.h"
#include "companion/CompanionViewModel.h"
#include "providers/AITool.h"
#include "providers/AIToolResult.h"
#include "providers/PreparedRequest.h"
#include "store/LocalDataVault.h"
#include "support/AsyncStream.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"
#include "support/FileSizeLimit.h"
#include "ui/chat/ApprovalCardSlot.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/chat/ComposerSendButton.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ErrorBannerView.h"
#include "ui/chat/MemoryReceiptBar.h"
#include "ui/chat/MemoryReceiptRow.h"
#include "ui/chat/ReplyAnnouncements.h"
#include "ui/chat/SidebarSearchField.h"
#include "ui/chat/ToolApprovalCard.h"
#include "ui/settings/MemoryNotesSection.h"
#include "ui/style/AccessibleControls.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SecretField.h"
#include "ui/style/SymbolButton.h"

#include <QtGui/QAccessible>
#include <QtCore/QPointer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using TestSupport::FakeModelServer;
using TestSupport::BridgeEvents;
using TestSupport::Heard;

namespace {

// A screen glance whose picture is taken, and then read, when the test says so; the reading gives
// `text`, or fails with `error`. Set both before the glance starts.
class GatedGlance final : public QObject, public ScreenGlancing {
public:
    QString glance(std::function<void()> onCaptured, std::stop_token) override
    {
        waitFor(Step::picture);
        if (onCaptured)
            onCaptured();
        waitFor(Step::reading);
        if (error)
            std::rethrow_exception(error);
        return text;
    }
    enum class Step { none, picture, reading };
    // The step the glance waits for the test to allow.
    Step waitingFor()
    {
        const std::lock_guard lock(m_mutex);
        return m_waitingFor;
    }
    void allow(Step step)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allowed = step;
        }
        m_changed.notify_all();
    }

    QString text;
    std::exception_ptr error;

private:
    void waitFor(Step step)
    {
        std::unique_lock lock(m_mutex);
        m_waitingFor = step;
        m_changed.wait(lock, [&] { return m_allowed == step; });
        m_allowed = Step::none;
        m_waitingFor = Step::none;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Step m_waitingFor = Step::none;
    Step m_allowed = Step::none;
};

// The announcement objects a screen reader is shown in `window`, by name, in the order they came.
// (Qt's accessibility events are not sent on the offscreen platform; the objects are what a screen
// reader is told about as they show.)
QStringList shownNotes(QWidget& window)
{
    QStringList names;
    for (QWidget* note : window.findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName())) {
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
        EXPECT_EQ(note->parentWidget(), ScreenReaderAnnouncer::holderOf(*panel)) << "in the window's holder";
        EXPECT_EQ(note->focusPolicy(), Qt::NoFocus);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(note);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Notification);
    }
    EXPECT_EQ(notes[0]->accessibleName(), u"First"_s);
    EXPECT_EQ(notes[1]->accessibleName(), u"Second"_s);
}

// An announcement belongs to the moment it was made: when its window hides, it ends, and showing
// the window again (Ctrl+Shift+Space twice, a locked window shown again) neither shows it again to a
// screen reader nor shows an empty one. Each announcement reaches the bridge shown once, named.
TEST_F(ScreenReaderAnnouncementsTest, AnAnnouncementIsNotShownAgainWithItsWindow)
{
    BridgeEvents bridge;
    Heard heard;
    ScreenReaderAnnouncer::announce(panel->composer(), u"New chat."_s);
    ScreenReaderAnnouncer::announce(panel->banner(), u"Lumaret is getting a reply."_s);
    ASSERT_EQ(shownNotes(*panel), (QStringList{u"New chat."_s, u"Lumaret is getting a reply."_s}));
    const QList<QWidget*> notes = panel->findChildren<QWidget*>(ScreenReaderAnnouncer::noteObjectName());
    const QList<QPointer<QWidget>> kept(notes.cbegin(), notes.cend());

    for (int round = 0; round < 2; ++round) {
        panel->hide();
        QCoreApplication::processEvents();
        panel->show();
        QApplication::setActiveWindow(panel.get());
        QCoreApplication::processEvents();
        EXPECT_EQ(shownNotes(*panel), QStringList()) << "round " << round;
    }
    // Hidden, not deleted: a screen reader that comes to one late still reads its words.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<QWidget>& note : std::as_const(kept)) {
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isHidden());
        EXPECT_FALSE(note->accessibleName().isEmpty());
    }

    // What the bridge was told: each note shown once.
    QStringList shownToBridge;
    for (QWidget* note : notes) {
        const auto shows = bridge.of(note, QAccessible::ObjectShow);
        EXPECT_LE(shows.size(), 1u);
        shownToBridge.append(QString::number(shows.size()));
    }
    EXPECT_EQ(shownToBridge, (QStringList{u"1"_s, u"1"_s}));
    // A later one in the shown window is shown as before.
    ScreenReaderAnnouncer::announce(panel->composer(), u"Attached notes.txt"_s);
    EXPECT_EQ(shownNotes(*panel), QStringList{u"Attached notes.txt"_s});
    EXPECT_EQ(heard.said.size(), 3);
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

// Return on a full disk: the message is not sent and goes back into the box with its attachment, and
// the failure is heard once, in the words the banner shows once the send is over (not first in the
// store's words and again in the send's).
TEST_F(ScreenReaderAnnouncementsTest, AMessageTheDiskHasNoRoomForIsHeardOnce)
{
    useInjectedEvents();
    const ImportedAttachment attachment =
        ImportedAttachment::fromText(u"Twelve chars"_s, 1000, u"notes.txt"_s, u"txt"_s);
    chat->setPendingAttachment(attachment);
    messageField()->setFocus();
    QTest::keyClicks(messageField(), u"Plan the trip"_s);
    QCoreApplication::processEvents();
    Heard heard;
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        QTest::keyClick(messageField(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(chat->errorBanner().has_value()) << "a message that could not be saved is never silent";
    EXPECT_FALSE(chat->isResponding());
    EXPECT_EQ(chat->draft(), u"Plan the trip"_s);
    EXPECT_EQ(chat->pendingAttachment(), std::optional<ImportedAttachment>(attachment));
    const ChatViewModel::ErrorBanner banner = *chat->errorBanner();
    const QString bannerText = banner.suggestion ? banner.message + u' ' + *banner.suggestion : banner.message;
    EXPECT_EQ(heard.said.filter(banner.message), QStringList{bannerText}) << heard.said.join(u" | "_s).toStdString();
}

// Delete Conversation History on a full disk: whatever it tells, each sentence is heard once (the
// banner's text is set anew by the new chat that follows the deletion, and is no new failure).
TEST_F(ScreenReaderAnnouncementsTest, DeletingHistoryOnAFullDiskSaysEachSentenceOnce)
{
    useInjectedEvents();
    sendFromField(u"Hello"_s);
    producer().yield(AgentLoop::Event::textPiece(u"Hi."_s));
    producer().finish();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    QCoreApplication::processEvents();
    SettingsViewModel settings(*state);
    Heard heard;
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        settings.deleteAllChats();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // Nothing was deleted: the chat stays as it was, and the reason is the settings' to say (in a
    // question of its own, as the Privacy pane's tests show), not a banner of the chat.
    ASSERT_TRUE(settings.deletionFailure().has_value());
    EXPECT_TRUE(heard.said.filter(u"could not be saved"_s).isEmpty()) << heard.said.join(u" | "_s).toStdString();
    QStringList once = heard.said;
    once.removeDuplicates();
    EXPECT_EQ(heard.said, once);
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

// An approval nobody answers goes after the wait limit: the keyboard that was on "Not now" is in the
// message field, and why the card went is said there, with what it asked; a second one that expires
// the same way is said again. An answered card says no such thing.
TEST_F(ScreenReaderAnnouncementsTest, AnApprovalThatExpiresUnderTheKeyboardSaysWhyItWent)
{
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        answered.reset();
        requestApproval();
        ToolApprovalCard* card = panel->approvalCard();
        ASSERT_NE(card, nullptr);
        const QString label = card->label();
        card->declineButton().setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->declineButton().hasFocus());
        Heard heard;
        clock.advance(ChatViewModel::approvalWaitLimit);
        QCoreApplication::processEvents();
        EXPECT_EQ(answered, ChatViewModel::ApprovalAnswer::declined);
        EXPECT_EQ(panel->approvalCard(), nullptr);
        EXPECT_TRUE(messageField()->hasFocus());
        const QString why = ChatPanelView::approvalExpiredText(label);
        EXPECT_TRUE(why.contains(u"2 minutes"_s)) << why.toStdString();
        EXPECT_TRUE(why.endsWith(label)) << why.toStdString();
        EXPECT_EQ(heard.said, QStringList{why});
        EXPECT_EQ(shownNotes(*panel).count(why), round);
    }

    answered.reset();
    requestApproval();
    Heard heard;
    panel->approvalCard()->declineButton().click();
    clock.advance(ChatViewModel::approvalWaitLimit);
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, ChatViewModel::ApprovalAnswer::declined);
    EXPECT_TRUE(heard.said.isEmpty()) << heard.said.join(u" | "_s).toStdString();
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
// pressed, leaves the keyboard in the message field and says that the file went.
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
    EXPECT_EQ(heard.said, (QStringList{u"Attached notes.txt, 12 characters"_s, u"Removed notes.txt."_s}));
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

// What the companion's bubble says is heard, in its own words ("Lumaret says: …"): as it appears
// and when its words change, not again while they stay, again once they come back after it went.
// Words it took while the window was hidden are said when the window shows and is active.
TEST_F(ScreenReaderAnnouncementsTest, TheCompanionsBubbleIsSaidWhenItAppearsOrChanges)
{
    using namespace std::chrono_literals;
    CompanionViewModel& companion = state->companionViewModel();
    const QString hint = u"Press Ctrl+Shift+Space from any app to bring Lumaret back."_s;
    const QString glance = u"Taking a quick look at your screen\u2026"_s;
    const QString unheard = u"I didn't hear anything. Start talking after the pop sound."_s;
    const auto says = [](const QString& text) { return u"Lumaret says: "_s + text; };
    Heard heard;
    const qsizetype notesBefore = shownNotes(*panel).size();
    companion.showBubble(hint, 6s);
    companion.showBubble(hint, 6s);
    companion.showBubble(glance, 3s);
    companion.showBubble(QString(), 0ms);
    companion.showBubble(glance, 3s);
    QCoreApplication::processEvents();
    const QStringList expected{says(hint), says(glance), says(glance)};
    EXPECT_EQ(heard.said, expected);
    EXPECT_EQ(shownNotes(*panel).mid(notesBefore), expected);
    EXPECT_TRUE(messageField()->hasFocus()) << "the bubble takes no focus";

    companion.showBubble(QString(), 0ms);
    panel->hide();
    heard.said.clear();
    companion.showBubble(unheard, 3s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.said.isEmpty()) << "not while the window is hidden";
    panel->show();
    QApplication::setActiveWindow(panel.get());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
    EXPECT_EQ(heard.said, QStringList{says(unheard)});
    panel->hide();
    panel->show();
    EXPECT_EQ(heard.said.size(), 1) << "the same bubble is not said at each showing";
}

// Bubble words that come while no window of the application is active (a refused chat shortcut
// shown as the window first opens, before the desktop has activated it) reach nobody yet: they are
// said once the window becomes active. With another window of ours active (the settings, where the
// shortcut was changed) they are said at once, and not again when the chat window comes forward.
TEST_F(ScreenReaderAnnouncementsTest, BubbleWordsAreSaidOnlyWhileAWindowOfOursIsActive)
{
    using namespace std::chrono_literals;
    CompanionViewModel& companion = state->companionViewModel();
    const QString refused =
        u"The chat shortcut, Ctrl+Shift+Space, could not be registered. Another app or your desktop may already use it."_s;
    const QString says = u"Lumaret says: "_s + refused;
    QWidget otherWindow;  // stands in for the settings window
    otherWindow.resize(300, 200);
    struct Case {
        const char* name;
        bool otherWindowActive;
        QStringList saidAsTheWindowShows;
    };
    const Case cases[] = {
        {"no window of ours active", false, {}},
        {"another window of ours active", true, {says}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        companion.showBubble(QString(), 0ms);
        panel->hide();
        otherWindow.hide();
        QApplication::setActiveWindow(nullptr);
        QCoreApplication::processEvents();
        // What was said before went with the window as it hid (none comes back with it).
        const qsizetype notesBefore = shownNotes(*panel).size();
        if (c.otherWindowActive) {
            otherWindow.show();
            QApplication::setActiveWindow(&otherWindow);
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return otherWindow.isActiveWindow(); }));
        }
        ASSERT_EQ(QApplication::activeWindow(), c.otherWindowActive ? &otherWindow : nullptr);
        Heard heard;
        companion.showBubble(refused, 3s);
        panel->show();
        EXPECT_EQ(heard.said, c.saidAsTheWindowShows);
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
        EXPECT_EQ(heard.said, QStringList{says}) << "once, by the time the window is active";
        EXPECT_EQ(shownNotes(*panel).mid(notesBefore), QStringList{says});
    }
}

// A screen glance: the windows step aside for its picture and come back, and a screen reader drops
// what it is saying when they go. So the bubble ("Taking a quick look…") is said once they are back,
// after the keyboard's return to the message field, and then what the glance gave. A second and a
// third glance with the same result are heard as the first: a failure shown again is said again.
TEST_F(ScreenReaderAnnouncementsTest, AGlanceIsHeardOnceTheWindowIsBackAndItsResultEachTime)
{
    auto glance = std::make_shared<GatedGlance>();
    chat->setScreenGlance(glance);
    const QString looking = u"Lumaret says: Taking a quick look at your screen\u2026"_s;
    struct Case {
        const char* name;
        QString text;
        std::exception_ptr error;
    };
    const Case cases[] = {
        {"text found", u"Quarterly report: revenue up"_s, nullptr},
        {"no text", QString(), std::make_exception_ptr(ScreenGlanceError::noTextFound())},
    };
    for (const Case& c : cases) {
        glance->text = c.text;
        glance->error = c.error;
        QStringList firstRound;
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            chat->setPendingAttachment(std::nullopt);
            messageField()->setFocus(Qt::OtherFocusReason);
            Heard heard;
            chat->beginScreenGlance(false);
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return glance->waitingFor() == GatedGlance::Step::picture; }));
            QCoreApplication::processEvents();
            EXPECT_TRUE(heard.said.isEmpty()) << "said before the window stepped aside: "
                                              << heard.said.join(u" | "_s).toStdString();
            // The windows step aside for the picture and come back, as the capture does.
            panel->hide();
            QCoreApplication::processEvents();
            panel->show();
            QApplication::setActiveWindow(panel.get());
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
            EXPECT_TRUE(heard.said.isEmpty()) << "the picture is not taken yet";
            glance->allow(GatedGlance::Step::picture);
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return glance->waitingFor() == GatedGlance::Step::reading; }));
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !heard.said.isEmpty(); }, std::chrono::seconds(5)))
                << "the bubble is said once the window is back";
            EXPECT_EQ(heard.said, QStringList{looking});
            glance->allow(GatedGlance::Step::reading);
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !chat->isGlancingAtScreen(); }));
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();

            ASSERT_FALSE(heard.said.isEmpty());
            EXPECT_EQ(heard.said.constFirst(), looking);
            EXPECT_EQ(heard.said.count(looking), 1);
            if (c.error) {
                ASSERT_TRUE(chat->errorBanner().has_value());
                const ChatViewModel::ErrorBanner banner = *chat->errorBanner();
                const QString bannerText = banner.suggestion ? banner.message + u' ' + *banner.suggestion : banner.message;
                EXPECT_EQ(heard.said, (QStringList{looking, bannerText}));
            } else {
                ASSERT_TRUE(chat->pendingAttachment().has_value());
                EXPECT_EQ(heard.said, (QStringList{looking, ComposerAttachmentChip::announcementOf(*chat->pendingAttachment()),
                                                   u"Lumaret says: Got it. Ask me anything about what you're looking at."_s}));
            }
            EXPECT_TRUE(messageField()->hasFocus());
            if (round == 1)
                firstRound = heard.said;
            else if (!c.error)
                EXPECT_EQ(heard.said.size(), firstRound.size());
            else
                EXPECT_EQ(heard.said, firstRound);
        }
        chat->setErrorBanner(std::nullopt);
    }
}

// A menu opened over the window, and closed, does not report the window activated again (it never
// stopped being active): Orca took that report for a new window, said "Lumaret frame." over the
// open menu and lost the control the menu came from. A real change of the window's activation is
// reported. And Escape on the Add menu reports its button focused again once the menu has gone.
TEST_F(ScreenReaderAnnouncementsTest, AMenuOpenedAndClosedIsNoNewWindowAndEscapeIsHeardOnTheButton)
{
    BridgeEvents bridge;
    QAccessible::State activation;
    activation.active = true;
    const auto reportActivation = [&] {
        QAccessibleStateChangeEvent event(panel.get(), activation);
        QAccessible::updateAccessibility(&event);
    };
    const auto activations = [&] {
        int count = 0;
        for (const BridgeEvents::Event& event : bridge.of(panel.get(), QAccessible::StateChanged))
            count += event.changed.active ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(panel->isActiveWindow());
    reportActivation();  // the window as it was activated
    const int first = activations();
    reportActivation();  // the menu's opening, as Qt reports it
    reportActivation();  // and its closing
    EXPECT_EQ(activations(), first) << "still the same active window";

    // Escape: the menu goes and Qt gives the keyboard back to the Add button without a word. (The
    // offscreen platform leaves no window active once a menu has closed, where the desktop keeps the
    // window active: the menu's going away is played here over the active window.)
    SymbolButton* add = panel->composer()->attachButton();
    QMenu* menu = panel->composer()->attachMenu();
    add->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(add->hasFocus());
    QCoreApplication::processEvents();
    bridge.clear();
    QHideEvent menuGoes;
    QCoreApplication::sendEvent(menu, &menuGoes);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !bridge.of(add, QAccessible::Focus).empty(); },
                                                std::chrono::seconds(5)));
    EXPECT_TRUE(add->hasFocus());
    EXPECT_EQ(bridge.of(add, QAccessible::Focus).size(), 1u);

    const int beforeChange = activations();
    {
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return other.isActiveWindow(); }));
        reportActivation();  // the window deactivated
    }
    QApplication::setActiveWindow(panel.get());
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
    reportActivation();  // and active again
    EXPECT_GE(activations(), beforeChange + 2) << "a real change is reported";
}

// The window activated through the platform, as the desktop activates it (at start, after a chooser
// or a screen glance, back from another window): Qt reports the change as its native window takes
// the input focus, before the application has made it the active window, so the bridge read it as
// inactive; the first menu opened over it then read it active and was taken for a new activation
// ("Lumaret frame." over the open menu). The bridge reads each real change as it is, and a menu
// opened and closed over the window, the first one included, reports no change.
TEST_F(ScreenReaderAnnouncementsTest, TheWindowsActivationIsReadAsItIsAndTheFirstMenuOverItIsNoNewWindow)
{
    const auto activationsOf = [](const BridgeEvents& bridge, QObject* window) {
        std::vector<bool> read;
        for (const BridgeEvents::Event& event : bridge.of(window, QAccessible::StateChanged)) {
            if (event.changed.active)
                read.push_back(event.now.active);
        }
        return read;
    };
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return other.isActiveWindow(); }));

    // Twice: the second activation of the window is read as the first one is.
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        BridgeEvents bridge;
        panel->activateWindow();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(activationsOf(bridge, panel.get()), std::vector<bool>{true}) << "the panel is told activated, once";
        EXPECT_EQ(activationsOf(bridge, &other), std::vector<bool>{false}) << "the other window is told deactivated";

        bridge.clear();
        QMenu menu(panel.get());
        menu.addAction(u"First"_s);
        menu.popup(panel->mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return menu.isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(activationsOf(bridge, panel.get()).empty()) << "no activation while the menu is open";
        menu.close();
        QCoreApplication::processEvents();
        panel->activateWindow();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return panel->isActiveWindow(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(activationsOf(bridge, panel.get()).empty()) << "nor once it has closed";

        other.activateWindow();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return other.isActiveWindow(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(activationsOf(bridge, panel.get()), std::vector<bool>{false}) << "leaving it is a real change";
    }
}

// New Chat and New Ghost Chat (Ctrl+N, Ctrl+Shift+N) leave the keyboard in the message field and
// say what changed around it, once the chat is there.
TEST_F(ScreenReaderAnnouncementsTest, ANewChatAndANewGhostChatAreSaid)
{
    useInjectedEvents();
    sendFromField(u"Hello"_s);
    producer().yield(AgentLoop::Event::textPiece(u"Hi."_s));
    producer().finish();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        void (*command)(AppState&);
        QString said;
        bool ghost;
    };
    const Case cases[] = {
        {"New Chat from a chat with messages", [](AppState& s) { s.newChat(); }, ChatPanelView::newChatText(), false},
        {"New Ghost Chat", [](AppState& s) { s.newGhostChat(); }, ChatPanelView::newGhostChatText(), true},
        {"New Ghost Chat again", [](AppState& s) { s.newGhostChat(); }, ChatPanelView::newGhostChatText(), true},
        {"New Chat from an empty Ghost chat", [](AppState& s) { s.newChat(); }, ChatPanelView::newChatText(), false},
        {"New Chat from an empty chat", [](AppState& s) { s.newChat(); }, ChatPanelView::newChatText(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty chat shows the greeting, not a transcript: take the keyboard off the field either way.
        if (ChatTranscriptView* transcript = panel->transcript())
            transcript->setFocus(Qt::TabFocusReason);
        else
            messageField()->clearFocus();
        Heard heard;
        c.command(*state);
        QCoreApplication::processEvents();
        EXPECT_EQ(heard.said, QStringList{c.said});
        EXPECT_EQ(chat->isGhost(), c.ghost);
        EXPECT_TRUE(chat->messages().isEmpty());
        EXPECT_TRUE(messageField()->hasFocus());
    }

    // Leaving a Ghost chat that holds messages asks first: nothing is said while the question is
    // open, nor when it is cancelled; the new chat is said once the Ghost chat is dropped.
    state->newGhostChat();
    Conversation* ghost = chat->ghostConversation();
    ASSERT_NE(ghost, nullptr);
    ghost->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                      u"remember the milk"_s, clock.now(), MessageStatus::delivered, std::nullopt,
                                      std::nullopt, ghost));
    Heard heard;
    for (const QString& answer : {u"Cancel"_s, u"Drop"_s}) {
        state->newChat();
        QMessageBox* alert = panel->ghostDepartureAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(heard.said.isEmpty()) << "nothing changed yet";
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == answer)
                button->click();
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(heard.said, QStringList{ChatPanelView::newChatText()});
    EXPECT_FALSE(chat->isGhost());
}

// A failed ability ("Couldn't read example.com") is said as its line appears, and each line of the
// reply's ability log is a text inside the reply's item, named as shown; a tool that worked is seen
// in the log without being said.
TEST_F(ScreenReaderAnnouncementsTest, AFailedAbilityIsSaidAndItsLineIsATextOfTheReply)
{
    useInjectedEvents();
    sendFromField(u"What does example.com say?"_s);
    const AIToolCall readPage{u"call_1"_s, u"read_web_page"_s, uR"({"url":"https://example.com/a"})"_s};
    const AIToolCall readOther{u"call_2"_s, u"read_web_page"_s, uR"({"url":"https://example.org/b"})"_s};
    Heard heard;
    producer().yield(AgentLoop::Event::toolStarted(readPage));
    producer().yield(AgentLoop::Event::toolFinished(readPage, AIToolResult{u"call_1"_s, u"read_web_page"_s, u"Timed out"_s, true}));
    producer().yield(AgentLoop::Event::toolStarted(readOther));
    producer().yield(AgentLoop::Event::toolFinished(readOther, AIToolResult{u"call_2"_s, u"read_web_page"_s, u"Example"_s, false}));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return chat->messages().size() == 2
               && chat->messages().last()->toolSummary() == u"Couldn't read example.com\nRead example.org"_s;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said.filter(u"example"_s), QStringList{u"Couldn't read example.com"_s});

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel->transcript());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    QAccessibleInterface* reply = list->child(1);
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->childCount(), 2);
    const QStringList lines{u"Couldn't read example.com"_s, u"Read example.org"_s};
    for (int index = 0; index < 2; ++index) {
        QAccessibleInterface* line = reply->child(index);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role(), QAccessible::StaticText);
        EXPECT_EQ(line->text(QAccessible::Name), lines[index]);
        EXPECT_TRUE(line->state().readOnly);
        EXPECT_FALSE(line->state().focusable);
        EXPECT_EQ(line->parent(), reply);
        EXPECT_EQ(reply->indexOfChild(line), index);
        EXPECT_TRUE(reply->rect().contains(line->rect())) << "inside its message";
    }
    EXPECT_EQ(list->child(0)->childCount(), 0) << "the question has no ability log";
    producer().finish();
}

// A note the model saved that the disk had no room for is said once, by its receipt and with why; the
// reply's "Couldn't save that note" line that follows is the same failure and is not said again.
TEST_F(ScreenReaderAnnouncementsTest, ANoteTheDiskHasNoRoomForIsSaidOnceByItsReceipt)
{
    useInjectedEvents();
    sendFromField(u"Remember that I live in Lisbon"_s);
    const AIToolCall remember{u"call_1"_s, u"remember"_s, uR"({"fact":"Lives in Lisbon"})"_s};
    Heard heard;
    producer().yield(AgentLoop::Event::toolStarted(remember));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return chat->messages().size() == 2 && chat->messages().last()->toolSummary().has_value();
    }));
    // The ability's save, on the main thread as the registry makes it, finds the disk full.
    {
        const TestSupport::FileSizeLimit fullDisk(0);
        ASSERT_TRUE(state->memory().remember(u"Lives in Lisbon"_s).has_value());
    }
    ASSERT_TRUE(state->memory().saveFailure().has_value());
    producer().yield(AgentLoop::Event::toolFinished(
        remember, AIToolResult{u"call_1"_s, u"remember"_s, u"Error: The note could not be written to disk."_s, true}));
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return chat->messages().last()->toolSummary() == u"Couldn't save that note"_s; }));
    QCoreApplication::processEvents();
    MemoryReceiptBar* bar = panel->receiptBar();
    ASSERT_EQ(bar->rows().size(), 1);
    EXPECT_EQ(heard.said, QStringList{bar->rows().first()->accessibleName()});
    EXPECT_TRUE(heard.said.value(0).startsWith(u"Not saved: Lives in Lisbon"_s)) << heard.said.value(0).toStdString();

    // A later failure of the ability that no receipt said is heard as it appears.
    const AIToolCall again{u"call_2"_s, u"remember"_s, uR"({"fact":""})"_s};
    producer().yield(AgentLoop::Event::toolStarted(again));
    producer().yield(AgentLoop::Event::toolFinished(
        again, AIToolResult{u"call_2"_s, u"remember"_s, u"Error: That was empty; nothing was saved."_s, true}));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return chat->messages().last()->toolSummary() == u"Couldn't save that note\nCouldn't save that note"_s;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.said.value(1), u"Couldn't save that note"_s);
    producer().finish();
}

// The Add menu opened from the keyboard starts on its first item, which a screen reader says as it
// opens; opened by the mouse it starts on none, as Qt opens it.
TEST_F(ScreenReaderAnnouncementsTest, TheAddMenuOpenedFromTheKeyboardStartsOnItsFirstItem)
{
    SymbolButton* add = panel->composer()->attachButton();
    QMenu* menu = panel->composer()->attachMenu();
    ASSERT_NE(add, nullptr);
    ASSERT_NE(menu, nullptr);
    struct Case {
        const char* name;
        void (*open)(SymbolButton&);
        bool startsOnFirst;
    };
    const Case cases[] = {
        {"Space", [](SymbolButton& b) { QTest::keyClick(&b, Qt::Key_Space); }, true},
        {"the mouse", [](SymbolButton& b) { QTest::mouseClick(&b, Qt::LeftButton, {}, b.rect().center()); }, false},
        {"Space after the mouse", [](SymbolButton& b) { QTest::keyClick(&b, Qt::Key_Space); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(add->hasFocus());
        c.open(*add);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return menu->isVisible(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(menu->activeAction(), c.startsOnFirst ? menu->actions().constFirst() : nullptr);
        if (c.startsOnFirst) {
            EXPECT_EQ(menu->activeAction()->text(), u"Attach a Document or Image\u2026"_s);
        }
        menu->close();
        QCoreApplication::processEvents();
    }
}

// The first Tab onto a single-line field after the start is reported as the focus alone, so a screen
// reader says the field's name and role. Qt reported an untouched field's caret as moved (from -1,
// as its cursorPositionChanged shows) ahead of that first focus, which a screen reader took for the
// focus arriving, silently, and then said nothing of the focus itself.
TEST_F(ScreenReaderAnnouncementsTest, TheFirstTabOntoASingleLineFieldIsReportedAsAFocusAlone)
{
    AccessibleControls::install();  // as the application does before its first window
    SettingsViewModel settings(*state);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        QString field;
    };
    const Case cases[] = {
        {"the sidebar's search", [] { return std::make_unique<SidebarSearchField>(); }, u"Search chats"_s},
        {"a new memory note", [&] { return std::make_unique<MemoryNotesSection>(settings); }, u"New memory note"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> window = c.make();
        window->show();
        QApplication::setActiveWindow(window.get());
        QLineEdit* field = nullptr;
        for (QLineEdit* candidate : window->findChildren<QLineEdit*>()) {
            if (candidate->accessibleName() == c.field)
                field = candidate;
        }
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        QSignalSpy caretMoved(field, &QLineEdit::cursorPositionChanged);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(field->hasFocus());
        EXPECT_EQ(caretMoved.count(), 0) << "no caret move ahead of the focus";
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::EditableText);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.field);
        EXPECT_TRUE(accessible->state().focused);
        EXPECT_TRUE(accessible->state().editable);
        QTest::keyClicks(field, u"basil"_s);
        EXPECT_EQ(field->text(), u"basil"_s) << "the field works as before";
    }
}

}  // namespace
