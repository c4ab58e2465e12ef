/*
 * Tests the ways input reaches the chat other than typing: push-to-talk transcripts, clipboard
 * text, a read of the screen, and quick actions on the pending attachment. Scripted doubles
 * replace the microphone and the screen reader, and a scripted server records what is sent. Voice
 * capture answers inside the call, so its effects can be checked at once; a glance runs on a
 * worker, so those tests process events until it ends. Results are read from the chat's draft,
 * attachment, banner and messages, and from the companion's state and bubble.
 */
#include "DiskChatFixture.h"

#include "app/AudioError.h"
#include "app/ImportedDocument.h"
#include "app/ScreenGlanceError.h"
#include "chat/VoiceCapturing.h"
#include "support/MainThreadDeleter.h"
#include "support/WorkerGate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ChatTest {
namespace {

using Banner = ChatViewModel::ErrorBanner;

// A capture whose start and transcript the test decides; answers at once.
class ScriptedCapture final : public VoiceCapturing {
public:
    // A null startError means the start succeeded. Because the callback runs before this returns,
    // a test can check the recording state straight after beginVoiceInput without processing
    // events.
    void start(std::function<void(std::exception_ptr)> started) override
    {
        ++starts;
        started(startError);
    }
    // Hands over the transcript whether or not failure is set, so a test can pair an empty
    // transcript with a failure text.
    void stop(std::function<void(QString)> finished) override
    {
        ++stops;
        finished(transcript);
    }
    void cancel() override { ++cancels; }
    std::optional<QString> lastFailureMessage() const override { return failure; }

    std::exception_ptr startError;
    QString transcript;
    std::optional<QString> failure;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
};

// Reads a fixed text from the "screen" on the glance's worker, or fails.
class ScriptedGlance final : public QObject, public ScreenGlancing {
public:
    // The capture callback runs before the error is thrown, so a failing glance reports its
    // capture too and tests can expect one callback in either case. Text and error must be set
    // before the glance begins, because the worker reads them.
    QString glance(std::function<void()> onCaptured, std::stop_token) override
    {
        ++glances;
        if (onCaptured)
            onCaptured();
        if (error)
            std::rethrow_exception(error);
        return text;
    }
    QString text = u"Quarterly report: revenue up"_s;
    std::exception_ptr error;
    // Atomic because the worker raises it and the test's thread reads it.
    std::atomic<int> glances = 0;
};

class ComposerInputTest : public DiskChatFixture {
protected:
    ComposerInputTest()
    {
        chat->setVoiceCapturing(&capture);
        chat->setScreenGlance(glancer);
    }

    // The content of the last user item of the last request.
    QString lastUserItem()
    {
        const auto requests = server.requests("/v1/chat/completions");
        // An empty result means that nothing was sent or that the request held no user item.
        if (requests.empty())
            return {};
        const QJsonArray sent =
            QJsonDocument::fromJson(QByteArray::fromStdString(requests.back().body)).object()[u"messages"_s].toArray();
        // Searches from the end, because the list can hold several user items and the newest one
        // is wanted.
        for (qsizetype i = sent.size() - 1; i >= 0; --i) {
            if (sent[i].toObject()[u"role"_s].toString() == u"user"_s)
                return sent[i].toObject()[u"content"_s].toString();
        }
        return {};
    }

    // Processes events while it waits, since the glance's result has to get from the worker to the
    // chat. Callers assert the result, so a glance that does not end fails the test there.
    bool waitForGlance() { return TestSupport::processEventsUntil([&] { return !chat->isGlancingAtScreen(); }); }

    ScriptedCapture capture;
    // Held for the whole test, because the chat does not keep its reader alive.
    std::shared_ptr<ScriptedGlance> glancer = std::make_shared<ScriptedGlance>();
};

TEST_F(ComposerInputTest, PushToTalkStartsOnceAndAFailedStartIsShown)
{
    chat->beginVoiceInput();
    // Finds a recording in progress and must not reach the capture a second time.
    chat->beginVoiceInput();
    EXPECT_EQ(capture.starts, 1);
    EXPECT_TRUE(chat->isRecordingVoice());
    EXPECT_EQ(companion.state(), CompanionState::listening);
    EXPECT_GE(speaker.stops, 1);  // a spoken reply stops first

    // Cancelling discards the capture instead of asking for its transcript: cancels goes up while
    // stops stays at 0.
    chat->cancelVoiceInput();
    EXPECT_FALSE(chat->isRecordingVoice());
    EXPECT_EQ(capture.cancels, 1);
    EXPECT_EQ(companion.state(), CompanionState::idle);
    chat->cancelVoiceInput();
    chat->endVoiceInput();  // nothing runs: no capture is stopped and no transcript handled
    EXPECT_EQ(capture.cancels, 1);
    EXPECT_EQ(capture.stops, 0);

    const AudioError denied = AudioError::microphonePermissionDenied();
    // The capture reports this error from inside start, so recording is already off again when
    // beginVoiceInput returns, and the banner takes both its message and its suggestion from the
    // error.
    capture.startError = std::make_exception_ptr(denied);
    chat->beginVoiceInput();
    EXPECT_FALSE(chat->isRecordingVoice());
    ASSERT_TRUE(chat->errorBanner());
    EXPECT_EQ(chat->errorBanner()->message, denied.message());
    EXPECT_EQ(chat->errorBanner()->suggestion, denied.suggestion());
    EXPECT_EQ(companion.state(), CompanionState::error);
}

TEST_F(ComposerInputTest, PushToTalkLeavesBreadcrumbsThatHoldNoWords)
{
    QStringList lines;
    chat->setVoiceBreadcrumbs([&](const QString& line) { lines.append(line); });
    settings.setAutoSendTranscription(false);
    // Twelve characters with the blanks and the line break, eight once trimmed. The last
    // breadcrumb gives that count and none of the words.
    capture.transcript = u"  call Ana \n"_s;

    chat->endVoiceInput();  // nothing recording: only the line
    chat->beginVoiceInput();
    chat->beginVoiceInput();  // already recording: only the line
    chat->endVoiceInput();

    // The flag in each begin and end line is the recording state before the call took effect, so
    // the first successful begin still says false.
    EXPECT_EQ(lines, (QStringList{u"UI: end (recording=false)"_s, u"UI: begin (already=false)"_s,
                                  u"UI: begin (already=true)"_s, u"UI: end (recording=true)"_s,
                                  u"UI: transcript 8 chars"_s}));
    EXPECT_EQ(capture.starts, 1);
    EXPECT_EQ(capture.stops, 1);
}

TEST_F(ComposerInputTest, TheTranscriptsLengthCountsCharactersAsTheUserSeesThem)
{
    struct Case {
        const char* name;
        QString transcript;
        int characters;
    };
    // The count goes by what a reader sees as one character, not by UTF-16 unit. The family is
    // four emoji of two units each plus three joiners, 11 units in all, yet it counts as one.
    const Case cases[] = {
        {"plain", u"call Ana"_s, 8},
        {"a combining accent", u"Cafe\u0301"_s, 4},                        // 5 UTF-16 units
        {"an emoji with a skin tone", u"ok \U0001F44D\U0001F3FD"_s, 4},  // 7 UTF-16 units
        {"a family of four", u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        // Set again on each pass because the callback refers to that pass's own list.
        chat->setVoiceBreadcrumbs([&](const QString& line) { lines.append(line); });
        settings.setAutoSendTranscription(false);
        capture.transcript = c.transcript;
        chat->beginVoiceInput();
        chat->endVoiceInput();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), u"UI: transcript %1 chars"_s.arg(c.characters));
        // Without auto-send the transcript lands in the draft, and the next pass would append to
        // it.
        chat->setDraft(QString());
    }
}

TEST_F(ComposerInputTest, ATranscriptGoesIntoTheComposerOrIsSentAlone)
{
    struct Case {
        const char* name;
        bool autoSend;
        QString typed;
        QString transcript;
        QString draftAfter;
        QString sent;  // empty: nothing sent
    };
    // The transcript is trimmed and joined to typed text by one space, so "Remind me" and " to
    // call Ana \n" give "Remind me to call Ana". With auto-send the typed text is neither sent nor
    // kept.
    const Case cases[] = {
        {"appended to what was typed", false, u"Remind me"_s, u" to call Ana \n"_s, u"Remind me to call Ana"_s, {}},
        {"into an empty composer", false, {}, u"call Ana"_s, u"call Ana"_s, {}},
        {"sent alone, replacing what was typed", true, u"typed"_s, u"call Ana"_s, {}, u"call Ana"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAutoSendTranscription(c.autoSend);
        chat->setDraft(c.typed);
        capture.transcript = c.transcript;
        // A reply is queued only for the case that makes a request; one queued for the others
        // would be left over for a later request.
        if (!c.sent.isEmpty())
            server.script(Endpoint::chatCompletions, textReply({"ok"}));
        const qsizetype before = chat->messages().size();

        chat->beginVoiceInput();
        chat->endVoiceInput();

        EXPECT_FALSE(chat->isRecordingVoice());
        EXPECT_EQ(chat->draft(), c.draftAfter);
        if (c.sent.isEmpty()) {
            EXPECT_EQ(chat->messages().size(), before);
        } else {
            // The question and the message for its reply are both added during endVoiceInput,
            // before any events are processed, so the question sits at index before.
            ASSERT_EQ(chat->messages().size(), before + 2);
            EXPECT_EQ(chat->messages().at(before)->content(), c.sent);
            // Lets the turn finish, so that no reply is still in progress when the pass ends.
            ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        }
        chat->setDraft(QString());
    }
}

TEST_F(ComposerInputTest, SilentCapturesFirstNudgeThenBlameTheMicrophone)
{
    struct Step {
        const char* name;
        QString transcript;
        std::optional<QString> failure;
        int silentAfter;
        std::optional<QString> banner;
        QString bubble;
    };
    // The steps build on one another through the silence count, which runs 1, 1, 2, 0, 1, so their
    // order matters. A failure with a text of its own leaves the count alone, while one about no
    // speech raises it. The second silence with no words in between brings the microphone banner
    // instead of the bubble.
    const Step steps[] = {
        {"first silence", u"  "_s, std::nullopt, 1, std::nullopt,
         u"I didn't hear anything. Start talking after the pop sound."_s},
        {"a failure with its own text", QString(), u"Audio engine stopped"_s, 1,
         u"Speech recognition failed: Audio engine stopped"_s, QString()},
        {"a no-speech failure counts as silence", QString(), u"No Speech detected"_s, 2,
         u"The microphone is sending no audio."_s, QString()},
        {"words reset the count", u"hello"_s, std::nullopt, 0, std::nullopt, QString()},
        {"silence after words nudges again", QString(), std::nullopt, 1, std::nullopt,
         u"I didn't hear anything. Start talking after the pop sound."_s},
    };
    // Keeps "hello" in the draft, so no step needs a reply from the server.
    settings.setAutoSendTranscription(false);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Banner and bubble are cleared so that what is checked below comes from this step. The
        // silence count is left to carry on.
        chat->setErrorBanner(std::nullopt);
        companion.showBubble(QString(), 0ms);
        capture.transcript = step.transcript;
        capture.failure = step.failure;

        chat->beginVoiceInput();
        chat->endVoiceInput();

        EXPECT_EQ(chat->consecutiveSilentCaptures(), step.silentAfter);
        EXPECT_EQ(chat->errorBanner() ? std::optional<QString>(chat->errorBanner()->message) : std::nullopt,
                  step.banner);
        EXPECT_EQ(companion.bubbleText(), step.bubble);
    }
}

TEST_F(ComposerInputTest, TheClipboardsTextBecomesTheAttachmentCutToTheLimit)
{
    struct Case {
        const char* name;
        QString clipboard;
        qint64 limit;
        std::optional<QString> kept;  // nothing: the "no text" banner
        bool truncated;
    };
    // Blanks matter only in deciding whether there is any text; text that is kept is not trimmed.
    // The limit counts visible characters: with 3, "ab" and the flag stay and "cd" goes, although
    // the flag alone takes four UTF-16 units. Text exactly as long as the limit is not marked as
    // truncated.
    const Case cases[] = {
        {"short text", u"  Meeting at 3 "_s, 100, u"  Meeting at 3 "_s, false},
        {"cut to the limit", u"abcdef"_s, 4, u"abcd"_s, true},
        {"exactly the limit", u"abcd"_s, 4, u"abcd"_s, false},
        {"a flag is one character, not cut in half", u"ab\U0001F1E9\U0001F1EAcd"_s, 3, u"ab\U0001F1E9\U0001F1EA"_s,
         true},
        {"only blanks", u" \n\t "_s, 100, std::nullopt, false},
        {"empty", QString(), 100, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->setPendingAttachment(std::nullopt);
        // An earlier banner makes both outcomes visible: a clipboard with text clears it, one
        // without text replaces it.
        chat->setErrorBanner(Banner{u"Earlier"_s, std::nullopt, false, std::nullopt, Banner::Retry::lastChatTurn()});
        settings.setMaxExtractedCharacters(c.limit);
        QGuiApplication::clipboard()->setText(c.clipboard);

        chat->askAboutClipboard();

        if (!c.kept) {
            EXPECT_FALSE(chat->pendingAttachment());
            EXPECT_EQ(chat->errorBanner(),
                      (Banner{u"The clipboard has no text."_s, u"Copy some text first, then choose Ask About Clipboard again."_s,
                              false, std::nullopt, Banner::Retry::lastChatTurn()}));
            continue;
        }
        ASSERT_TRUE(chat->pendingAttachment());
        const ImportedAttachment& attachment = *chat->pendingAttachment();
        EXPECT_EQ(attachment.filename, u"Clipboard text"_s);
        EXPECT_EQ(attachment.fileExtension, u"clipboard"_s);
        EXPECT_EQ(attachment.text, *c.kept);
        EXPECT_EQ(attachment.wasTruncated, c.truncated);
        // The size is that of the kept text in UTF-8, not of the whole clipboard. The flag case
        // keeps 2 + 8 = 10 bytes.
        EXPECT_EQ(attachment.fileSizeBytes, c.kept->toUtf8().size());
        EXPECT_FALSE(attachment.imageData);
        EXPECT_FALSE(chat->errorBanner());
    }
}

TEST_F(ComposerInputTest, AGlanceAttachesTheScreenTextOrSummarisesItAtOnce)
{
    for (const bool autoSummarize : {false, true}) {
        SCOPED_TRACE(autoSummarize ? "summarised at once" : "attached");
        chat->newConversation();
        QGuiApplication::clipboard()->setText(u"already attached"_s);
        chat->askAboutClipboard();
        // A copy, because the attaching pass replaces the composer's attachment and the
        // summarising pass must leave an equal one behind.
        const ImportedAttachment earlier = *chat->pendingAttachment();
        if (autoSummarize)
            server.script(Endpoint::chatCompletions, textReply({"A report."}));
        int captured = 0;

        chat->beginScreenGlance(autoSummarize, [&] { ++captured; });
        EXPECT_TRUE(chat->isGlancingAtScreen());
        EXPECT_EQ(companion.bubbleText(), u"Taking a quick look at your screen\u2026"_s);
        ASSERT_TRUE(waitForGlance());
        // The capture callback may still be queued when the glance has ended. This wait's result
        // is ignored because the count is checked next, and that check would also show a second
        // call.
        TestSupport::processEventsUntil([&] { return captured > 0; });

        EXPECT_EQ(captured, 1);
        EXPECT_FALSE(chat->errorBanner());
        if (!autoSummarize) {
            ASSERT_TRUE(chat->pendingAttachment());
            EXPECT_EQ(chat->pendingAttachment()->filename, u"What's on your screen"_s);
            EXPECT_EQ(chat->pendingAttachment()->fileExtension, u"screen"_s);
            EXPECT_EQ(chat->pendingAttachment()->text, glancer->text);
            EXPECT_EQ(companion.bubbleText(), u"Got it. Ask me anything about what you're looking at."_s);
            continue;
        }
        EXPECT_EQ(chat->pendingAttachment(), earlier);  // the composer's attachment is left alone
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
        // Second from the end, since the last message is the reply to it.
        const ChatMessage* question = chat->messages().at(chat->messages().size() - 2);
        EXPECT_EQ(question->content(), u"Summarize what's on my screen."_s);
        EXPECT_EQ(question->attachmentName(), u"What's on your screen"_s);
        // The visible message holds just the short question. The request also carries the screen's
        // text and where it came from, with the question placed last.
        const QString sent = lastUserItem();
        EXPECT_TRUE(sent.contains(u"the user's screen"_s)) << sent.toStdString();
        EXPECT_TRUE(sent.contains(glancer->text));
        EXPECT_TRUE(sent.endsWith(u"\n\nUser request: Summarize what's on my screen."_s));
    }
}

TEST_F(ComposerInputTest, AFailedGlanceShowsWhyAndItsRetryGlancesAgain)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<Banner::Recovery> recovery;
    };
    const Case cases[] = {
        {"permission missing", std::make_exception_ptr(ScreenGlanceError::permissionNeeded()),
         Banner::Recovery::openScreenRecordingSettings},
        {"relaunch needed", std::make_exception_ptr(ScreenGlanceError::needsRelaunch()),
         Banner::Recovery::relaunchForScreenRecording},
        {"no text", std::make_exception_ptr(ScreenGlanceError::noTextFound()), std::nullopt},
    };
    for (const Case& c : cases) {
        for (const bool autoSummarize : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (autoSummarize ? ", summarising" : ""));
            glancer->error = c.error;
            int captured = 0;
            chat->beginScreenGlance(autoSummarize, [&] { ++captured; });
            ASSERT_TRUE(waitForGlance());
            TestSupport::processEventsUntil([&] { return captured > 0; });

            EXPECT_EQ(captured, 1);
            ASSERT_TRUE(chat->errorBanner());
            EXPECT_EQ(chat->errorBanner()->recovery, c.recovery);
            // The retry carries the mode of the glance that failed. The banner is not cleared
            // between passes, but the mode alternates, so one left from the pass before would not
            // match.
            EXPECT_EQ(chat->errorBanner()->retry, Banner::Retry::glance(autoSummarize));
            EXPECT_EQ(companion.state(), CompanionState::error);
            // The bubble that announced the look at the screen must be gone once the glance has
            // failed.
            EXPECT_TRUE(companion.bubbleText().isEmpty());
            clock.advance(2s);
        }
    }
}

TEST_F(ComposerInputTest, NoGlanceStartsWithoutAReaderOrWhileOneRuns)
{
    int captured = 0;
    chat->beginScreenGlance(false, [&] { ++captured; });
    chat->beginScreenGlance(false, [&] { ++captured; });  // one runs: only the callback
    // This one call comes from the refused second glance, whose callback runs at once. The
    // callback of the first glance is not counted until events are processed.
    EXPECT_EQ(captured, 1);
    ASSERT_TRUE(waitForGlance());
    EXPECT_EQ(glancer->glances.load(), 1);

    // An empty pointer takes the reader away. The callback must still come, or a caller waiting
    // for the capture to be over would wait forever. The running glance, the refused one and this
    // one make 3.
    chat->setScreenGlance(std::shared_ptr<ScriptedGlance>());
    chat->beginScreenGlance(false, [&] { ++captured; });
    EXPECT_FALSE(chat->isGlancingAtScreen());
    TestSupport::processEventsUntil([&] { return captured >= 3; });
    EXPECT_EQ(captured, 3);
    EXPECT_EQ(glancer->glances.load(), 1);
}

// A screen reader whose glance waits at the gate before it reads its text; records its life.
class HeldGlance final : public QObject, public ScreenGlancing {
public:
    HeldGlance(std::shared_ptr<TestSupport::ObjectLife> life, TestSupport::WorkerGate& gate)
        : m_life(std::move(life)), m_gate(&gate)
    {
    }
    // The flag destroyed is set last, because the test waits for it and then reads the other two.
    ~HeldGlance() override
    {
        m_life->destroyedDuringACall = m_life->callsInside.load() > 0;
        m_life->destroyedOnMainThread = MainThread::isCurrent();
        m_life->destroyed = true;
    }
    QString glance(std::function<void()>, std::stop_token) override
    {
        // Local copies keep the bookkeeping independent of this object, whose owner may let go
        // while the call waits at the gate.
        const std::shared_ptr<TestSupport::ObjectLife> life = m_life;
        TestSupport::WorkerGate* gate = m_gate;
        ++life->callsInside;
        gate->enterAndWait();
        // Reads a member after the owner has let go, so whoever runs the glance must hold a
        // reference until it returns. The read comes before callsInside drops, so a destruction
        // while the call waits is recorded as one during a call.
        QString text = m_text;
        --life->callsInside;
        return text;
    }

private:
    std::shared_ptr<TestSupport::ObjectLife> m_life;
    TestSupport::WorkerGate* m_gate;
    QString m_text = u"Quarterly report: revenue up"_s;
};

TEST_F(ComposerInputTest, AGlanceRunningWhenItsOwnerLetsGoReadsTheScreenOnALiveReader)
{
    // Declared before the reader, which holds only a plain pointer to it.
    TestSupport::WorkerGate gate;
    auto life = std::make_shared<TestSupport::ObjectLife>();
    // Owned as the application owns the screen-glance service; the controller holds it weakly.
    auto held = std::shared_ptr<HeldGlance>(new HeldGlance(life, gate), MainThreadDeleter());
    chat->setScreenGlance(held);
    chat->beginScreenGlance(false);
    // The result is kept and checked after the gate is open. Ending the test here would leave the
    // worker blocked at the gate.
    const bool entered = TestSupport::processEventsUntil([&] { return gate.entered(); });

    // Drops the test's own reference while the worker is inside the glance. From here the reader
    // lives only as long as the running glance holds it.
    held.reset();
    gate.open();

    EXPECT_TRUE(entered);
    ASSERT_TRUE(waitForGlance());
    ASSERT_TRUE(chat->pendingAttachment());
    EXPECT_EQ(chat->pendingAttachment()->text, u"Quarterly report: revenue up"_s);
    // The last reference can be released on the worker while the reader has to be destroyed on the
    // main thread, so events are processed until that has happened.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return life->destroyed.load(); }));
    EXPECT_FALSE(life->destroyedDuringACall) << "the screen reader was destroyed under a running glance";
    EXPECT_TRUE(life->destroyedOnMainThread);
}

TEST_F(ComposerInputTest, AQuickActionSendsItsPromptWithThePendingAttachment)
{
    chat->setDraft(u"half-typed"_s);
    // With no attachment pending, a quick action sends nothing, even though the draft holds text.
    chat->runQuickAction(ChatViewModel::QuickAction::summarize);
    EXPECT_EQ(chat->messages().size(), 0);

    QGuiApplication::clipboard()->setText(u"Ship the release on Friday."_s);
    chat->askAboutClipboard();
    // Taken now because running the action clears the pending attachment. The same id then links
    // the question to its stored document.
    const QUuid attachmentID = chat->pendingAttachment()->id;
    server.script(Endpoint::chatCompletions, textReply({"Done."}));

    chat->runQuickAction(ChatViewModel::QuickAction::extractActions);

    EXPECT_FALSE(chat->pendingAttachment());
    EXPECT_EQ(chat->draft(), u"half-typed"_s);
    // Both messages exist as soon as the action returns, before the server's reply is processed,
    // and the document can already be found in the repository.
    ASSERT_EQ(chat->messages().size(), 2);
    const ChatMessage* question = chat->messages().first();
    EXPECT_EQ(question->content(), u"Extract the action items from this as a checklist."_s);
    EXPECT_EQ(question->attachmentID(), attachmentID);
    EXPECT_EQ(question->attachmentName(), u"Clipboard text"_s);
    const ImportedDocument* record = diskRepository.context().document(attachmentID);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->fileExtension(), u"clipboard"_s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return chat->turnsInFlight() == 0; }));
    // Read after the turn has ended, when the request is sure to have been recorded. It names the
    // clipboard as the source, includes its text and ends with the action's prompt.
    const QString sent = lastUserItem();
    EXPECT_TRUE(sent.contains(u"the user's clipboard"_s)) << sent.toStdString();
    EXPECT_TRUE(sent.contains(u"Ship the release on Friday."_s));
    EXPECT_TRUE(sent.endsWith(u"User request: Extract the action items from this as a checklist."_s));
}

TEST_F(ComposerInputTest, QuickActionsKeepTheirTitlesAndOrder)
{
    // The raw values are the full titles, such as "Draft a reply", so changing a title changes
    // what converts back to its action. The match is exact: "summarize" in lower case gives
    // nothing.
    QStringList titles;
    for (const ChatViewModel::QuickAction action : ChatViewModel::allQuickActions()) {
        titles.append(ChatViewModel::rawValue(action));
        EXPECT_EQ(ChatViewModel::quickActionFromRawValue(ChatViewModel::rawValue(action)), action);
    }
    EXPECT_EQ(titles, (QStringList{u"Summarize"_s, u"Explain"_s, u"Rewrite"_s, u"Draft a reply"_s,
                                   u"Extract action items"_s}));
    EXPECT_EQ(ChatViewModel::quickActionFromRawValue(u"summarize"_s), std::nullopt);
}

}  // namespace
}  // namespace ChatTest
