/*
 * Drives ComposerInputs through its clipboard, voice, document and screen-glance entry points and
 * checks what each one asks of the session. The fixture fills the session with lambdas that append
 * to one shared list, so a test compares the effects together with their order. Voice capture and
 * document import are replaced by fakes that need neither a microphone nor a file. Import still
 * finishes through the event loop, so the table test processes events before it compares.
 */
#include "ChatTurnFixture.h"

#include "app/DocumentError.h"
#include "chat/AttachmentImporting.h"
#include "chat/ComposerInputs.h"
#include "chat/ErrorPresentation.h"
#include "chat/VoiceCapturing.h"

#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <functional>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

// Hands back the transcript the test sets, at once.
class InstantCapture final : public VoiceCapturing {
public:
    // The null exception_ptr reports a successful start. The callback runs before start returns,
    // so a test may end the capture on its next line without processing events.
    void start(std::function<void(std::exception_ptr)> started) override { started(nullptr); }
    void stop(std::function<void(QString)> finished) override { finished(transcript); }
    void cancel() override {}
    std::optional<QString> lastFailureMessage() const override { return std::nullopt; }
    QString transcript;
};

class NamedImporter final : public AttachmentImporting {
public:
    // The path is never opened here; only its last component is used, so /tmp/minutes.txt gives an
    // attachment named minutes.txt whatever is on the disk.
    ImportedAttachment importDocument(const QString& path, qint64 limit, std::stop_token) override
    {
        return ImportedAttachment::fromText(u"Minutes"_s, limit, QFileInfo(path).fileName(), u"txt"_s);
    }
};

// The inputs over a session that writes down every call it receives, in order.
class ComposerInputsTest : public ChatTurnFixture {
protected:
    ComposerInputsTest()
    {
        ComposerInputs::Session session;
        // Reading the draft or the pending attachment leaves no entry in the list, so the expected
        // calls do not depend on how often ComposerInputs looks at them.
        session.draft = [this] { return draft; };
        session.setDraft = [this](const QString& text) {
            draft = text;
            calls.append(u"draft: "_s + text);
        };
        session.send = [this] { calls.append(u"send"_s); };
        session.sendMessage = [this](const QString& text, const std::optional<ImportedAttachment>& attachment) {
            calls.append(u"send: "_s + text + u" with "_s + (attachment ? attachment->filename : u"nothing"_s));
        };
        // Answering false means nothing is refused, which lets the summarise row go on to
        // sendMessage. The entry proves that the check was made before the send.
        session.sealingRefused = [this](const QString&, const std::optional<ImportedAttachment>&) {
            calls.append(u"sealing checked"_s);
            return false;
        };
        session.pendingAttachment = [this] { return pending; };
        // The value is kept as well as logged, so that a later pendingAttachment call sees it.
        // Clearing it is logged as "attach: nothing".
        session.setPendingAttachment = [this](const std::optional<ImportedAttachment>& attachment) {
            pending = attachment;
            calls.append(u"attach: "_s + (attachment ? attachment->filename : u"nothing"_s));
        };
        session.setErrorBanner = [this](const std::optional<ComposerInputs::ErrorBanner>& banner) {
            calls.append(u"banner: "_s + (banner ? banner->message : u"none"_s));
        };
        session.applyError = [this](const std::exception_ptr&) { calls.append(u"error"_s); };
        session.showScreenGlanceFailure = [this](const std::exception_ptr&, bool) { calls.append(u"glance error"_s); };
        session.stopSpeaking = [this] { calls.append(u"stop speaking"_s); };
        // The session is moved from here, so its callbacks have to be set before this line.
        inputs = std::make_unique<ComposerInputs>(std::move(session), router, settings, speech, companion, importer);
        inputs->setVoiceCapturing(&capture);
        inputs->setAttachmentImporting(&documents);
        inputs->setVoiceBreadcrumbs([](const QString&) {});
    }

    InstantCapture capture;
    NamedImporter documents;
    QString draft;
    std::optional<ImportedAttachment> pending;
    QStringList calls;
    // Declared last and so destroyed first, while the list, the draft and the fakes that its
    // callbacks and pointers refer to still exist.
    std::unique_ptr<ComposerInputs> inputs;
};

TEST_F(ComposerInputsTest, EachInputEndsInTheSession)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(ComposerInputs&)> act;
        QStringList calls;
    };
    const auto speak = [](ComposerInputs& in) {
        in.beginVoiceInput();
        in.endVoiceInput();
    };
    const Case cases[] = {
        {"clipboard text", [] { QGuiApplication::clipboard()->setText(u"Notes"_s); },
         [](ComposerInputs& in) { in.askAboutClipboard(); }, {u"attach: Clipboard text"_s, u"banner: none"_s}},
        {"empty clipboard", [] { QGuiApplication::clipboard()->setText(u"  "_s); },
         [](ComposerInputs& in) { in.askAboutClipboard(); }, {u"banner: The clipboard has no text."_s}},
        {"spoken words sent alone",
         [this] {
             // The transcript is trimmed and takes the place of the typed draft: " hello " over
             // "typed" leaves "hello", which is then sent.
             capture.transcript = u" hello "_s;
             draft = u"typed"_s;
             settings.setAutoSendTranscription(true);
         },
         speak, {u"stop speaking"_s, u"draft: hello"_s, u"send"_s}},
        {"spoken words join the draft",
         [this] {
             // With automatic sending off, the words are added to the draft after a space and
             // nothing is sent: "Note:" and "hello" become "Note: hello".
             capture.transcript = u"hello"_s;
             draft = u"Note:"_s;
             settings.setAutoSendTranscription(false);
         },
         speak, {u"stop speaking"_s, u"draft: Note: hello"_s}},
        {"a document", [] {},
         [](ComposerInputs& in) { EXPECT_TRUE(in.attachDocument(QUrl::fromLocalFile(u"/tmp/minutes.txt"_s))); },
         {u"attach: minutes.txt"_s, u"banner: none"_s}},
        {"an address elsewhere", [] {},
         [](ComposerInputs& in) { EXPECT_FALSE(in.attachDocument(QUrl(u"https://example.com/a.txt"_s))); },
         {u"error"_s}},
        {"a dropped document summarised", [this] { settings.setAutoSummarizeDroppedFiles(true); },
         [](ComposerInputs& in) { in.attachAndSummarize(QUrl::fromLocalFile(u"/tmp/minutes.txt"_s)); },
         {u"attach: minutes.txt"_s, u"banner: none"_s, u"sealing checked"_s,
          u"send: Summarize this document. with minutes.txt"_s, u"attach: nothing"_s}},
        {"a glance without a reader", [] {},
         [](ComposerInputs& in) {
             // The callback refers to this local and is checked straight after the call, so it has
             // to run before beginScreenGlance returns. The row's empty list adds that the session
             // hears nothing of it.
             bool captured = false;
             in.beginScreenGlance(nullptr, false, [&] { captured = true; });
             EXPECT_TRUE(captured);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One ComposerInputs serves all the rows, so the calls of the previous row have to go
        // before this one acts.
        calls.clear();
        c.arrange();
        c.act(*inputs);
        // A document is imported off the main thread.
        TestSupport::processEventsUntil([&] { return calls.size() >= c.calls.size(); });
        // Comparing whole lists checks the order too, such as the sealing check coming between the
        // attachment and the send. For the row that expects no calls, the wait's condition holds
        // from the start.
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(ComposerInputsTest, TheCapturesStateIsSignalledAsItChanges)
{
    QList<bool> recording;
    QList<int> silent;
    QObject::connect(inputs.get(), &ComposerInputs::isRecordingVoiceChanged, [&](bool r) { recording.append(r); });
    QObject::connect(inputs.get(), &ComposerInputs::consecutiveSilentCapturesChanged, [&](int n) { silent.append(n); });

    // An empty transcript counts as a silent capture. Two of them raise the counter to 1 and 2,
    // and the capture with words then puts it back to 0.
    capture.transcript.clear();
    for (int i = 0; i < 2; ++i) {
        inputs->beginVoiceInput();
        inputs->beginVoiceInput();  // already recording: nothing more
        inputs->endVoiceInput();
    }
    capture.transcript = u"words"_s;
    inputs->beginVoiceInput();
    inputs->endVoiceInput();

    // Three captures give three pairs of true and false: the second beginVoiceInput of a round
    // adds no signal.
    EXPECT_EQ(recording, (QList<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(silent, (QList<int>{1, 2, 0}));
    EXPECT_FALSE(inputs->isRecordingVoice());
    EXPECT_EQ(inputs->consecutiveSilentCaptures(), 0);
    // Looks for the banner anywhere in the list, because the captures log other calls around it.
    EXPECT_TRUE(calls.contains(u"banner: "_s + ChatBanners::silentMicrophone().message));
}

}  // namespace
}  // namespace ChatTest
