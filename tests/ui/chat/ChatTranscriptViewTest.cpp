// The transcript against the real chat session controller and a fake model server on 127.0.0.1:
// following a streaming reply, letting go and taking hold through the user's scrolling, switching
// conversations, keeping the reading position through height corrections, selection and copying,
// the painted links and the accessible list.

#include "chat/ChatTurnFixture.h"

#include "support/FakeModelServer.h"
#include "support/Pixels.h"
#include "system/Clipboard.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/shell/ContextMenuKey.h"

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPaintEvent>
#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::differingPixels;
using TestSupport::FakeModelServer;
using TestSupport::processEventsUntil;
using Endpoint = FakeModelServer::Endpoint;
using Reply = FakeModelServer::Reply;

namespace ChatTest {
namespace {

Reply textReply(const std::vector<std::string>& pieces, std::optional<std::size_t> stallBefore = std::nullopt)
{
    std::vector<std::string> lines;
    for (const std::string& piece : pieces)
        lines.push_back(FakeModelServer::openAIText(piece));
    lines.push_back(FakeModelServer::openAIFinish("stop"));
    lines.push_back("[DONE]");
    Reply reply = Reply::sse(lines);
    reply.stallBefore = stallBefore;
    return reply;
}

// A paragraph of about `words` words.
QString prose(int words, int seed)
{
    QStringList text;
    for (int i = 0; i < words; ++i)
        text.append(u"word%1"_s.arg((i * 7 + seed) % 53));
    return text.join(u' ');
}

class TranscriptTest : public ChatTurnFixture {
protected:
    void SetUp() override
    {
        server.start();
        useServer(server.baseURL());
        // Every read of the time moves it on, so the reply's text is written at each event.
        clock.stepMilliseconds = 100;
    }

    void TearDown() override
    {
        server.releaseStalls();
        transcript.reset();
    }

    // Appends `count` delivered messages, user and assistant by turns, to the open conversation and
    // shows them.
    void fill(int count, int seed = 0)
    {
        Conversation* conversation = chat->currentConversation();
        ASSERT_NE(conversation, nullptr);
        const QDateTime start = clock.now().addSecs(-10'000);
        for (int i = 0; i < count; ++i) {
            const MessageRole role = i % 2 == 0 ? MessageRole::user : MessageRole::assistant;
            auto* message = new ChatMessage(sealer, QUuid::createUuid(), role, prose(8 + (i * 13 + seed) % 60, i),
                                            start.addSecs(i), MessageStatus::delivered);
            repository.appendMessage(message, conversation);
        }
        chat->openConversation(conversation->id());
    }

    void show(QSize size = {640, 480})
    {
        transcript = std::make_unique<ChatTranscriptView>(*chat, ChatTextSize::medium,
                                                          ChatTranscriptView::panelColumnWidth, clock);
        transcript->resize(size);
        transcript->show();
        transcript->flushChanges();
    }

    ChatMessage* send(const QString& text)
    {
        chat->setDraft(text);
        chat->send();
        return reply();
    }

    // Runs the event loop until `condition` holds, applying the transcript's changes on the way;
    // each turn of the loop lets the follow throttle's window pass, as the reply's writes do.
    bool until(const std::function<bool()>& condition)
    {
        return processEventsUntil([&] {
            transcript->flushChanges();
            clock.advance(StreamFollowDriver::throttle);
            return condition();
        });
    }

    // Scrolls up in steps of at most 2 points (too small to let go) until `distance` from the end.
    void creepUpTo(qreal distance)
    {
        while (transcript->distanceFromBottom() < distance - 2)
            transcript->scrollByUser(-2);
        transcript->scrollByUser(-(distance - transcript->distanceFromBottom()));
    }

    FakeModelServer server;
    std::unique_ptr<ChatTranscriptView> transcript;
};

TEST_F(TranscriptTest, AStreamingReplyKeepsTheViewAtTheEnd)
{
    fill(30);
    show();
    ASSERT_GT(transcript->contentHeight(), 2 * transcript->viewport()->height());
    EXPECT_TRUE(transcript->isAtEnd()) << "a conversation opens at its end";
    EXPECT_EQ(transcript->distanceFromBottom(), 0);

    server.script(Endpoint::chatCompletions,
                  textReply({prose(120, 1).toStdString(), (u" "_s + prose(200, 2)).toStdString()}, 1));
    ChatMessage* answer = send(u"Tell me more"_s);
    ASSERT_TRUE(until([&] { return !answer->content().isEmpty() && server.waitUntilStalled(10ms); }));
    EXPECT_TRUE(transcript->isAtEnd());
    EXPECT_EQ(transcript->distanceFromBottom(), 0);
    EXPECT_TRUE(transcript->follow().stickToBottom);

    clock.advance(StreamFollowDriver::throttle);
    server.releaseStalls();
    ASSERT_TRUE(until([&] { return answer->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    transcript->flushChanges();
    EXPECT_TRUE(transcript->isAtEnd());
    EXPECT_EQ(transcript->distanceFromBottom(), 0);
    const QRect last = transcript->messageRect(transcript->messageCount() - 1);
    EXPECT_LE(last.bottom(), transcript->viewport()->height()) << "the reply's end is in view";
}

// The reply's last piece arrives 50 ms after a follow scroll, inside the throttle's window: it is
// not scrolled to at once, but it is in view when the window ends.
TEST_F(TranscriptTest, TheLastPieceInsideTheThrottleWindowEndsInView)
{
    fill(30);
    Conversation* conversation = chat->currentConversation();
    auto* answer = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Well,"_s, clock.now(),
                                   MessageStatus::delivered);
    repository.appendMessage(answer, conversation);
    chat->openConversation(conversation->id());
    show();
    ASSERT_TRUE(transcript->isAtEnd());

    answer->setContent(u"Well, "_s + prose(40, 3));
    transcript->flushChanges();
    ASSERT_TRUE(transcript->isAtEnd()) << "a follow scroll";
    clock.advance(50ms);
    answer->setContent(answer->content() + u" "_s + prose(120, 4));
    transcript->flushChanges();
    EXPECT_FALSE(transcript->isAtEnd()) << "inside the window: not yet";
    clock.advance(70ms);
    EXPECT_TRUE(transcript->isAtEnd());
    const QRect last = transcript->messageRect(transcript->messageCount() - 1);
    EXPECT_LE(last.bottom(), transcript->viewport()->height()) << "the reply's end is in view";
}

// While a reply streams, the transcript shows the text the controller holds for the turn and never
// opens the sealed record for it; the record still gets every timed write, and once the turn has
// ended the transcript shows what the record holds.
TEST_F(TranscriptTest, AStreamingReplyIsShownFromTheControllersTextWithoutOpeningItsRecord)
{
    router.setInjectedProvider(true);
    fill(4);
    show();
    auto [producer, consumer] = AsyncStream<AgentLoop::Event>::make();
    auto stream = std::make_shared<std::optional<AsyncStream<AgentLoop::Event>::Consumer>>(std::move(consumer));
    chat->setTurnEventSourceForTesting([stream](const PreparedRequest&) { return std::move(**stream); });
    chat->sendMessage(u"Question"_s);
    ChatMessage* answer = reply();
    ASSERT_NE(answer, nullptr);
    transcript->flushChanges();  // the question and the empty reply are shown
    const int last = transcript->messageCount() - 1;
    ASSERT_EQ(transcript->messageID(last), answer->id());

    QString sent;
    for (int i = 0; i < 4; ++i) {
        const QString piece = i == 2 ? u"\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"_s : u"Piece %1 of the reply. "_s.arg(i);
        sent += piece;
        producer.yield(AgentLoop::Event::textPiece(piece));
        const int openedBefore = sealer.opened;
        ASSERT_TRUE(until([&] { return chat->streamingText(answer->id()) == sent; })) << i;
        transcript->flushChanges();
        EXPECT_EQ(transcript->messageView(last)->fields().content, sent) << i;
        // Before the first write the record is the text (the empty reply, opened as its status
        // changes); from then on the controller's text is.
        if (i > 0) {
            EXPECT_EQ(sealer.opened, openedBefore) << "the record was opened for piece " << i;
        }
        EXPECT_EQ(answer->content(), sent) << "the timed write of piece " << i;
    }
    producer.finish();
    ASSERT_TRUE(until([&] { return chat->turnsInFlight() == 0; }));
    EXPECT_EQ(chat->streamingText(answer->id()), std::nullopt);
    EXPECT_EQ(answer->status(), MessageStatus::delivered);
    EXPECT_EQ(answer->content(), sent);
    transcript->flushChanges();
    EXPECT_EQ(transcript->messageView(last)->fields().content, sent);
}

struct ScrollCase {
    const char* name;
    std::function<void(TranscriptTest&)> scroll;
    bool stuckAfter;
};

class UserScrollTest : public TranscriptTest, public ::testing::WithParamInterface<ScrollCase> {
public:
    using TranscriptTest::creepUpTo;
    using TranscriptTest::transcript;
};

TEST_P(UserScrollTest, DecidesWhetherTheStreamIsFollowed)
{
    fill(30);
    show();
    server.script(Endpoint::chatCompletions,
                  textReply({prose(60, 1).toStdString(), (u" "_s + prose(300, 2)).toStdString()}, 1));
    ChatMessage* answer = send(u"Go on"_s);
    ASSERT_TRUE(until([&] { return !answer->content().isEmpty() && server.waitUntilStalled(10ms); }));
    ASSERT_TRUE(transcript->isAtEnd());

    GetParam().scroll(*this);
    EXPECT_EQ(transcript->follow().stickToBottom, GetParam().stuckAfter);
    // What the user reads: the first message at the top of the viewport and where it stands. Heights
    // above it may still be refined while the reply streams, which moves the scroll offset in points
    // but never that message on screen.
    int readRow = -1;
    for (int y = 1; readRow < 0 && y < transcript->viewport()->height(); y += 4)
        readRow = transcript->rowAt(QPoint(transcript->viewport()->width() / 2, y));
    ASSERT_GE(readRow, 0);
    const QUuid readID = transcript->messageID(readRow);
    const int readTop = transcript->messageRect(readRow).top();
    const qreal distanceBefore = transcript->distanceFromBottom();

    clock.advance(StreamFollowDriver::throttle);
    server.releaseStalls();
    ASSERT_TRUE(until([&] { return answer->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    // The transcript hears of the reply's last change through a posted notification, which may still
    // wait when the turn has ended: what the user sees is read once the transcript shows the whole
    // reply.
    const int last = transcript->messageCount() - 1;
    ASSERT_TRUE(until([&] { return transcript->messageView(last)->fields().content == answer->content(); }));
    transcript->flushChanges();
    if (GetParam().stuckAfter) {
        EXPECT_EQ(transcript->distanceFromBottom(), 0) << "the next change of the text scrolled to the end";
    } else {
        int row = 0;
        while (row < transcript->messageCount() && transcript->messageID(row) != readID)
            ++row;
        ASSERT_LT(row, transcript->messageCount());
        EXPECT_EQ(transcript->messageRect(row).top(), readTop) << "what the user reads stays put";
        EXPECT_GT(transcript->distanceFromBottom(), distanceBefore + 100) << "the reply grew below";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scrolls, UserScrollTest,
    ::testing::Values(
        ScrollCase{"UpThreePointsTo70FromTheEndLetsGo",
                   [](TranscriptTest& test) {
                       auto& self = static_cast<UserScrollTest&>(test);
                       self.creepUpTo(67);
                       ASSERT_TRUE(self.transcript->follow().stickToBottom) << "steps of 2 points never let go";
                       self.transcript->scrollByUser(-3);
                       ASSERT_EQ(self.transcript->distanceFromBottom(), 70);
                   },
                   false},
        ScrollCase{"UpTo50FromTheEndHolds",
                   [](TranscriptTest& test) { static_cast<UserScrollTest&>(test).transcript->scrollByUser(-50); },
                   true},
        ScrollCase{"AwayAndBackWithin24TakesHoldAgain",
                   [](TranscriptTest& test) {
                       auto& self = static_cast<UserScrollTest&>(test);
                       self.transcript->scrollByUser(-300);
                       ASSERT_FALSE(self.transcript->follow().stickToBottom);
                       self.transcript->scrollByUser(280);
                       ASSERT_EQ(self.transcript->distanceFromBottom(), 20);
                   },
                   true},
        ScrollCase{"AwayAndBackTo30StaysFree",
                   [](TranscriptTest& test) {
                       auto& self = static_cast<UserScrollTest&>(test);
                       self.transcript->scrollByUser(-300);
                       self.transcript->scrollByUser(270);
                   },
                   false},
        ScrollCase{"KeysScrollAsTheUserDoes",
                   [](TranscriptTest& test) {
                       auto& self = static_cast<UserScrollTest&>(test);
                       QTest::keyClick(self.transcript.get(), Qt::Key_PageUp);
                       ASSERT_GT(self.transcript->distanceFromBottom(), 60);
                   },
                   false}),
    [](const ::testing::TestParamInfo<ScrollCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(TranscriptTest, ASwitchOfConversationLandsAtItsEndFollowing)
{
    const struct {
        int first;
        int second;
    } cases[] = {{24, 31}, {26, 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " messages");
        chat->newConversation();
        fill(c.first, 3);
        const QUuid first = *chat->currentConversationID();
        chat->newConversation();
        fill(c.second, 5);
        const QUuid second = *chat->currentConversationID();
        ASSERT_NE(first, second);
        show();

        transcript->scrollByUser(-transcript->scrollTop() / 2);
        ASSERT_FALSE(transcript->follow().stickToBottom);
        ASSERT_FALSE(transcript->isAtEnd());
        chat->openConversation(first);
        transcript->flushChanges();
        EXPECT_TRUE(transcript->isAtEnd());
        EXPECT_EQ(transcript->distanceFromBottom(), 0);
        EXPECT_TRUE(transcript->follow().stickToBottom);
        EXPECT_EQ(transcript->messageCount(), c.first);
    }
}

TEST_F(TranscriptTest, CorrectedHeightsAboveNeverMoveWhatTheUserReads)
{
    fill(240);
    show();
    ASSERT_TRUE(transcript->hasEstimatedHeights()) << "only the end is laid out when a conversation opens";
    transcript->scrollByUser(-transcript->scrollTop() / 3);
    const QPoint probe(transcript->viewport()->width() / 2, 40);
    const int row = transcript->rowAt(probe);
    ASSERT_GE(row, 0);
    const QRect before = transcript->messageRect(row);

    transcript->refineAll();
    EXPECT_FALSE(transcript->hasEstimatedHeights());
    EXPECT_EQ(transcript->messageRect(row), before);

    // A narrower window keeps the same message at the top.
    transcript->resize(420, transcript->height());
    transcript->flushChanges();
    EXPECT_EQ(transcript->rowAt(QPoint(transcript->viewport()->width() / 2, 40)), row);
}

// Rows far from the viewport give up their views; made again, they measure and read as before,
// and a change to such a row's message is measured again.
TEST_F(TranscriptTest, RowsFarFromTheViewportAreMadeAgainAsTheyWere)
{
    fill(120);
    show();
    transcript->refineAll();
    std::vector<QRect> before;
    for (int row = 0; row < transcript->messageCount(); ++row)
        before.push_back(transcript->messageRect(row));
    transcript->selectAll();
    const QString selected = transcript->selectedText();
    transcript->clearSelection();
    const qreal end = transcript->scrollTop();

    transcript->scrollByUser(-end);  // to the top: the rows at the end are far now
    transcript->scrollByUser(end);
    for (int row = 0; row < transcript->messageCount(); ++row)
        EXPECT_EQ(transcript->messageRect(row), before[std::size_t(row)]) << row;
    transcript->selectAll();
    EXPECT_EQ(transcript->selectedText(), selected);
    transcript->clearSelection();

    // The first message, far above the end shown, gets longer.
    transcript->scrollToEnd();
    transcript->viewport()->repaint();  // painting lets the rows far from the end give up their views
    ChatMessage* first = chat->messages().first();
    first->setContent(first->content() + u"\n\n"_s + prose(300, 9));
    transcript->flushChanges();
    transcript->refineAll();
    EXPECT_GT(transcript->messageRect(0).height(), before[0].height());
    EXPECT_EQ(transcript->messageView(0)->fields().content, first->content());
}

TEST_F(TranscriptTest, ASelectionAcrossTwoMessagesCopiesBothTexts)
{
    server.script(Endpoint::chatCompletions, textReply({"The answer ", "is forty-two."}));
    ChatMessage* answer = send(u"What is the answer?"_s);
    show();
    ASSERT_TRUE(until([&] { return answer->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    ASSERT_EQ(transcript->messageCount(), 2);

    // Dragged from the start of the question to the end of the reply.
    const QRect question = transcript->messageView(0)->textRect(transcript->messageRect(0).width()).toAlignedRect()
                               .translated(transcript->messageRect(0).topLeft());
    const QRect reply = transcript->messageView(1)->textRect(transcript->messageRect(1).width()).toAlignedRect()
                            .translated(transcript->messageRect(1).topLeft());
    QWidget* viewport = transcript->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, question.topLeft() + QPoint(1, 2));
    QTest::mouseMove(viewport, reply.center());
    QTest::mouseMove(viewport, QPoint(reply.right() + 4, reply.bottom() + 6));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(reply.right() + 4, reply.bottom() + 6));
    EXPECT_EQ(transcript->selectedText(), u"What is the answer?\n\nThe answer is forty-two."_s);

    QTest::keyClick(transcript.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"What is the answer?\n\nThe answer is forty-two."_s);
    clock.advance(ChatTranscriptView::copyClearDelay);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << "the concealed copy is cleared after 120 s";

    // A click without a drag clears the selection.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, question.center());
    EXPECT_EQ(transcript->selection(), std::nullopt);
}

TEST_F(TranscriptTest, TextStreamedAfterSelectingNeverJoinsTheSelection)
{
    server.script(Endpoint::chatCompletions, textReply({"First part.", " Second part."}, 1));
    ChatMessage* answer = send(u"Question"_s);
    show();
    ASSERT_TRUE(until([&] { return answer->content() == u"First part."_s && server.waitUntilStalled(10ms); }));
    QTest::keyClick(transcript.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(transcript->selectedText(), u"Question\n\nFirst part."_s);

    server.releaseStalls();
    ASSERT_TRUE(until([&] { return answer->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    EXPECT_EQ(answer->content(), u"First part. Second part."_s);
    EXPECT_EQ(transcript->selectedText(), u"Question\n\nFirst part."_s);
}

TEST_F(TranscriptTest, CopyMessageCopiesTheMarkdownSource)
{
    server.script(Endpoint::chatCompletions, textReply({"Some **bold** text and `code`."}));
    ChatMessage* answer = send(u"Format something"_s);
    show();
    ASSERT_TRUE(until([&] { return answer->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    const QRect rect = transcript->messageRect(1);
    const QRectF bubble = transcript->messageView(1)->itemRect(ChatMessageView::Item::bubble, rect.width());
    std::unique_ptr<QMenu> menu = transcript->contextMenuAt(rect.topLeft() + bubble.center().toPoint());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), u"Copy Message"_s);
    menu->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Some **bold** text and `code`."_s);
    EXPECT_EQ(transcript->contextMenuAt(QPoint(2, 2)), nullptr) << "nothing off the bubbles";
}

TEST_F(TranscriptTest, RetryIsOfferedOnTheFailedLastReplyAndRunsTheTurnAgain)
{
    server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":{"message":"overloaded"}})"));
    ChatMessage* failed = send(u"Hello"_s);
    show();
    ASSERT_TRUE(until([&] { return failed->status() == MessageStatus::failed && chat->turnsInFlight() == 0; }));
    ChatMessageView* view = transcript->messageView(1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->offersRetry());
    EXPECT_TRUE(view->items().contains(ChatMessageView::Item::failureNote));
    // Assistive technology reads the failed reply with its error.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.get());
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(ChatMessageView::failureText(view->fields()).isEmpty());
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), u"Lumaret: "_s + ChatMessageView::failureText(view->fields()));

    server.script(Endpoint::chatCompletions, textReply({"Hi again."}));
    const QRect rect = transcript->messageRect(1);
    const QPoint retry = rect.topLeft() + view->actionRect(ChatMessageView::Action::retry, rect.width()).center().toPoint();
    ASSERT_EQ(transcript->actionAt(retry), ChatMessageView::Action::retry);
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, retry);
    ASSERT_TRUE(until([&] { return reply() != failed && reply()->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    EXPECT_EQ(reply()->content(), u"Hi again."_s);
    EXPECT_FALSE(transcript->messageView(transcript->messageCount() - 1)->offersRetry());
}

// Keyboard only: the Menu key and Shift+F10 open the menu of the message in view (the lowest one,
// or the one a selection ends in), which offers what a right click and a click on its painted links
// do: "Copy Message" for a message with text, "Retry" for a failed last reply.
TEST_F(TranscriptTest, TheMenuKeyAndShiftF10OpenTheMessagesMenuWithItsLinks)
{
    server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":{"message":"overloaded"}})"));
    ChatMessage* failed = send(u"Hello"_s);
    show();
    ASSERT_TRUE(until([&] { return failed->status() == MessageStatus::failed && chat->turnsInFlight() == 0; }));
    const ContextMenuKey keys;
    QApplication::setActiveWindow(transcript.get());
    transcript->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(transcript->hasFocus());
    ASSERT_EQ(transcript->keyboardMenuRow(), 1) << "the lowest message in view";

    // The menu runs its own loop; what it offers is read from inside it once it shows, then it is
    // closed. Opened from the keyboard, it starts on its first item, which a screen reader says.
    const auto menuOnKey = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList offered;
        QTimer::singleShot(0, transcript.get(), [&] {
            QTimer::singleShot(0, transcript.get(), [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (QAction* action : menu->actions())
                    offered.append(action->text());
                EXPECT_EQ(menu->activeAction(), menu->actions().value(0)) << "the first item is current";
                menu->close();
            });
        });
        QTest::keyClick(transcript.get(), key, modifiers);
        return offered;
    };
    EXPECT_EQ(menuOnKey(Qt::Key_Menu, Qt::NoModifier), QStringList{u"Retry"_s});
    EXPECT_EQ(menuOnKey(Qt::Key_F10, Qt::ShiftModifier), QStringList{u"Retry"_s});

    // With the question's text selected, the menu is the question's.
    transcript->setSelection({transcript->messageID(0), {0, 0}}, {transcript->messageID(0), {0, 3}});
    EXPECT_EQ(transcript->keyboardMenuRow(), 0);
    EXPECT_EQ(menuOnKey(Qt::Key_Menu, Qt::NoModifier), QStringList{u"Copy Message"_s});

    // The arrows move the message the menu is for.
    transcript->clearSelection();
    QTest::keyClick(transcript.get(), Qt::Key_Down);
    EXPECT_EQ(menuOnKey(Qt::Key_Menu, Qt::NoModifier), QStringList{u"Retry"_s});
    QTest::keyClick(transcript.get(), Qt::Key_Up);
    EXPECT_EQ(menuOnKey(Qt::Key_F10, Qt::ShiftModifier), QStringList{u"Copy Message"_s});

    // Retry from the menu runs the turn again, as the painted link does.
    QTest::keyClick(transcript.get(), Qt::Key_End);
    server.script(Endpoint::chatCompletions, textReply({"Hi again."}));
    std::unique_ptr<QMenu> menu = transcript->messageMenu(transcript->keyboardMenuRow());
    ASSERT_NE(menu, nullptr);
    menu->actions().constFirst()->trigger();
    ASSERT_TRUE(until([&] { return reply() != failed && reply()->status() == MessageStatus::delivered && chat->turnsInFlight() == 0; }));
    EXPECT_EQ(reply()->content(), u"Hi again."_s);
}

// The focus events the transcript sends for its items: each is also recorded by an update handler
// where the platform has an accessibility bridge (the offscreen platform has none, and Qt hands
// its update handler nothing without one), so the transcript's own report of each is counted.
struct AccessibleEvents {
    explicit AccessibleEvents(ChatTranscriptView& transcript)
    {
        QObject::connect(&transcript, &ChatTranscriptView::focusedMessageSaid, &receiver,
                         [this](int row) { said.push_back(row); });
        recorded().clear();
        previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (event->type() == QAccessible::Focus && event->child() >= 0)
                recorded().push_back(event->child());
        });
    }
    ~AccessibleEvents() { QAccessible::installUpdateHandler(previous); }
    static std::vector<int>& recorded()
    {
        static std::vector<int> events;
        return events;
    }
    // The rows whose items were said focused since the last call.
    std::vector<int> takeFocus()
    {
        if (QAccessible::isActive()) {
            EXPECT_EQ(recorded(), said) << "each report is a Focus event for the item";
        }
        recorded().clear();
        return std::exchange(said, {});
    }
    QObject receiver;
    std::vector<int> said;
    QAccessible::UpdateHandler previous;
};

// The messages take the keyboard focus one by one: Tab lands on the lowest message in view, the
// arrows move one message at a time, Home and End to the first and the last; each move tells the
// screen reader which item is focused, the item reports the focused state and its label, and the
// view scrolls to show it.
TEST_F(TranscriptTest, TheArrowsHomeAndEndMoveTheFocusOneMessageAtATime)
{
    fill(40);
    show();
    const int last = transcript->messageCount() - 1;
    QApplication::setActiveWindow(transcript.get());
    AccessibleEvents events(*transcript);
    transcript->clearFocus();
    transcript->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(transcript->hasFocus());
    QCoreApplication::processEvents();
    // After the list itself (the widget's own focus, once the focus handler returned), its item.
    EXPECT_EQ(events.takeFocus(), std::vector<int>{last}) << "the lowest message in view";

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.get());
    ASSERT_NE(list, nullptr);
    const auto expectFocusOn = [&](int row, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(transcript->focusedRow(), row);
        EXPECT_EQ(events.takeFocus(), std::vector<int>{row});
        QAccessibleInterface* item = list->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(list->focusChild(), item);
        EXPECT_TRUE(item->state().focused);
        EXPECT_TRUE(item->state().focusable);
        EXPECT_EQ(item->text(QAccessible::Name), transcript->messageView(row)->accessibleName());
        for (const int other : {0, 1, last - 1, last}) {
            if (other != row) {
                EXPECT_FALSE(list->child(other)->state().focused) << other;
            }
        }
        // Shown whole, or from its top when taller than the viewport.
        const QRect rect = transcript->messageRect(row);
        EXPECT_GE(rect.top(), 0);
        EXPECT_TRUE(rect.bottom() < transcript->viewport()->height() || rect.top() <= ChatTranscriptView::padding);
    };
    QTest::keyClick(transcript.get(), Qt::Key_Up);
    expectFocusOn(last - 1, "Up");
    QTest::keyClick(transcript.get(), Qt::Key_Home);
    expectFocusOn(0, "Home");
    EXPECT_EQ(transcript->scrollTop(), 0);
    QTest::keyClick(transcript.get(), Qt::Key_Down);
    expectFocusOn(1, "Down");
    QTest::keyClick(transcript.get(), Qt::Key_Up);
    QTest::keyClick(transcript.get(), Qt::Key_Up);
    EXPECT_EQ(transcript->focusedRow(), 0) << "Up at the first message stays there";
    EXPECT_EQ(events.takeFocus(), (std::vector<int>{0, 0})) << "and says it again";
    QTest::keyClick(transcript.get(), Qt::Key_End);
    expectFocusOn(last, "End");
    EXPECT_TRUE(transcript->isAtEnd());
    // Page keys scroll the text without moving the focus.
    QTest::keyClick(transcript.get(), Qt::Key_PageUp);
    EXPECT_FALSE(transcript->isAtEnd());
    EXPECT_EQ(transcript->focusedRow(), last);
    EXPECT_TRUE(events.takeFocus().empty());

    // Away and back: the focused message is said again while it is in view.
    QTest::keyClick(transcript.get(), Qt::Key_Down);
    events.takeFocus();
    transcript->clearFocus();
    EXPECT_FALSE(list->child(last)->state().focused);
    EXPECT_EQ(list->focusChild(), nullptr);
    transcript->setFocus(Qt::BacktabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(events.takeFocus().back(), last);
}

// The focused message offers its whole text as shown, so a screen reader's reading commands read a
// long message line by line: the Markdown rendered, the speaker first, and the failure's note for
// a failed reply as its label has it.
TEST_F(TranscriptTest, EachMessageOffersItsWholeTextToReadLineByLine)
{
    fill(2);
    Conversation* conversation = chat->currentConversation();
    const QString longText = u"**Plan**\n\n"_s + prose(600, 3) + u"\n\nThe `end` of it."_s;
    auto* reply = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, longText, clock.now(),
                                  MessageStatus::delivered);
    repository.appendMessage(reply, conversation);
    auto* failed = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Half"_s, clock.now(),
                                   MessageStatus::failed);
    failed->setErrorMessage(u"The model server is overloaded."_s);
    repository.appendMessage(failed, conversation);
    chat->openConversation(conversation->id());
    show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 4);

    QAccessibleTextInterface* text = list->child(2)->textInterface();
    ASSERT_NE(text, nullptr);
    const QString whole = text->text(0, text->characterCount());
    EXPECT_TRUE(whole.startsWith(u"Lumaret: Plan\n"_s)) << whole.left(40).toStdString();
    EXPECT_TRUE(whole.endsWith(u"The end of it."_s)) << whole.right(40).toStdString();
    EXPECT_EQ(whole.size(), text->characterCount());
    EXPECT_GT(whole.size(), 3000);
    // Line by line from the start, as a screen reader reads on.
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end).trimmed(), u"Lumaret: Plan"_s);
    EXPECT_EQ(start, 0);
    QString second;
    while (second.trimmed().isEmpty() && end < whole.size())
        second = text->textAtOffset(end, QAccessible::LineBoundary, &start, &end);
    EXPECT_TRUE(second.startsWith(prose(600, 3).left(20))) << second.left(40).toStdString();
    text->setCursorPosition(end);
    EXPECT_EQ(text->cursorPosition(), end);
    // The name, said when focus arrives, has the words as shown too: no Markdown marks read out.
    const QString name = list->child(2)->text(QAccessible::Name);
    EXPECT_TRUE(name.startsWith(u"Lumaret: Plan"_s)) << name.left(40).toStdString();
    EXPECT_TRUE(name.endsWith(u"The end of it."_s)) << name.right(40).toStdString();
    EXPECT_FALSE(name.contains(u'*') || name.contains(u'`')) << name.toStdString();

    QAccessibleTextInterface* failure = list->child(3)->textInterface();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(0, failure->characterCount()), list->child(3)->text(QAccessible::Name));
    EXPECT_TRUE(failure->text(0, failure->characterCount()).contains(u"overloaded"_s));
}

// In a long conversation a key press lays out only the rows it shows: moving the focus through it
// leaves the heights far away estimated, and corrections of them never move the focused message.
TEST_F(TranscriptTest, TheFocusMovesThroughALongConversationWithoutLayingItAllOut)
{
    fill(2000);
    show();
    QApplication::setActiveWindow(transcript.get());
    transcript->setFocus(Qt::TabFocusReason);
    QTest::keyClick(transcript.get(), Qt::Key_Home);
    ASSERT_EQ(transcript->focusedRow(), 0);
    for (int step = 1; step <= 30; ++step) {
        QTest::keyClick(transcript.get(), Qt::Key_Down);
        ASSERT_EQ(transcript->focusedRow(), step);
        const QRect rect = transcript->messageRect(step);
        ASSERT_TRUE(rect.top() >= 0 && rect.bottom() < transcript->viewport()->height()) << step;
    }
    EXPECT_TRUE(transcript->hasEstimatedHeights());
    QTest::keyClick(transcript.get(), Qt::Key_End);
    EXPECT_EQ(transcript->focusedRow(), 1999);
    EXPECT_TRUE(transcript->hasEstimatedHeights());

    // Half way up, then every height is measured: the focused message stays where it is shown.
    transcript->setFocusedRow(1000);
    const QRect before = transcript->messageRect(1000);
    ASSERT_TRUE(before.intersects(transcript->viewport()->rect()));
    transcript->refineAll();
    EXPECT_EQ(transcript->messageRect(1000), before);
    QTest::keyClick(transcript.get(), Qt::Key_Down);
    EXPECT_EQ(transcript->focusedRow(), 1001);
}

// When the focused message leaves with its conversation, the focus goes to the lowest message in
// view of the one opened, and the screen reader hears it there.
TEST_F(TranscriptTest, TheFocusStaysInTheListWhenAnotherConversationOpens)
{
    chat->newConversation();
    fill(6, 3);
    const QUuid first = *chat->currentConversationID();
    chat->newConversation();
    fill(9, 5);
    show();
    QApplication::setActiveWindow(transcript.get());
    transcript->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    transcript->setFocusedRow(3);
    AccessibleEvents events(*transcript);
    chat->openConversation(first);
    transcript->flushChanges();
    ASSERT_EQ(transcript->messageCount(), 6);
    EXPECT_EQ(transcript->focusedRow(), 5);
    EXPECT_EQ(events.takeFocus(), std::vector<int>{5});
}

TEST_F(TranscriptTest, AssistiveTechnologyReadsTheMessagesAsAList)
{
    server.script(Endpoint::chatCompletions, textReply({"Sure."}, 0));
    send(u"Can you help?"_s);
    show();
    ASSERT_TRUE(until([&] { return server.waitUntilStalled(10ms); }));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), u"You: Can you help?"_s);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), u"Lumaret: "_s);
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), u"Lumaret is getting a reply"_s);
    EXPECT_EQ(list->indexOfChild(list->child(1)), 1);
}

// A reply whose stored text is damaged stays under the question it answered, with a line in its
// bubble saying so, painted and read out.
TEST_F(TranscriptTest, AReplyWhoseStoredTextIsDamagedSaysSoInItsBubble)
{
    Conversation* conversation = chat->currentConversation();
    repository.appendMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Capital of Portugal?"_s,
                                             clock.now().addSecs(-2), MessageStatus::delivered),
                             conversation);
    ChatMessage::Stored stored;
    stored.id = QUuid::createUuid();
    stored.roleRaw = toRaw(MessageRole::assistant);
    stored.sealedContent = TestSupport::FakeTextSealer::damaged;
    stored.createdAt = clock.now().addSecs(-1);
    stored.statusRaw = toRaw(MessageStatus::delivered);
    repository.appendMessage(new ChatMessage(sealer, stored), conversation);
    chat->openConversation(conversation->id());
    show();

    ASSERT_EQ(transcript->messageCount(), 2);
    ChatMessageView* view = transcript->messageView(1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->bubble(), ChatMessageView::Bubble::damaged);
    const QRect row = transcript->messageRect(1);
    const QRect bubble = view->itemRect(ChatMessageView::Item::bubble, row.width()).translated(row.topLeft()).toRect();
    ASSERT_FALSE(bubble.isEmpty());
    ASSERT_TRUE(transcript->viewport()->rect().contains(bubble));

    // The line's text is painted over the bubble's fill.
    const QImage pixels = transcript->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = pixels.devicePixelRatio();
    const QRect text = QRectF(QPointF(bubble.topLeft()) * scale, QSizeF(bubble.size()) * scale)
                           .toRect()
                           .adjusted(int(ChatMessageView::bubbleHorizontalInset * scale), 4, -4, -4);
    const QRgb fill = pixels.pixel(text.left() - 2, text.center().y());
    int inked = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x)
            inked += pixels.pixel(x, y) != fill ? 1 : 0;
    }
    EXPECT_GT(inked, 100);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(transcript.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name),
              u"Lumaret: This message could not be opened: its stored copy is damaged."_s);
}

// What the window shows (its pixels as last painted, where scrolling moved pixels and only the
// changed part was painted again) and the viewport painted whole afresh.
QImage shownPixels(ChatTranscriptView& transcript)
{
    QCoreApplication::processEvents();  // the pending paints
    const QPixmap window = QGuiApplication::primaryScreen()->grabWindow(transcript.winId());
    const QRect area(transcript.viewport()->mapTo(&transcript, QPoint(0, 0)), transcript.viewport()->size());
    return window.copy(area).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage freshPixels(ChatTranscriptView& transcript)
{
    return transcript.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The pixels where the window differs from a whole paint. The window is read first: reading it
// handles the pending events, which may still change the viewport (its scroll bar coming or going).
int stalePixels(ChatTranscriptView& transcript)
{
    const QImage shown = shownPixels(transcript);
    return differingPixels(shown, freshPixels(transcript));
}

// A reply written in pieces: paragraphs, a list, a code block with a long line that grows line by
// line, a table that grows row by row.
std::vector<QString> replyPieces()
{
    std::vector<QString> pieces{u"Here is the plan. "_s, prose(30, 1), u"\n\n"_s, prose(50, 2), u"\n\n- one\n"_s,
                                u"- two with **bold** text\n"_s, u"\n```cpp\nint main() {\n"_s};
    for (int line = 0; line < 14; ++line)
        pieces.push_back(u"    total += value(%1); // a comment long enough to run past the block's right edge and scroll\n"_s.arg(line));
    pieces.push_back(u"}\n```\n\n| Name | Size |\n|---|---|\n"_s);
    for (int row = 0; row < 6; ++row)
        pieces.push_back(u"| item%1 | %2 |\n"_s.arg(row).arg(row * 37));
    pieces.push_back(u"\nThat is all. "_s + prose(40, 3));
    return pieces;
}

class TranscriptPixelsTest : public TranscriptTest {
public:
    // The changes of the pixel table that need more than the transcript.

    // Scrolls to the top, so that the rows near the end give up their views, changes the text
    // size there and scrolls back down to the end as the user does.
    void changeTextSizeFarFromTheEnd()
    {
        transcript->refineAll();
        transcript->scrollByUser(-transcript->scrollTop());
        QCoreApplication::processEvents();
        transcript->setTextSize(ChatTextSize::large);
        QCoreApplication::processEvents();
        while (!transcript->isAtEnd())
            transcript->scrollByUser(transcript->viewport()->height() / 2);
    }

    // The reply fails with its "Retry" line; then Retry adds a new reply that waits for the model
    // below it, and the failed one stays, without its "Retry" line, until the new one has words.
    void failThenRetry()
    {
        // A short reply, as a failed one is: the new one takes about its place.
        answer->setContent(u"Well, the first part.\n\nThe second part.\n\nThe third part."_s);
        answer->setErrorMessage(u"The model server is overloaded."_s);
        answer->setStatus(MessageStatus::failed);
        transcript->flushChanges();
        ASSERT_TRUE(transcript->messageView(transcript->messageCount() - 1)->offersRetry());
        ASSERT_EQ(stalePixels(*transcript), 0) << "after the failure";
        // The progress row is painted at the clock's time: it stands still from here on.
        clock.stepMilliseconds = 0;
        server.script(Endpoint::chatCompletions, textReply({"Again."}, 0));
        const int count = transcript->messageCount();
        chat->retryLastTurn();
        answer = nullptr;  // no longer streamed into
        ASSERT_TRUE(processEventsUntil([&] { return server.waitUntilStalled(10ms); }));
        transcript->flushChanges();
        ASSERT_EQ(transcript->messageCount(), count + 1);
        ASSERT_FALSE(transcript->messageView(count - 1)->offersRetry());
        ASSERT_EQ(transcript->messageView(count)->bubble(), ChatMessageView::Bubble::progress);
    }

    // The first Retry fails too, before any words: its reply goes and the failed one shows its
    // "Retry" line again; a second Retry, clicked, adds a new reply below it while nothing else on
    // screen changes (no banner to close). In a short chat every row is laid out, so nothing else
    // makes the viewport paint whole.
    void failThenRetryTwice()
    {
        answer->setContent(u"Well, the first part.\n\nThe second part.\n\nThe third part."_s);
        answer->setErrorMessage(u"The model server is overloaded."_s);
        answer->setStatus(MessageStatus::failed);
        transcript->flushChanges();
        clock.stepMilliseconds = 0;
        server.script(Endpoint::chatCompletions, Reply::whole(500, R"({"error":{"message":"overloaded"}})"));
        const int count = transcript->messageCount();
        chat->retryLastTurn();
        ChatMessage* const failedAgain = answer;
        answer = nullptr;  // no longer streamed into
        ASSERT_TRUE(processEventsUntil([&] {
            transcript->flushChanges();
            return chat->turnsInFlight() == 0;
        }));
        transcript->flushChanges();
        ASSERT_EQ(transcript->messageCount(), count);
        ASSERT_EQ(chat->messages().last(), failedAgain);
        ASSERT_TRUE(transcript->messageView(count - 1)->offersRetry());
        ASSERT_EQ(stalePixels(*transcript), 0) << "after the failed Retry";

        // The user moves to the "Retry" line and clicks it.
        server.script(Endpoint::chatCompletions, textReply({"Again."}, 0));
        ChatMessageView* failed = transcript->messageView(count - 1);
        const QRect rect = transcript->messageRect(count - 1);
        const QPoint retry = rect.topLeft() + failed->actionRect(ChatMessageView::Action::retry, rect.width()).center().toPoint();
        ASSERT_EQ(transcript->actionAt(retry), ChatMessageView::Action::retry);
        QTest::mouseMove(transcript->viewport(), retry);
        QCoreApplication::processEvents();
        QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, retry);
        ASSERT_TRUE(processEventsUntil([&] { return server.waitUntilStalled(10ms); }));
        transcript->flushChanges();
        ASSERT_EQ(transcript->messageCount(), count + 1);
        ASSERT_EQ(transcript->messageView(count)->bubble(), ChatMessageView::Bubble::progress);
    }

protected:
    // A conversation ending with an assistant message that is written to as a streamed reply is.
    void openWithReply(int before = 6)
    {
        fill(before);
        Conversation* conversation = chat->currentConversation();
        answer = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Well,"_s, clock.now(),
                                 MessageStatus::delivered);
        repository.appendMessage(answer, conversation);
        chat->openConversation(conversation->id());
        show({640, 480});
        QCoreApplication::processEvents();
    }

public:
    void append(const QString& piece)
    {
        answer->setContent(answer->content() + piece);
        transcript->flushChanges();
        clock.advance(StreamFollowDriver::throttle);
        transcript->flushChanges();
    }

protected:
    // The viewport's paint events' areas, in pixels.
    struct PaintedArea : QObject {
        qint64 pixels = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                    pixels += qint64(rect.width()) * rect.height();
            }
            return false;
        }
    };

    ChatMessage* answer = nullptr;
};

// Each streamed piece moves the pixels of what did not change and paints the rest: what the window
// shows is what painting it whole gives, while following the end and while reading above it.
TEST_F(TranscriptPixelsTest, AStreamedReplyShowsWhatAWholePaintShows)
{
    openWithReply();
    const std::vector<QString> pieces = replyPieces();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        append(pieces[i]);
        ASSERT_EQ(stalePixels(*transcript), 0) << "after piece " << i;
    }
    EXPECT_TRUE(transcript->isAtEnd());

    // Reading above the end: the reply grows below without moving what is read.
    transcript->scrollByUser(-120);
    ASSERT_FALSE(transcript->follow().stickToBottom);
    for (std::size_t i = 0; i < 4; ++i) {
        append(u"\n\nMore: "_s + prose(20, int(i)));
        ASSERT_EQ(stalePixels(*transcript), 0) << "after more " << i;
    }
}

// A streamed piece that adds a line at the end paints much less than the viewport; over a picture
// the transcript is see-through and every update paints it whole.
TEST_F(TranscriptPixelsTest, AStreamedPiecePaintsOnlyWhatChanged)
{
    openWithReply();
    for (const QString& piece : replyPieces())
        append(piece);
    const qint64 viewportPixels = qint64(transcript->viewport()->width()) * transcript->viewport()->height();
    for (const bool overPicture : {false, true}) {
        transcript->setOverPicture(overPicture);
        EXPECT_EQ(transcript->viewport()->testAttribute(Qt::WA_OpaquePaintEvent), !overPicture);
        QCoreApplication::processEvents();
        PaintedArea painted;
        transcript->viewport()->installEventFilter(&painted);
        append(u"\n\nA new paragraph at the end."_s);
        QCoreApplication::processEvents();
        transcript->viewport()->removeEventFilter(&painted);
        if (overPicture)
            EXPECT_GE(painted.pixels, viewportPixels);
        else
            EXPECT_LT(painted.pixels, viewportPixels / 3);
    }
}

// A wheel step through a long conversation paints the strip that came into view, also where the
// rows coming into view get their views back; over a picture it paints the whole viewport.
TEST_F(TranscriptPixelsTest, AWheelStepPaintsOnlyTheStripThatCameIntoView)
{
    fill(200);
    show({640, 480});
    transcript->refineAll();
    transcript->scrollByUser(-transcript->scrollTop() / 2);
    QCoreApplication::processEvents();
    const qint64 viewportPixels = qint64(transcript->viewport()->width()) * transcript->viewport()->height();
    for (const bool overPicture : {false, true}) {
        transcript->setOverPicture(overPicture);
        QCoreApplication::processEvents();
        for (int step = 0; step < 30; ++step) {
            PaintedArea painted;
            transcript->viewport()->installEventFilter(&painted);
            const QPoint at(200, 200);
            QWheelEvent wheel(at, transcript->viewport()->mapToGlobal(at), QPoint(), QPoint(0, step < 15 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(transcript->viewport(), &wheel);
            QCoreApplication::processEvents();
            transcript->viewport()->removeEventFilter(&painted);
            if (overPicture)
                EXPECT_GE(painted.pixels, viewportPixels) << step;
            else
                EXPECT_LE(painted.pixels, viewportPixels / 3) << step;
        }
        EXPECT_EQ(stalePixels(*transcript), 0);
    }
}

// Focus reached with the keyboard is shown by a ring along the viewport's edges, which stays in
// place while the messages scroll under it; a click takes it away, and leaves the focus.
TEST_F(TranscriptPixelsTest, KeyboardFocusShowsARingThatStaysPutWhileScrolling)
{
    fill(60);
    show({640, 480});
    transcript->activateWindow();
    QCoreApplication::processEvents();
    const QColor accent = transcript->palette().color(QPalette::Highlight);
    const auto ringShown = [&] {
        const QImage shown = shownPixels(*transcript);
        const QList<QPoint> edges{{0, shown.height() / 2}, {shown.width() - 1, shown.height() / 2},
                                  {shown.width() / 2, 0}, {shown.width() / 2, shown.height() - 1}};
        return std::all_of(edges.begin(), edges.end(), [&](QPoint at) { return shown.pixelColor(at) == accent; });
    };
    ASSERT_FALSE(ringShown());

    transcript->clearFocus();
    transcript->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(transcript->hasFocus());
    EXPECT_TRUE(ringShown());
    for (const int steps : {120, -120, 360}) {
        const QPoint at(200, 200);
        QWheelEvent wheel(at, transcript->viewport()->mapToGlobal(at), QPoint(), QPoint(0, steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(transcript->viewport(), &wheel);
        EXPECT_EQ(stalePixels(*transcript), 0) << steps;
        EXPECT_TRUE(ringShown()) << steps;
    }
    QTest::keyClick(transcript.get(), Qt::Key_PageUp);
    EXPECT_EQ(stalePixels(*transcript), 0) << "after Page Up";

    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_TRUE(transcript->hasFocus());
    EXPECT_FALSE(ringShown()) << "after a click";
    transcript->setFocus(Qt::BacktabFocusReason);
    transcript->clearFocus();
    EXPECT_FALSE(ringShown()) << "after the focus left";
}

// The focused message has a ring of its own, which moves with the arrows; what the window shows is
// what a whole paint shows after each move.
TEST_F(TranscriptPixelsTest, TheFocusedMessageHasARingThatFollowsTheArrows)
{
    fill(12);
    show({640, 480});
    transcript->activateWindow();
    QApplication::setActiveWindow(transcript.get());
    transcript->clearFocus();
    transcript->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QColor accent = transcript->palette().color(QPalette::Highlight);
    // Whether a ring crosses the row's middle line left of its bubble (inside the viewport's ring).
    const auto ringAt = [&](int row) {
        const QImage shown = shownPixels(*transcript);
        const QRect rect = transcript->messageRect(row);
        const QRectF bubble = transcript->messageView(row)->itemRect(ChatMessageView::Item::bubble, rect.width());
        const int y = rect.top() + int(bubble.center().y());
        const int from = std::max(int(ChatTranscriptView::focusRingWidth) + 1, rect.left() + int(bubble.left()) - 8);
        for (int x = from; x < rect.left() + int(bubble.left()) + 2; ++x) {
            if (y >= 0 && y < shown.height() && shown.pixelColor(x, y) == accent)
                return true;
        }
        return false;
    };
    const int last = transcript->messageCount() - 1;
    EXPECT_TRUE(ringAt(last));
    EXPECT_FALSE(ringAt(last - 1));
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(transcript.get(), key);
        EXPECT_EQ(stalePixels(*transcript), 0);
    }
    EXPECT_TRUE(ringAt(last - 1));
    EXPECT_FALSE(ringAt(last));
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(ringAt(last - 1)) << "a click takes the ring away";
}

// A change of the text size measures every row again, also those far from the viewport that gave
// up their views: the scroll range is then that of the same conversation shown at that size.
TEST_F(TranscriptTest, ATextSizeChangeMeasuresEveryRowAgain)
{
    fill(200);
    show({640, 480});
    transcript->refineAll();
    transcript->scrollByUser(-transcript->scrollTop());
    ASSERT_FALSE(transcript->isAtEnd());
    transcript->setTextSize(ChatTextSize::large);
    EXPECT_TRUE(transcript->hasEstimatedHeights());
    // The idle slices measure what is estimated.
    ASSERT_TRUE(processEventsUntil([&] { return !transcript->hasEstimatedHeights(); }));
    const qreal changed = transcript->contentHeight();
    const int range = transcript->verticalScrollBar()->maximum();

    ChatTranscriptView fresh(*chat, ChatTextSize::large, ChatTranscriptView::panelColumnWidth, clock);
    fresh.resize(640, 480);
    fresh.show();
    fresh.refineAll();
    EXPECT_EQ(changed, fresh.contentHeight());
    EXPECT_EQ(range, fresh.verticalScrollBar()->maximum());
}

// A change of the text size keeps what the user reads at the top of the view: the same message and
// paragraph, also deep inside a long reply, whether the text grows or shrinks, and while the idle
// slices then measure the rows far away.
struct ReadingPlaceCase {
    const char* name;
    ChatTextSize from;
    std::vector<ChatTextSize> changes;
    int paragraph;    // the paragraph scrolled to the top, of the long reply's 100
    qreal linesInto;  // how far into that paragraph the top lies, in lines of the first size
};

class ReadingPlaceTest : public TranscriptTest, public ::testing::WithParamInterface<ReadingPlaceCase> {};

TEST_P(ReadingPlaceTest, ATextSizeChangeKeepsTheParagraphAtTheTop)
{
    const ReadingPlaceCase& c = GetParam();
    fill(40);
    // A long reply of 100 paragraphs of three to seven lines, then a few more messages below it.
    Conversation* conversation = chat->currentConversation();
    QStringList paragraphs;
    for (int p = 0; p < 100; ++p)
        paragraphs.append(u"Paragraph %1. "_s.arg(p) + prose(40 + (p * 17) % 50, p));
    auto* longReply = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, paragraphs.join(u"\n\n"_s),
                                      clock.now(), MessageStatus::delivered);
    repository.appendMessage(longReply, conversation);
    for (int i = 0; i < 6; ++i) {
        auto* message = new ChatMessage(sealer, QUuid::createUuid(), i % 2 == 0 ? MessageRole::user : MessageRole::assistant,
                                        prose(30, i), clock.now(), MessageStatus::delivered);
        repository.appendMessage(message, conversation);
    }
    chat->openConversation(conversation->id());
    transcript = std::make_unique<ChatTranscriptView>(*chat, c.from, ChatTranscriptView::panelColumnWidth, clock);
    transcript->resize(640, 480);
    transcript->show();
    transcript->flushChanges();
    const int row = 40;
    ASSERT_EQ(transcript->messageID(row), longReply->id());

    // The paragraph whose text is at the top of the view: the message and the paragraph's number.
    const QPoint top(transcript->viewport()->width() / 2, 1);
    const auto shownAtTop = [&] {
        transcript->flushChanges();
        const ChatTranscriptView::TextPoint point = transcript->textPointAt(top);
        const std::optional<std::size_t> index = [&]() -> std::optional<std::size_t> {
            for (int i = 0; i < transcript->messageCount(); ++i) {
                if (transcript->messageID(i) == point.message)
                    return std::size_t(i);
            }
            return std::nullopt;
        }();
        if (!index)
            return std::pair{point.message, -1};
        const QString before = transcript->messageView(int(*index))->plainText({}, point.at);
        const qsizetype at = before.lastIndexOf(u"Paragraph "_s);
        return std::pair{point.message, at < 0 ? -1 : before.mid(at + 10).section(u'.', 0, 0).toInt()};
    };
    // The user scrolls up to the reply's top, then down until the paragraph is at the top, the given
    // lines into it (the paragraphs are one block of text: they wrap in one layout).
    transcript->scrollByUser(transcript->messageRect(row).top());
    while (shownAtTop().second < c.paragraph && !transcript->isAtEnd())
        transcript->scrollByUser(4);
    const qreal lineHeight = QFontMetricsF(QFont(QString(), ChatMessageView::textPointSize(c.from))).lineSpacing();
    transcript->scrollByUser(c.linesInto * lineHeight);
    ASSERT_FALSE(transcript->isAtEnd());
    ASSERT_EQ(shownAtTop(), std::pair(longReply->id(), c.paragraph));
    QCoreApplication::processEvents();  // the paint, which lets the rows far away give up their views

    for (const ChatTextSize size : c.changes) {
        transcript->setTextSize(size);
        EXPECT_EQ(shownAtTop(), std::pair(longReply->id(), c.paragraph)) << "at once, " << toRaw(size).toStdString();
        // The idle slices measure the rows whose heights are estimates now.
        ASSERT_TRUE(processEventsUntil([&] { return !transcript->hasEstimatedHeights(); }));
        EXPECT_EQ(shownAtTop(), std::pair(longReply->id(), c.paragraph)) << "measured, " << toRaw(size).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transcript, ReadingPlaceTest,
    ::testing::Values(ReadingPlaceCase{"Larger", ChatTextSize::medium, {ChatTextSize::large}, 73, 1.5},
                      ReadingPlaceCase{"Smaller", ChatTextSize::medium, {ChatTextSize::small}, 73, 1.5},
                      ReadingPlaceCase{"DeepInAParagraphLarger", ChatTextSize::small, {ChatTextSize::large}, 73, 4.5},
                      ReadingPlaceCase{"DeepInAParagraphSmaller", ChatTextSize::large, {ChatTextSize::small}, 73, 5},
                      ReadingPlaceCase{"ThereAndBack", ChatTextSize::medium,
                                       {ChatTextSize::large, ChatTextSize::small, ChatTextSize::medium}, 73, 2.5},
                      ReadingPlaceCase{"FirstParagraph", ChatTextSize::medium, {ChatTextSize::large}, 0, 0.5}),
    [](const ::testing::TestParamInfo<ReadingPlaceCase>& param) { return std::string(param.param.name); });

// After each kind of change, and after scrolling as the user does, the window shows what painting
// it whole gives.
struct PixelChangeCase {
    const char* name;
    std::function<void(ChatTranscriptView&, TranscriptPixelsTest&)> change;
    int before = 12;  // the messages before the streamed reply
};

class TranscriptPixelChangeTest : public TranscriptPixelsTest, public ::testing::WithParamInterface<PixelChangeCase> {};

TEST_P(TranscriptPixelChangeTest, ShowsWhatAWholePaintShows)
{
    openWithReply(GetParam().before);
    for (const QString& piece : replyPieces())
        append(piece);
    ASSERT_EQ(stalePixels(*transcript), 0);
    GetParam().change(*transcript, *this);
    if (HasFatalFailure())
        return;
    transcript->flushChanges();
    ASSERT_EQ(stalePixels(*transcript), 0) << "after the change";
    // Then a streamed piece (while the reply is still there) and a scroll by the user.
    if (answer) {
        append(u" And one more sentence."_s);
        EXPECT_EQ(stalePixels(*transcript), 0) << "after a piece";
    }
    transcript->scrollByUser(-57);
    EXPECT_EQ(stalePixels(*transcript), 0) << "after scrolling";
}

// Where the last message's code block lies in viewport coordinates.
QPoint codePoint(ChatTranscriptView& transcript)
{
    const int row = transcript.messageCount() - 1;
    ChatMessageView* view = transcript.messageView(row);
    const qreal width = transcript.messageRect(row).width();
    const QRectF text = view->textRect(width);
    for (int block = 0; block < view->blocks()->blockCount(); ++block) {
        if (view->blocks()->copyableCodeAt(view->blocks()->blockRect(block, text.width()).center(), text.width())) {
            const QPointF centre = view->blocks()->blockRect(block, text.width()).center() + text.topLeft() +
                                   transcript.messageRect(row).topLeft();
            return centre.toPoint();
        }
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TranscriptPixelChangeTest,
    ::testing::Values(
        PixelChangeCase{"Selection",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            const int last = transcript.messageCount() - 1;
                            transcript.setSelection(transcript.textPointAt(QPoint(100, 60)),
                                                    transcript.textPointAt(QPoint(300, 400)));
                            ASSERT_GE(last, 1);
                        }},
        PixelChangeCase{"SelectionCleared",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            transcript.selectAll();
                            QCoreApplication::processEvents();
                            transcript.clearSelection();
                        }},
        PixelChangeCase{"Width", [](ChatTranscriptView& transcript, TranscriptPixelsTest&) { transcript.resize(560, transcript.height()); }},
        PixelChangeCase{"Height", [](ChatTranscriptView& transcript, TranscriptPixelsTest&) { transcript.resize(transcript.width(), 400); }},
        PixelChangeCase{"Palette",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            QPalette dark = transcript.palette();
                            dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
                            dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
                            transcript.setPalette(dark);
                        }},
        PixelChangeCase{"TextSize", [](ChatTranscriptView& transcript, TranscriptPixelsTest&) { transcript.setTextSize(ChatTextSize::large); }},
        PixelChangeCase{"Hover",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            QTest::mouseMove(transcript.viewport(), QPoint(200, 200));
                            QTest::mouseMove(transcript.viewport(), QPoint(220, 300));
                        }},
        PixelChangeCase{"SidewaysCodeScroll",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            const QPoint at = codePoint(transcript);
                            ASSERT_FALSE(at.isNull());
                            QWheelEvent wheel(at, transcript.viewport()->mapToGlobal(at), QPoint(-40, 0), QPoint(-120, 0),
                                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                            QCoreApplication::sendEvent(transcript.viewport(), &wheel);
                        }},
        PixelChangeCase{"WheelScroll",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            const QPoint at(200, 200);
                            QWheelEvent wheel(at, transcript.viewport()->mapToGlobal(at), QPoint(0, 30), QPoint(0, 120),
                                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                            QCoreApplication::sendEvent(transcript.viewport(), &wheel);
                        }},
        PixelChangeCase{"OverPictureAndBack",
                        [](ChatTranscriptView& transcript, TranscriptPixelsTest&) {
                            transcript.setOverPicture(true);
                            QCoreApplication::processEvents();
                            transcript.setOverPicture(false);
                        }},
        PixelChangeCase{"TextSizeWhileRowsFarAwayHaveNoViews",
                        [](ChatTranscriptView&, TranscriptPixelsTest& test) { test.changeTextSizeFarFromTheEnd(); },
                        200},
        PixelChangeCase{"RetryWaitsBelowTheFailedReply",
                        [](ChatTranscriptView&, TranscriptPixelsTest& test) { test.failThenRetry(); }},
        PixelChangeCase{"ASecondRetryInAShortChat",
                        [](ChatTranscriptView&, TranscriptPixelsTest& test) { test.failThenRetryTwice(); }, 2}),
    [](const ::testing::TestParamInfo<PixelChangeCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace ChatTest
