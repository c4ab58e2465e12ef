// The composer over the application's chat controller: sending with Return, Escape, the image and
// file paste, the press on the voice control, the Ghost toggle with its explainer card and turn-off
// question, and the attachment chip. Time moves only on the fixture's manual clock.
#include "ui/chat/ChatInputView.h"

#include "appstate/AppStateFixture.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/MessageRole.h"
#include "app/MessageStatus.h"
#include "app/ModelContext.h"
#include "app/SettingsStore.h"
#include "chat/VoiceCapturing.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "support/EventLoop.h"
#include "ui/chat/AttachmentThumbnail.h"
#include "ui/chat/ComposerAttachmentChip.h"
#include "ui/chat/ComposerGhostToggle.h"
#include "ui/chat/ComposerListeningIndicator.h"
#include "ui/chat/ComposerSendButton.h"
#include "ui/chat/ComposerTextField.h"
#include "ui/chat/ComposerTextView.h"
#include "ui/chat/ComposerVoiceButton.h"
#include "ui/chat/GhostExplainerPinnedOpenKey.h"
#include "ui/chat/GhostModeHoverCard.h"
#include "ui/style/FileChooserPlace.h"
#include "ui/style/ScreenReaderAnnouncer.h"
#include "ui/style/SymbolButton.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A capture that starts and stops at once and counts what the controller asked of it.
class CountingCapture final : public VoiceCapturing {
public:
    // Calling back with a null exception_ptr before returning reports a successful start at once,
    // so a test can read isRecordingVoice() on the line after the press without running the event
    // loop.
    void start(std::function<void(std::exception_ptr)> started) override
    {
        ++starts;
        started(nullptr);
    }
    // The transcript is handed over before stop() returns, so the state after a release can be
    // checked straight away.
    void stop(std::function<void(QString)> finished) override
    {
        ++stops;
        finished(transcript);
    }
    // There is no callback to run here, so a cancelled recording yields no transcript; the tests
    // tell a cancel from a stop by the two separate counters.
    void cancel() override { ++cancels; }
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }

    QString transcript = u"spoken words"_s;
    // Tests that may begin a recording before the press under test set this back to 0 afterwards,
    // so that it counts only the starts the press itself caused.
    int starts = 0;
    int stops = 0;
    int cancels = 0;
};

// Encodes a plain one-colour picture in memory, which gives the tests image data that really
// decodes without a file on disk.
QByteArray pngBytes(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Counts the activations a window is told of (a screen reader hears of them as the window's
// activation), while it lives.
class WindowActivations final : public QObject {
public:
    // The filter and the reference both need the window to outlive this object; the test that uses
    // it keeps it in an inner scope, while the window belongs to the fixture.
    explicit WindowActivations(QWidget& window) : m_window(window) { window.installEventFilter(this); }
    ~WindowActivations() override { m_window.removeEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::WindowActivate)
            ++m_count;
        // Returning false passes the event on, so counting an activation does not keep the window
        // from handling it.
        return false;
    }

private:
    QWidget& m_window;
    int m_count = 0;
};

// Puts a real composer over the application state's chat controller in a shown, active window. The
// controller and the composer share the settings and the manual clock, so a test drives one side
// (keys, clicks, hover) and reads the result on the other. The fake capture stands in for the
// microphone.
class ComposerTest : public TestSupport::AppStateFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it provides what the next lines use, such as defaults, and build()
        // must have run before state is asked for its chat controller.
        AppStateFixture::SetUp();
        defaults->setBool(true, u"onboardingComplete"_s);
        build();
        chat = state->chatViewModel();
        // A fatal failure in SetUp() skips the test body, but TearDown() still runs; that is why
        // TearDown() tests chat for null before using it.
        ASSERT_NE(chat, nullptr);
        // The controller gets a pointer to the fixture's own member, which lives until the fixture
        // object is destroyed, after TearDown() has finished with the controller.
        chat->setVoiceCapturing(&capture);
        window = std::make_unique<QWidget>();
        window->resize(720, 420);
        auto* layout = new QVBoxLayout(window.get());
        // The stretch takes the spare height, so the composer sits at the bottom of the window and
        // the Ghost card has room above it.
        layout->addStretch(1);
        composer = new ChatInputView(*chat, state->settings(), clock);
        // Adding the composer to the layout makes it a child of the window, which then owns it:
        // window.reset() deletes it, and the raw composer pointer must not be used after that.
        layout->addWidget(composer);
        window->show();
        // Qt gives keyboard focus only inside the active window, so the window is shown and
        // activated before the message field asks for focus. press() relies on this.
        QApplication::setActiveWindow(window.get());
        composer->textView()->setFocus();
    }

    void TearDown() override
    {
        // The composer holds a reference to the controller, so the window, and the composer with
        // it, goes before the base class takes the application state down.
        window.reset();
        if (chat) {
            // A test that sent a message may leave a turn running. It is told to stop and the
            // event loop runs until none is in flight, so that no late step of a turn meets state
            // the base TearDown() has already taken down.
            chat->stopResponding();
            TestSupport::processEventsUntil([this] { return chat->turnsInFlight() == 0; });
        }
        AppStateFixture::TearDown();
    }

    ComposerTextView* text() const { return composer->textView(); }
    // The key goes to the native window rather than to a widget, so Qt routes it to whatever has
    // the focus, as with a real keyboard. It therefore tests the focus as well, and it needs a
    // window that has been shown, since windowHandle() is null before that.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // Sends the enter or leave event straight to the toggle, so the result does not depend on
    // where the pointer really is. sendEvent() delivers before it returns, which is why the events
    // can live on the stack.
    void hover(bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
            QApplication::sendEvent(composer->ghostToggle(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(composer->ghostToggle(), &leave);
        }
    }
    // Collects the text of the user's own messages in the order of the chat and leaves out the
    // other roles, so a reply that comes in during the test does not disturb the comparison.
    QStringList userMessages() const
    {
        QStringList sent;
        for (const ChatMessage* message : chat->messages()) {
            if (message->role() == MessageRole::user)
                sent << message->content();
        }
        return sent;
    }
    // A stored conversation that holds one message, opened.
    void openConversationWithMessage()
    {
        const TextSealer& sealer = LocalDataVault::textSealer();
        auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Earlier"_s, clock.now());
        conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Hi"_s, clock.now(),
                                                 MessageStatus::delivered, std::nullopt, std::nullopt, conversation));
        // openConversation() is given only an id, so the conversation has to be in the repository,
        // and saved, before the controller is asked to open it.
        state->repository()->context().insert(conversation);
        state->repository()->save();
        chat->openConversation(conversation->id());
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on,
        // although it is marked as failed.
        ASSERT_EQ(chat->currentConversationID(), conversation->id());
    }
    // Adds the message directly to the Ghost conversation instead of sending it, so the chat has
    // content while no turn is started for it.
    void addGhostMessage()
    {
        Conversation* ghost = chat->ghostConversation();
        // This keeps the next line from using a null pointer when the chat is not in Ghost mode;
        // callers turn the mode on first.
        ASSERT_NE(ghost, nullptr);
        ghost->addMessage(new ChatMessage(LocalDataVault::textSealer(), QUuid::createUuid(), MessageRole::user,
                                          u"remember the milk"_s, clock.now(), MessageStatus::delivered, std::nullopt,
                                          std::nullopt, ghost));
    }

    // Stays null if SetUp() stops early, which TearDown() takes into account.
    ChatViewModel* chat = nullptr;
    CountingCapture capture;
    std::unique_ptr<QWidget> window;
    // Owned by window through its layout and valid only until TearDown() resets the window.
    ChatInputView* composer = nullptr;
};

TEST_F(ComposerTest, ReturnSendsTheDraftAndShiftReturnStartsALine)
{
    // With an empty draft the placeholder shows and there is nothing to send; both flip with the
    // first text typed and flip back after sending.
    EXPECT_TRUE(composer->textField()->isPlaceholderShown());
    EXPECT_FALSE(composer->sendButton()->isEnabled());

    QTest::keyClicks(text(), u"Hello"_s);
    EXPECT_EQ(chat->draft(), u"Hello"_s);
    EXPECT_FALSE(composer->textField()->isPlaceholderShown());
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    // With Shift, Return adds a line break to the draft and sends nothing, so the two words end up
    // in one draft as "Hello", a newline, "there".
    press(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(text(), u"there"_s);
    EXPECT_EQ(chat->draft(), u"Hello\nthere"_s);

    press(Qt::Key_Return);
    // The message is compared as a one-element list, which also proves that Shift+Return did not
    // send "Hello" on its own.
    EXPECT_EQ(userMessages(), QStringList{u"Hello\nthere"_s});
    EXPECT_TRUE(chat->draft().isEmpty());
    // The draft in the controller and the text in the field are separate copies, so both are
    // checked to be empty after the send.
    EXPECT_TRUE(text()->toPlainText().isEmpty());
    EXPECT_TRUE(composer->textField()->isPlaceholderShown());
}

TEST_F(ComposerTest, ReturnWithNothingToSendIsConsumedWithoutALineBreak)
{
    // Three blanks make a draft that is not empty but still has nothing to send, the case where
    // Return could wrongly fall through to the text field.
    QTest::keyClicks(text(), u"   "_s);
    EXPECT_FALSE(composer->textField()->isPlaceholderShown());  // blanks hide the placeholder
    press(Qt::Key_Return);
    // Qt reports the keypad's Enter as a key of its own, different from Return, so it is pressed
    // as well.
    press(Qt::Key_Enter, Qt::KeypadModifier);
    // The draft is still exactly three blanks: neither key sent it, cleared it or added a line
    // break.
    EXPECT_EQ(chat->draft(), u"   "_s);
    EXPECT_TRUE(userMessages().isEmpty());
}

TEST_F(ComposerTest, EscapeCancelsARecordingAndIsAlwaysConsumed)
{
    // Records the keys that get past the field.
    struct Recorder final : QObject {
        // Stays empty as long as the field accepts each key. Qt passes a key event that a widget
        // ignores on to its parent, and the composer, which this filter watches, is among the
        // field's ancestors.
        QList<int> keys;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                keys.append(static_cast<QKeyEvent*>(event)->key());
            return false;
        }
    } behind;
    composer->installEventFilter(&behind);

    // The recording is begun on the controller, not with the button, so the keyboard focus stays
    // in the message field and Escape arrives there.
    chat->beginVoiceInput();
    ASSERT_TRUE(chat->isRecordingVoice());
    press(Qt::Key_Escape);
    EXPECT_FALSE(chat->isRecordingVoice());
    // Escape must end in cancel(), not stop(): stop() would hand over the transcript, while a
    // cancelled recording leaves nothing behind.
    EXPECT_EQ(capture.cancels, 1);
    EXPECT_EQ(capture.stops, 0);

    QTest::keyClicks(text(), u"keep"_s);
    // With no recording to cancel, Escape changes neither the counter nor the draft, and yet it is
    // not passed on, as the empty key list below shows.
    press(Qt::Key_Escape);
    EXPECT_EQ(capture.cancels, 1);
    EXPECT_EQ(chat->draft(), u"keep"_s);
    EXPECT_TRUE(behind.keys.isEmpty());
}

TEST_F(ComposerTest, APastedImageBecomesTheAttachmentAndTextIsPastedAsText)
{
    // The clipboard takes ownership of the mime data it is given, so the object is allocated here
    // and never deleted by the test.
    auto* textOnly = new QMimeData;
    textOnly->setText(u"copied words"_s);
    QGuiApplication::clipboard()->setMimeData(textOnly);
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(chat->draft(), u"copied words"_s);
    EXPECT_FALSE(chat->pendingAttachment());

    auto* imageOnly = new QMimeData;
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    imageOnly->setImageData(image);
    QGuiApplication::clipboard()->setMimeData(imageOnly);
    press(Qt::Key_V, Qt::ControlModifier);
    // The image is attached some time after the key press has been handled, so the event loop runs
    // until the controller has it.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    EXPECT_TRUE(chat->pendingAttachment()->isImage());
    EXPECT_EQ(chat->draft(), u"copied words"_s);  // the paste did not reach the field
    EXPECT_TRUE(composer->attachmentChip()->isVisible());
    // The chip is visible as soon as there is an attachment, but its picture is decoded later,
    // hence a second wait.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return composer->attachmentChip()->thumbnail()->decoded().has_value(); }));
    // The picture is 300 by 200, yet the decoded thumbnail is square.
    EXPECT_EQ(composer->attachmentChip()->thumbnail()->decoded()->size(),
              QSize(AttachmentThumbnail::pictureSide, AttachmentThumbnail::pictureSide));
}

// A file copied in the file manager (its address on the clipboard) is attached as a drop of it is,
// and its address never reaches the field; addresses of other computers and of files the chat does
// not read are pasted as text.
TEST_F(ComposerTest, APastedFileAddressAttachesTheDocumentAndOtherAddressesAreText)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString notes = files.filePath(u"notes.txt"_s);
    const QString paper = files.filePath(u"paper.pdf"_s);
    const QString archive = files.filePath(u"archive.zip"_s);
    // Both files get the same readable text, so when one is attached and the other is not, the
    // difference comes from the file's name and not from its content.
    for (const QString& path : {notes, archive}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Meeting at ten");
    }
    {
        // The inner scope ends the painter and then the writer, in the reverse order of their
        // declaration, so the PDF is complete on disk before a paste reads it.
        QPdfWriter writer(paper);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), u"Quarterly figures"_s);
    }
    const auto addresses = [](const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        return urls;
    };

    // One paste: what the clipboard holds, and whether it should end as an attachment or as text
    // in the field.
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString plainText;                // besides the addresses, as some file managers add it
        std::optional<QString> attached;  // the attachment's name; none: the paste is text
    };
    const Case cases[] = {
        {"a text file", addresses({notes}), {}, u"notes.txt"_s},
        {"a PDF, with its path as text too", addresses({paper}), paper, u"paper.pdf"_s},
        {"two files: the first, as a drop takes it", addresses({notes, paper}), {}, u"notes.txt"_s},
        {"a web address", {QUrl(u"https://example.com/paper.pdf"_s)}, {}, std::nullopt},
        {"a file the chat does not read", addresses({archive}), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no text and no attachment, otherwise the wait for an attachment
        // further down would be met by the one from the case before.
        chat->setDraft(QString());
        chat->setPendingAttachment(std::nullopt);
        auto* mime = new QMimeData;
        mime->setUrls(c.urls);
        if (!c.plainText.isEmpty())
            mime->setText(c.plainText);
        // Without a text of its own, QMimeData gives its addresses as text, so this is what a
        // plain text paste would insert. It is read now because the clipboard owns the object from
        // the next line on.
        const QString asText = mime->text();
        QGuiApplication::clipboard()->setMimeData(mime);

        press(Qt::Key_V, Qt::ControlModifier);

        if (!c.attached) {
            // A refused address is not lost: the field receives the same text that an ordinary
            // paste of this clipboard gives.
            EXPECT_EQ(chat->draft(), asText);
            EXPECT_FALSE(chat->pendingAttachment());
            continue;
        }
        // The field must stay empty even in the PDF case, where the clipboard also carries the
        // path as plain text that could have been pasted.
        EXPECT_TRUE(chat->draft().isEmpty());
        EXPECT_TRUE(text()->toPlainText().isEmpty());
        // Files are read in the background of the event loop, so the attachment appears only after
        // it has run; the empty field above is checked before that.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
        EXPECT_EQ(chat->pendingAttachment()->filename, *c.attached);
        EXPECT_FALSE(chat->pendingAttachment()->isImage());
        // A file that attaches must not leave an error showing either.
        EXPECT_FALSE(chat->errorBanner());
        EXPECT_TRUE(composer->attachmentChip()->isVisible());
    }
}

TEST_F(ComposerTest, APasteOfTwentyThousandLinesKeepsEveryCharacter)
{
    QStringList lines;
    // Each line begins with its own number padded to five digits, from 00000 to 19999, so a line
    // that is lost, doubled or out of order makes the comparison fail.
    for (int i = 0; i < 20'000; ++i)
        lines << u"%1 The quick brown fox jumps over the lazy dog, and then it rests a while."_s.arg(i, 5, 10, QChar(u'0'));
    const QString pasted = lines.join(u'\n');
    auto* mime = new QMimeData;
    mime->setText(pasted);
    QGuiApplication::clipboard()->setMimeData(mime);
    press(Qt::Key_V, Qt::ControlModifier);
    // The press goes through the normal paste key, and the draft is compared as a whole, not only
    // by its length.
    EXPECT_EQ(chat->draft(), pasted);
    // The field has settled at the height it asks for, so the layout did not squeeze or stretch
    // it.
    EXPECT_EQ(text()->height(), text()->wantedHeight());
    // Twenty thousand lines give the same height as six, so the field stops growing there.
    EXPECT_EQ(text()->height(), ComposerTextView::height(u"1\n2\n3\n4\n5\n6"_s, text()->fontSize(), 300));
}

TEST_F(ComposerTest, AMessageSentWhileALongPasteGoesInCarriesAllOfIt)
{
    // Far more than the field's first batch puts in within its few milliseconds.
    QString pasted;
    // The loop is bounded by the length reached, not by a number of lines, so the text stays at
    // least 200 slices long if the slice length is changed.
    for (int i = 0; pasted.size() < 200 * ComposerTextView::pasteSliceLength; ++i)
        pasted += u"line %1\n"_s.arg(i);
    pasted += u"the end"_s;
    auto* mime = new QMimeData;
    mime->setText(pasted);
    QGuiApplication::clipboard()->setMimeData(mime);
    text()->paste();  // not a key press, which runs the event loop after it
    // This is the precondition of the whole test: had the paste already finished here, the send
    // below would prove nothing about a paste still going on.
    ASSERT_TRUE(text()->isPasting());

    // The send control is clicked, not a key: nothing in the field hurries the paste along.
    composer->sendButton()->click();
    EXPECT_EQ(userMessages(), QStringList{pasted.trimmed()});
    EXPECT_TRUE(chat->draft().isEmpty());
    // Sending also ends the paste; otherwise the remaining slices would land in the field that has
    // just been emptied.
    EXPECT_FALSE(text()->isPasting());
    // One pass of the event loop gives a slice that was still scheduled the chance to show up
    // before the field is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(text()->toPlainText().isEmpty());  // no slice of the paste comes after
}

// One press on the microphone: whether a recording runs already, how long the press lasts on the
// manual clock, and what the capture and the controller should show after the release. The counts
// cover the press only, not a recording begun beforehand.
struct PressCase {
    const char* name;
    bool recordingBefore;
    std::chrono::milliseconds held;
    int starts;
    int stops;
    bool recordingAfter;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class ComposerVoicePress : public ComposerTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ComposerVoicePress, ALongPressTalksAShortClickToggles)
{
    const PressCase& c = GetParam();
    if (c.recordingBefore)
        chat->beginVoiceInput();
    // Forgets the start that beginVoiceInput() may have caused, so that c.starts describes the
    // press alone.
    capture.starts = 0;
    ComposerVoiceButton* mic = composer->voiceButton();
    QTest::mousePress(mic, Qt::LeftButton);
    // True for each case while the button is down: either the press has just begun the recording,
    // or it was running already and is stopped only on release.
    EXPECT_TRUE(chat->isRecordingVoice());
    EXPECT_TRUE(mic->isRecording());
    EXPECT_TRUE(composer->listeningIndicator()->isVisible());
    // The length of the press is measured on this clock, so even the five-second case takes no
    // real time.
    clock.advance(c.held);
    // Moving while pressed changes nothing.
    QTest::mouseMove(mic, QPoint(40, 40));
    // The release decides. After 349 ms the press counts as a click and the recording it began
    // goes on; after 350 ms it counts as a hold, so the recording stops here.
    QTest::mouseRelease(mic, Qt::LeftButton);
    EXPECT_EQ(capture.starts, c.starts);
    EXPECT_EQ(capture.stops, c.stops);
    EXPECT_EQ(chat->isRecordingVoice(), c.recordingAfter);
    EXPECT_EQ(composer->listeningIndicator()->isVisible(), c.recordingAfter);
}

// The same presses from the keyboard: Space on the microphone, reached with Tab, is a press for as
// long as it is held; the key's repeats while held are not presses of their own.
TEST_P(ComposerVoicePress, TheSpaceKeyPressesAsTheMouseDoes)
{
    const PressCase& c = GetParam();
    if (c.recordingBefore)
        chat->beginVoiceInput();
    capture.starts = 0;
    ComposerVoiceButton* mic = composer->voiceButton();
    mic->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(mic->hasFocus());
    QTest::keyPress(mic, Qt::Key_Space);
    EXPECT_TRUE(chat->isRecordingVoice());
    clock.advance(c.held);
    // The last argument marks the event as an automatic repeat. It comes between the press and the
    // release, so if the button took it for a new press, the counts or the final state below would
    // differ from those of the mouse.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
    QCoreApplication::sendEvent(mic, &repeat);
    QTest::keyRelease(mic, Qt::Key_Space);
    EXPECT_EQ(capture.starts, c.starts);
    EXPECT_EQ(capture.stops, c.stops);
    EXPECT_EQ(chat->isRecordingVoice(), c.recordingAfter);
}

// The rows hold name, recording before, time held, starts, stops and recording after. The pair 349
// ms and 350 ms fixes the limit between click and hold. In the last row a recording is running, so
// a 50 ms press gives no start and one stop. The names become parts of the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Presses, ComposerVoicePress,
                         ::testing::Values(PressCase{"clickStartsAndKeepsRecording", false, 100ms, 1, 0, true},
                                           PressCase{"justUnderTheHold", false, 349ms, 1, 0, true},
                                           PressCase{"holdTalks", false, 350ms, 1, 1, false},
                                           PressCase{"longHoldTalks", false, 5s, 1, 1, false},
                                           PressCase{"clickWhileRecordingStops", true, 50ms, 0, 1, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A screen reader announces the microphone as a push button named "Record voice"; its press action
// is a click: it starts a recording, and pressed again stops it, and the button reads as pressed
// while it records.
TEST_F(ComposerTest, TheVoiceControlIsAPushButtonForAssistiveTechnology)
{
    // Qt keeps the interface in its own cache and owns it, so the test does not delete it.
    QAccessibleInterface* mic = QAccessible::queryAccessibleInterface(composer->voiceButton());
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->role(), QAccessible::Button);
    EXPECT_EQ(mic->text(QAccessible::Name), u"Record voice"_s);
    EXPECT_TRUE(mic->state().focusable);
    // A control without actions has no action interface, so the pointer is checked before it is
    // used.
    QAccessibleActionInterface* actions = mic->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_FALSE(mic->state().pressed);

    capture.starts = 0;
    // The recording is still running after the action has returned, so the action behaves like a
    // short click and not like a hold, which would have stopped it again.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(chat->isRecordingVoice());
    EXPECT_EQ(capture.starts, 1);
    // The pressed state follows the recording, not the mouse button: nothing holds the button down
    // at this point.
    EXPECT_TRUE(mic->state().pressed);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(chat->isRecordingVoice());
    EXPECT_FALSE(mic->state().pressed);
}

TEST_F(ComposerTest, TheListeningRowSaysItIsGettingReadyUntilTheAudioRuns)
{
    EXPECT_FALSE(composer->listeningIndicator()->isVisible());
    chat->beginVoiceInput();
    ComposerListeningIndicator* row = composer->listeningIndicator();
    EXPECT_TRUE(row->isVisible());
    // The fake capture has already reported its start, and the row still says it is getting ready,
    // so a successful start alone does not switch the text.
    EXPECT_EQ(row->statusText(), u"Getting ready\u2026"_s);
    // From here the row is driven by hand. With true and no words it shows the prompt; once there
    // are words, as in the next call, they replace the prompt.
    row->setState(true, QString());
    EXPECT_EQ(row->statusText(), u"Listening. Go ahead; release or click to finish, Esc to cancel."_s);
    row->setState(true, u"buy milk"_s);
    EXPECT_EQ(row->statusText(), u"buy milk"_s);
    // Cancelling on the controller hides the row, without any call on the row itself.
    chat->cancelVoiceInput();
    EXPECT_FALSE(row->isVisible());
}

TEST_F(ComposerTest, TheExplainerComesAfterTheHoverDelayAndGoesAtOnce)
{
    hover(true);
    // The delay is 400 ms: at 399 nothing shows, and one more millisecond brings the card.
    clock.advance(399ms);
    EXPECT_FALSE(composer->showsGhostExplainer());
    // The card may not exist before it is first needed, so a null pointer counts as not shown.
    EXPECT_FALSE(composer->ghostCard() && composer->ghostCard()->isVisible());
    clock.advance(1ms);
    ASSERT_TRUE(composer->showsGhostExplainer());
    GhostModeHoverCard* card = composer->ghostCard();
    ASSERT_TRUE(card && card->isVisible());
    EXPECT_EQ(card->explainer().title, u"Ghost mode"_s);
    EXPECT_EQ(card->explainer().stateLine, u"Ghost mode is off. Click to start a Ghost chat."_s);
    // Above the composer's bottom-leading corner: its bottom edge 34 points over the stack's bottom.
    const QRect shown = card->cardRect().translated(card->pos());
    // The stack ends verticalPadding above the composer's lower edge, so the corner is taken that
    // much higher.
    const QPoint corner = composer->mapTo(window.get(), QPoint(0, composer->height() - ChatInputView::verticalPadding));
    EXPECT_EQ(shown.left(), corner.x());
    // QRect::bottom() is the last row inside the rectangle, one less than its top plus its height,
    // hence the 1 added before comparing edges.
    EXPECT_EQ(shown.bottom() + 1, corner.y() - ChatInputView::ghostCardLift);

    hover(false);
    EXPECT_FALSE(composer->showsGhostExplainer());

    // Leaving and coming back within the delay starts it again from the second entry.
    hover(true);
    clock.advance(300ms);
    hover(false);
    hover(true);
    // By now 600 ms have passed since the first entry but only 300 since the second. The card
    // stays away, so leaving dropped the first delay; 100 ms more complete the 400 counted from
    // the second entry.
    clock.advance(300ms);
    EXPECT_FALSE(composer->showsGhostExplainer());
    clock.advance(100ms);
    EXPECT_TRUE(composer->showsGhostExplainer());
}

TEST_F(ComposerTest, AClickPutsTheCardAwayThenTogglesGhostMode)
{
    hover(true);
    clock.advance(400ms);
    ASSERT_TRUE(composer->showsGhostExplainer());
    // One click does both things: the card goes, and the mode changes in the same call, so no
    // clock step is needed before the checks.
    composer->ghostToggle()->click();
    EXPECT_FALSE(composer->showsGhostExplainer());
    EXPECT_TRUE(chat->isGhost());
    EXPECT_TRUE(composer->ghostToggle()->isGhost());
    // The description a screen reader gets is the explainer's body, a space and the state line,
    // and it must already speak of the new state.
    EXPECT_EQ(composer->ghostToggle()->accessibleDescription(),
              chat->ghostExplainer().body + u" Ghost mode is on. Click to turn it off."_s);
    // Still on the toggle: the card stays away until the pointer leaves and rests again.
    clock.advance(2s);
    EXPECT_FALSE(composer->showsGhostExplainer());
    // Only a leave followed by a new enter arms the delay again; after that the card shows the
    // line for the mode now on.
    hover(false);
    hover(true);
    clock.advance(400ms);
    ASSERT_TRUE(composer->showsGhostExplainer());
    EXPECT_EQ(composer->ghostCard()->explainer().stateLine, u"Ghost mode is on. Click to turn it off."_s);

    // An empty Ghost chat ends without a question.
    composer->ghostToggle()->click();
    EXPECT_FALSE(chat->isGhost());
    EXPECT_EQ(composer->ghostModeOffAlert(), nullptr);
}

TEST_F(ComposerTest, InAChatWithMessagesTheToggleOnlyExplains)
{
    openConversationWithMessage();
    // Not available here means that the mode cannot be changed, not that the control is dead:
    // hovering still explains why.
    EXPECT_FALSE(composer->ghostToggle()->isAvailable());
    hover(true);
    clock.advance(400ms);
    ASSERT_TRUE(composer->showsGhostExplainer());
    EXPECT_EQ(composer->ghostCard()->explainer().stateLine, u"Start a new chat to use Ghost mode."_s);
    // The card goes on this click, so the toggle did receive it. It must not be made a disabled
    // widget, because click() does nothing on a disabled button.
    composer->ghostToggle()->click();
    EXPECT_FALSE(composer->showsGhostExplainer());
    EXPECT_FALSE(chat->isGhost());
}

TEST_F(ComposerTest, APinnedExplainerStaysUpWithoutHover)
{
    // The pin is stored on the window, and the composer takes it into account when it is told to
    // refresh.
    GhostExplainerPinnedOpenKey::write(*window, true);
    composer->refreshGhostExplainer();
    EXPECT_TRUE(composer->isGhostExplainerPresented());
    // Two questions are kept apart: whether the explainer is on screen for any reason, and whether
    // hovering put it there. A pinned one is presented without being a hover one.
    EXPECT_FALSE(composer->showsGhostExplainer());
    hover(true);
    // A leave normally takes the card away at once; while pinned it must not.
    hover(false);
    EXPECT_TRUE(composer->isGhostExplainerPresented());
    GhostExplainerPinnedOpenKey::write(*window, false);
    composer->refreshGhostExplainer();
    EXPECT_FALSE(composer->isGhostExplainerPresented());
}

TEST_F(ComposerTest, TurningOffAGhostChatWithMessagesAsksFirst)
{
    composer->ghostToggle()->click();
    ASSERT_TRUE(chat->isGhost());
    addGhostMessage();

    // Asks to leave Ghost mode, checks the question's wording and its default and escape buttons,
    // and then clicks the button with the given text. Both answers go through the same checks, so
    // the question must be the same each time it is asked.
    const auto answer = [&](const QString& button) {
        composer->ghostToggle()->click();
        QMessageBox* alert = composer->ghostModeOffAlert();
        EXPECT_NE(alert, nullptr);
        // The checks below use the pointer, and the EXPECT above does not stop the lambda, so it
        // returns here.
        if (!alert)
            return;
        EXPECT_EQ(alert->text(), u"Turn off Ghost mode?"_s);
        EXPECT_EQ(alert->informativeText(),
                  u"This chat becomes a normal chat: it is saved on this computer, encrypted, and appears in your sidebar. "
                  u"Nothing is sent anywhere by saving it."_s);
        EXPECT_EQ(alert->defaultButton()->text(), u"Save This Chat"_s);
        EXPECT_EQ(alert->escapeButton()->text(), u"Stay in Ghost Mode"_s);
        for (QAbstractButton* candidate : alert->buttons()) {
            if (candidate->text() == button)
                candidate->click();
        }
        // Either answer closes the question and clears the pending request in the controller,
        // otherwise the next click on the toggle could not ask afresh.
        EXPECT_EQ(composer->ghostModeOffAlert(), nullptr);
        EXPECT_FALSE(chat->pendingGhostModeOff());
    };

    // Staying is tried first because it leaves the Ghost chat as it was, so the same chat can be
    // asked about a second time.
    answer(u"Stay in Ghost Mode"_s);
    EXPECT_TRUE(chat->isGhost());
    EXPECT_FALSE(chat->ghostSaveWhenTurnEnds());

    answer(u"Save This Chat"_s);
    EXPECT_FALSE(chat->isGhost());
    // Saving turns the same chat into a normal one: its message is still there after the mode has
    // ended.
    EXPECT_EQ(userMessages(), QStringList{u"remember the milk"_s});
}

// One pending attachment and what the chip should say about it.
struct ChipCase {
    const char* name;
    ImportedAttachment attachment;
    QString detail;
    QString symbol;  // empty: a thumbnail
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

// Builds an attachment directly, without importing a file, so that a case such as a truncated text
// needs no large file. Without the last argument it carries no image data.
ImportedAttachment attachment(const QString& name, const QString& extension, const QString& text, bool truncated,
                              std::optional<QByteArray> image = std::nullopt)
{
    ImportedAttachment made;
    made.id = QUuid::createUuid();
    made.filename = name;
    made.fileExtension = extension;
    made.text = text;
    made.wasTruncated = truncated;
    made.imageData = std::move(image);
    return made;
}

class ComposerChip : public ComposerTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ComposerChip, SaysWhatGoesWithTheMessage)
{
    const ChipCase& c = GetParam();
    chat->setPendingAttachment(c.attachment);
    ComposerAttachmentChip* chip = composer->attachmentChip();
    ASSERT_TRUE(chip->isVisible());
    EXPECT_TRUE(composer->quickActionRow()->isVisible());
    // The full file name is read from the tool tip, not from the text of the label.
    EXPECT_EQ(chip->nameLabel()->toolTip(), c.attachment.filename);
    EXPECT_EQ(chip->detailLabel()->text(), c.detail);
    // An empty symbol in the table expects "doc.fill", for the documents as well as for the
    // images; whether a thumbnail shows is a separate check on the next line.
    EXPECT_EQ(ComposerAttachmentChip::symbolName(c.attachment), c.symbol.isEmpty() ? u"doc.fill"_s : c.symbol);
    EXPECT_EQ(chip->thumbnail()->isVisible(), c.attachment.isImage());
    // The draft is empty here, so the attachment alone is enough to allow sending.
    EXPECT_TRUE(composer->sendButton()->isEnabled());

    if (c.attachment.isImage()) {
        // The two image cases both wait for this signal, so it has to come for data that does not
        // decode as well. The event loop has not run since the attachment was set, so the spy is
        // in place before the result is delivered.
        QSignalSpy finished(chip->thumbnail(), &AttachmentThumbnail::decodingFinished);
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return finished.count() > 0; }));
    }

    // Removing the attachment undoes everything it brought: the chip, the quick actions and, as
    // the draft is empty, the right to send.
    chip->removeButton()->click();
    EXPECT_FALSE(chat->pendingAttachment());
    EXPECT_FALSE(chip->isVisible());
    EXPECT_FALSE(composer->quickActionRow()->isVisible());
    EXPECT_FALSE(composer->sendButton()->isEnabled());
}

// The detail line counts the text the attachment carries: 1200 letters read "1200 characters", and
// a truncated one counts what was kept, 300, and says so. The "graphemes" case has four code
// points, e and a combining accent twice, and must count 2.
INSTANTIATE_TEST_SUITE_P(
    Attachments, ComposerChip,
    ::testing::Values(
        ChipCase{"document", attachment(u"notes.txt"_s, u"txt"_s, QString(1200, u'a'), false), u"1200 characters"_s, {}},
        ChipCase{"truncated", attachment(u"book.pdf"_s, u"pdf"_s, QString(300, u'b'), true),
                 u"300 characters (truncated)"_s, {}},
        // Characters as the user sees them: an accented letter written in two code points is one.
        ChipCase{"graphemes", attachment(u"accents.md"_s, u"md"_s, u"e\u0301e\u0301"_s, false), u"2 characters"_s, {}},
        ChipCase{"clipboard", attachment(u"Clipboard"_s, ImportedAttachment::clipboardExtension(), u"hi"_s, false),
                 u"2 characters"_s, u"doc.on.clipboard"_s},
        ChipCase{"screen", attachment(u"Screen"_s, ImportedAttachment::screenExtension(), u"menu"_s, false),
                 u"4 characters"_s, u"eye"_s},
        ChipCase{"image", attachment(u"photo.png"_s, u"image"_s, {}, false, pngBytes({640, 320}, Qt::yellow)),
                 u"Image: Lumaret will look at it"_s, {}},
        // Data that does not decode leaves the grey square; the chip and the attachment stay.
        ChipCase{"undecodable", attachment(u"broken.png"_s, u"image"_s, {}, false, QByteArray("not an image")),
                 u"Image: Lumaret will look at it"_s, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ComposerTest, TheThumbnailIsTheMiddleOfTheImageWithItsProportionsKept)
{
    // A wide picture: red left third, green middle, blue right third. The square shows the middle.
    QImage wide(900, 300, QImage::Format_RGB32);
    // Green fills the whole picture first; the loops then paint the columns 0 to 299 red and 600
    // to 899 blue, which leaves 300 to 599 green.
    wide.fill(Qt::green);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) {
            wide.setPixelColor(x, y, Qt::red);
            wide.setPixelColor(x + 600, y, Qt::blue);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    // The middle square of a 900 by 300 picture is 300 wide, exactly the green columns, so a
    // correct thumbnail holds no red or blue.
    const std::optional<QImage> thumbnail = AttachmentThumbnail::makeThumbnail(bytes);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), QSize(72, 72));
    // The samples lie near the left edge, in the centre and near the right edge. Had the whole
    // width been squeezed into the square, x = 2 would fall on column 25, which is red, and x = 69
    // on column 862, which is blue.
    for (const QPoint at : {QPoint(2, 36), QPoint(36, 36), QPoint(69, 36)})
        EXPECT_EQ(thumbnail->pixelColor(at), QColor(Qt::green)) << at.x();
    // Data that is not an image gives no thumbnail at all, not an empty picture.
    EXPECT_FALSE(AttachmentThumbnail::makeThumbnail(QByteArray("nothing")));
}

TEST_F(ComposerTest, AQuickActionSendsItsRequestWithTheAttachmentAndKeepsTheDraft)
{
    QStringList titles;
    // The order matters as well as the wording, since the test below clicks the first button and
    // expects the request for a summary.
    for (const QPushButton* button : composer->quickActionButtons())
        titles << button->text();
    EXPECT_EQ(titles, (QStringList{u"Summarize"_s, u"Explain"_s, u"Rewrite"_s, u"Draft a reply"_s,
                                   u"Extract action items"_s}));

    QTest::keyClicks(text(), u"half a thought"_s);
    chat->setPendingAttachment(attachment(u"notes.txt"_s, u"txt"_s, u"Meeting at ten"_s, false));
    // The quick action sends a message of its own. It takes the attachment along, while the
    // unfinished draft stays in the field for later.
    composer->quickActionButtons().first()->click();
    EXPECT_FALSE(chat->pendingAttachment());
    EXPECT_FALSE(composer->attachmentChip()->isVisible());
    EXPECT_EQ(chat->draft(), u"half a thought"_s);
    // What is sent is the full request, not the short title on the button.
    EXPECT_EQ(userMessages(), QStringList{u"Summarize this concisely."_s});
}

TEST_F(ComposerTest, TheAttachMenuOffersItsThreeWaysAndFollowsTheGlance)
{
    QStringList items;
    // Fixes the order of the entries too: the tests trigger them by position, 0 for the document
    // picker and 2 for the clipboard.
    for (const QAction* action : composer->attachMenu()->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{u"Attach a Document or Image\u2026"_s, u"Look at My Screen"_s, u"Use What I Copied"_s}));
    EXPECT_EQ(composer->attachButton()->toolTip(), u"Give Lumaret something to work with"_s);
    EXPECT_EQ(composer->attachButton()->symbol(), u"plus.circle"_s);

    // "Use What I Copied": an image first, though text is there too.
    auto* both = new QMimeData;
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    both->setImageData(image);
    both->setText(u"caption"_s);
    QGuiApplication::clipboard()->setMimeData(both);
    // Triggering the action directly runs the same handler as choosing it, without opening the
    // menu.
    composer->attachMenu()->actions().at(2)->trigger();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    EXPECT_TRUE(chat->pendingAttachment()->isImage());

    // Text alone becomes a clipboard attachment.
    auto* words = new QMimeData;
    words->setText(u"just words"_s);
    QGuiApplication::clipboard()->setMimeData(words);
    composer->attachMenu()->actions().at(2)->trigger();
    // The text is attached before trigger() returns, so there is no wait. It replaces the image
    // still pending from the step above; the extension and the text checked next show that it did.
    ASSERT_TRUE(chat->pendingAttachment());
    EXPECT_EQ(chat->pendingAttachment()->fileExtension, ImportedAttachment::clipboardExtension());
    EXPECT_EQ(chat->pendingAttachment()->text, u"just words"_s);
}

TEST_F(ComposerTest, TheDocumentPickerOffersTheAttachableTypesAndAttachesThePick)
{
    QDir folder(data.path());
    const QString picture = folder.filePath(u"Holiday.png"_s);
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngBytes({120, 80}, Qt::darkGreen));
    // Closing writes out what is still buffered, so the picker's file is complete before it is
    // read.
    file.close();

    // The picker opens without blocking, so the test goes on at once and fetches it from the
    // composer.
    composer->attachMenu()->actions().at(0)->trigger();
    QFileDialog* picker = composer->fileImporter();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
    // Its title says what it is for, as a screen reader reads it on opening ("Open" says nothing).
    EXPECT_EQ(picker->windowTitle(), u"Attach a Document or Image"_s);
    ASSERT_EQ(picker->nameFilters(), ChatInputView::fileImporterNameFilters());
    // "Documents and images (*.txt *.TXT ...)": file names here are case-sensitive, as the picker matches them.
    const QString filter = picker->nameFilters().first();
    // Takes what follows the first opening bracket, drops the closing one and splits at the
    // blanks: from "Documents (*.txt *.TXT)" come "*.txt" and "*.TXT".
    const QStringList globs = filter.section(u'(', 1).chopped(1).split(u' ');
    const auto offered = [&](const QString& name) {
        return std::any_of(globs.begin(), globs.end(), [&](const QString& glob) {
            // The expression made from a wildcard must match the whole name, so "*.png" does not
            // accept "a.pngx"; and because case counts, "IMG_1.JPG" is offered only if the filter
            // lists the capital form too.
            return QRegularExpression::fromWildcard(glob, Qt::CaseSensitive).match(name).hasMatch();
        });
    };
    for (const QString& name : {u"a.txt"_s, u"a.pdf"_s, u"a.rtf"_s, u"a.md"_s, u"a.markdown"_s, u"a.png"_s,
                                u"IMG_1.JPG"_s, u"a.jpeg"_s, u"a.tiff"_s, u"a.gif"_s, u"a.heic"_s, u"a.webp"_s,
                                u"a.bmp"_s})
        EXPECT_TRUE(offered(name)) << name.toStdString();
    for (const QString& name : {u"a.docx"_s, u"a.zip"_s, u"a.svg"_s, u"a.pngx"_s})
        EXPECT_FALSE(offered(name)) << name.toStdString();

    picker->selectUrl(QUrl::fromLocalFile(picture));
    // QFileDialog declares accept() protected, while it is public in QDialog; the call is virtual,
    // so the file dialog's own version still runs.
    static_cast<QDialog*>(picker)->accept();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    EXPECT_EQ(chat->pendingAttachment()->filename, u"Holiday.png"_s);
    EXPECT_TRUE(chat->pendingAttachment()->isImage());
}

// The chooser opens in the home folder (never in the folder the application was started from, nor
// where some other program's chooser was last), then in the folder of the file attached last,
// however far the user browsed in a chooser that was cancelled. Its toolkit history goes to the
// application's own folder.
TEST_F(ComposerTest, TheDocumentPickerOpensAtHomeThenInTheFolderOfTheFileAttachedLast)
{
    QDir folder(data.path());
    // Reports holds the file that gets attached, Elsewhere is the place that must never be opened
    // by itself, and toolkit receives the toolkit's history.
    ASSERT_TRUE(folder.mkpath(u"Reports"_s) && folder.mkpath(u"Elsewhere"_s) && folder.mkpath(u"toolkit"_s));
    const QString reports = folder.filePath(u"Reports"_s);
    QFile notes(folder.filePath(u"Reports/notes.txt"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("quarterly notes");
    notes.close();

    // The working folder and the settings path belong to the whole process, so both are noted
    // before they are changed and put back by the guard below.
    const QString previousWorkingFolder = QDir::currentPath();
    const QString previousNativeFolder =
        QFileInfo(QSettings(QSettings::NativeFormat, QSettings::UserScope, u"QtProject"_s).fileName()).absolutePath();
    // Makes the working folder differ from the home folder, so that opening at home cannot be
    // mistaken for opening in the working folder.
    QDir::setCurrent(folder.filePath(u"Elsewhere"_s));
    FileChooserPlace::keepToolkitHistoryIn(folder.filePath(u"toolkit"_s));
    // The remembered place is shared by the whole process and outlives a composer, so whatever an
    // earlier test left there is cleared.
    ChatInputView::fileImporterPlace().forget();
    // The guard runs however the test ends, including the early return of a failed ASSERT, so
    // later tests do not inherit this one's folders.
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(previousWorkingFolder);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousNativeFolder);
        FileChooserPlace::keepToolkitHistoryIn(QString());
        ChatInputView::fileImporterPlace().forget();
    });

    const auto openPicker = [&]() -> QFileDialog* {
        composer->attachMenu()->actions().at(0)->trigger();
        return composer->fileImporter();
    };
    // A finished picker goes away only once the event loop has run. Waiting for that makes sure
    // the next openPicker() returns a new picker and not the old one.
    const auto closed = [&] { return TestSupport::processEventsUntil([&] { return !composer->fileImporter(); }); };
    // A missing picker gives an empty string, so the comparison fails with a readable message and
    // the ASSERT after it ends the test before the pointer is used.
    const auto openedIn = [](QFileDialog* picker) { return picker ? picker->directory().absolutePath() : QString(); };
    const QString home = QDir(QDir::homePath()).absolutePath();

    QFileDialog* picker = openPicker();
    EXPECT_EQ(openedIn(picker), home);
    ASSERT_NE(picker, nullptr);
    picker->selectUrl(QUrl::fromLocalFile(folder.filePath(u"Reports/notes.txt"_s)));
    static_cast<QDialog*>(picker)->accept();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
    ASSERT_TRUE(closed());

    picker = openPicker();
    EXPECT_EQ(openedIn(picker), reports);
    ASSERT_NE(picker, nullptr);
    // Browses away and then cancels; only a file that was really attached may move the remembered
    // folder, so the next picker must still open in Reports.
    picker->setDirectory(folder.filePath(u"Elsewhere"_s));
    static_cast<QDialog*>(picker)->reject();
    ASSERT_TRUE(closed());

    picker = openPicker();
    EXPECT_EQ(openedIn(picker), reports) << "a cancelled chooser changes nothing";
    ASSERT_NE(picker, nullptr);
    static_cast<QDialog*>(picker)->reject();
    ASSERT_TRUE(closed());

    // A remembered folder that is gone gives the home folder again.
    ASSERT_TRUE(QDir(reports).removeRecursively());
    picker = openPicker();
    EXPECT_EQ(openedIn(picker), home);
    ASSERT_NE(picker, nullptr);
    static_cast<QDialog*>(picker)->reject();
    ASSERT_TRUE(closed());

    // What the toolkit remembers is in the folder it was given.
    const QString history = FileChooserPlace::toolkitHistoryFile(folder.filePath(u"toolkit"_s));
    // Settings opened the way the toolkit opens its own must resolve to a file in the given
    // folder; the next line shows that the pickers above really wrote their last folder there.
    EXPECT_EQ(QSettings(QSettings::UserScope, u"QtProject"_s).fileName(), history);
    EXPECT_FALSE(QSettings(history, QSettings::IniFormat).value(u"FileDialog/lastVisited"_s).toString().isEmpty());
}

// However the document picker ends, the window it came from is activated again, as the
// application's active window, with a control that has the keyboard: the message field once a file
// is chosen, the Add button the picker was opened from when it is cancelled. A path typed into the
// file name field has its completion list open when Return chooses the file; that list goes with
// the picker, since the toolkit ignores the window manager's activation of the window, which comes
// as the picker goes, while a list is open (the offscreen platform has no window manager to send
// it, so the list itself is checked).
TEST_F(ComposerTest, TheWindowHasTheKeyboardBackHoweverTheDocumentPickerEnds)
{
    QDir folder(data.path());
    QFile garden(folder.filePath(u"a01-garden.txt"_s));
    ASSERT_TRUE(garden.open(QIODevice::WriteOnly));
    garden.write("Plant the beans in May.\n");
    garden.close();
    // Only the beginning of the name is typed at first, so that the completion list has something
    // to offer; "den.txt" completes it to the file's real name later.
    const QString typed = folder.filePath(u"a01-gar"_s);

    // The three ways out of the picker; only the first of them chooses a file.
    enum class Ending { typedPathAndReturn, escape, cancel };
    struct Case {
        const char* name;
        Ending ending;
        bool attaches;
    };
    const Case cases[] = {
        {"a path typed, Return with the completion list open", Ending::typedPathAndReturn, true},
        {"Escape", Ending::escape, false},
        {"Cancel", Ending::cancel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->setPendingAttachment(std::nullopt);
        QApplication::setActiveWindow(window.get());
        // Every case starts with the focus on the Add button, the place the focus has to come back
        // to after a cancel.
        composer->attachButton()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(composer->attachButton()->hasFocus());

        composer->attachMenu()->actions().at(0)->trigger();
        QFileDialog* picker = composer->fileImporter();
        ASSERT_NE(picker, nullptr);
        // The keys below are meant for the picker, so it has to be the active window first.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return picker->isActiveWindow(); }));
        // This is the name Qt's own file dialog gives its file name field.
        auto* field = picker->findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(field, nullptr);

        QSignalSpy announced(&ScreenReaderAnnouncer::instance(), &ScreenReaderAnnouncer::announced);
        {
            // Created after the picker has become active, so it counts only activations that come
            // once the picker is on its way out.
            const WindowActivations activations(*window);
            switch (c.ending) {
            case Ending::typedPathAndReturn: {
                QTest::keyClicks(field, typed);
                QAbstractItemView* list = field->completer() ? field->completer()->popup() : nullptr;
                ASSERT_NE(list, nullptr);
                // The completion list opens some time after the typing, so the event loop runs
                // until it is visible.
                ASSERT_TRUE(TestSupport::processEventsUntil([&] { return list->isVisible(); }))
                    << "the completion list did not open";
                QTest::keyClicks(field, u"den.txt"_s);
                // The list has to be open at the moment Return is pressed; otherwise the case
                // would not cover the situation it is there for.
                ASSERT_TRUE(list->isVisible());
                QTest::keyClick(field, Qt::Key_Return);
                // A single Return chooses the file and closes the picker, although the list was
                // open.
                EXPECT_FALSE(picker->isVisible());
                EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the picker's list outlived it";
                break;
            }
            case Ending::escape:
                QTest::keyClick(field, Qt::Key_Escape);
                break;
            case Ending::cancel: {
                auto* buttons = picker->findChild<QDialogButtonBox*>();
                ASSERT_NE(buttons, nullptr);
                ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
                buttons->button(QDialogButtonBox::Cancel)->click();
                break;
            }
            }
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !composer->fileImporter(); }));
            if (c.attaches) {
                ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->pendingAttachment().has_value(); }));
            }
            // After a choice the user goes on writing, so the message field has the keyboard;
            // after a cancel it goes back to the Add button. The cast gives both branches a common
            // type.
            QWidget* const expected = c.attaches ? static_cast<QWidget*>(text()) : composer->attachButton();
            // The active window and the focus are awaited together, since either may settle a
            // little after the picker has gone.
            EXPECT_TRUE(TestSupport::processEventsUntil(
                [&] { return QApplication::activeWindow() == window.get() && QApplication::focusWidget() == expected; },
                5s))
                << "active window " << QApplication::activeWindow() << ", focus on " << QApplication::focusWidget();
            EXPECT_GE(activations.count(), 1) << "the window was never told it is active again";
        }
        EXPECT_EQ(chat->pendingAttachment().has_value(), c.attaches);
        if (c.attaches) {
            // Exactly one announcement per attached file, so a screen reader does not read it
            // twice; the cancelled cases must stay silent.
            ASSERT_EQ(announced.count(), 1);
            EXPECT_EQ(announced.first().first().toString(),
                      ComposerAttachmentChip::announcementOf(*chat->pendingAttachment()));
            // The line above compares with the chip's own wording, so the beginning is also
            // checked against a fixed text with the file's name.
            EXPECT_TRUE(announced.first().first().toString().startsWith(u"Attached a01-garden.txt, "_s));
        } else {
            EXPECT_EQ(announced.count(), 0);
        }
    }
}

TEST_F(ComposerTest, TheTextSizeSettingSetsTheFieldsFont)
{
    // Goes through every size with the composer already on screen and reads the font right after
    // the change, so the field must follow the setting at once, without being rebuilt.
    for (const ChatTextSize size : allChatTextSizes) {
        state->settings().setChatTextSize(size);
        EXPECT_EQ(text()->fontSize(), bodyPointSize(size));
    }
}

}  // namespace
