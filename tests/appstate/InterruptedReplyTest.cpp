#include "appstate/AppStateFixture.h"

#include "BuildPaths.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ChatViewModel.h"
#include "chat/ToolActivityLine.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/ChildProcess.h"
#include "support/Constants.h"
#include "support/FakeModelServer.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRandomGenerator>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;

namespace {

const QString firstPart = u"Once upon a time, a lighthouse keeper counted the ships. "_s;

// How long the child may stay quiet before it counts as hung, in milliseconds. Starting the
// application takes seconds on a busy machine and more under the sanitizer; only a hang reaches it.
constexpr int quietLimit = 120'000;

// A chat in another process, the application state as the application builds it over this test's
// data folder, ended in the middle of a streaming reply; then the next start over the same folder.
class InterruptedReplyTest : public TestSupport::AppStateFixture {
protected:
    struct Stored {
        QString statusRaw;
        QString content;
    };

    // The child's lines up to the one that starts with `prefix`, that one included.
    QStringList linesUntil(const QString& prefix)
    {
        QStringList lines;
        for (;;) {
            while (child.canReadLine()) {
                lines.append(QString::fromUtf8(child.readLine()).chopped(1));
                if (lines.last().startsWith(prefix))
                    return lines;
            }
            if (!child.waitForReadyRead(quietLimit))
                return lines;
        }
    }

    // Sends one command and waits until the child has handled it; its lines before the end.
    QStringList command(const QByteArray& line)
    {
        child.write(line + '\n');
        QStringList lines = linesUntil(u"done "_s);
        if (!lines.isEmpty())
            lines.removeLast();
        return lines;
    }

    // Starts the chat, lets the first part of the reply reach the store, then makes the disk full
    // and lets the reply end: it is on screen in full, and the store could not save its end.
    void streamToTheEndOnAFullDisk()
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromUtf8(STREAMING_REPLY_CHILD_PATH), {data.path(), server.baseURL(), QString::fromLatin1(key)});
        ASSERT_TRUE(child.waitForStarted());
        const std::optional<QString> ids = lineStartingWith(u"reply "_s);
        ASSERT_TRUE(ids);
        replyID = QUuid::fromString(ids->section(u' ', 0, 0));
        conversationID = QUuid::fromString(ids->section(u' ', 1, 1));
        ASSERT_TRUE(lineStartingWith(u"streaming"_s));
        child.write("advance " + QByteArray::number(qint64((ChatViewModel::replyWriteInterval + 2s).count())) + '\n');
        ASSERT_EQ(lineStartingWith(u"written "_s), firstPart);
        ASSERT_EQ(command("full"), QStringList());
        server.releaseStalls();
        ASSERT_TRUE(lineStartingWith(u"delivered"_s));
        const std::optional<Stored> left = storedReply();
        ASSERT_TRUE(left);
        ASSERT_EQ(left->statusRaw, u"streaming"_s) << "the end of the reply was saved after all";
        ASSERT_EQ(left->content, firstPart);
    }

    void SetUp() override
    {
        AppStateFixture::SetUp();
        QByteArray raw(32, '\0');
        QRandomGenerator::global()->generate(raw.begin(), raw.end());
        key = raw.toBase64();
        keychainStore().put(QString::fromUtf16(Constants::bundleIdentifier),
                            QString::fromUtf16(LocalDataVault::keyAccount), KeychainItem{key, KeychainProtection::none});
        // The first part streams, then the reply waits for the rest, which never comes.
        FakeModelServer::Reply reply =
            FakeModelServer::Reply::sse({FakeModelServer::openAIText(firstPart.toStdString()),
                                         FakeModelServer::openAIText("and the rest of the story."),
                                         FakeModelServer::openAIFinish("stop"), "[DONE]"});
        reply.stallBefore = 1;
        server.script(FakeModelServer::Endpoint::chatCompletions, reply);
        server.start();
    }

    void TearDown() override
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
        server.releaseStalls();
        AppStateFixture::TearDown();
    }

    // The next line of the child that starts with `prefix`, without it; nothing when the child
    // ends or goes quiet first.
    std::optional<QString> lineStartingWith(const QString& prefix)
    {
        for (;;) {
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).chopped(1);
                if (line.startsWith(prefix))
                    return line.mid(prefix.size());
            }
            if (!child.waitForReadyRead(quietLimit))
                return std::nullopt;
        }
    }

    // Starts the chat, lets the first part of the reply arrive, moves the child's clock by
    // `elapsed` and ends the child with `signalNumber` once the text is written.
    void interruptAfter(std::chrono::milliseconds elapsed, int signalNumber)
    {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromUtf8(STREAMING_REPLY_CHILD_PATH), {data.path(), server.baseURL(), QString::fromLatin1(key)});
        ASSERT_TRUE(child.waitForStarted());
        const std::optional<QString> ids = lineStartingWith(u"reply "_s);
        ASSERT_TRUE(ids);
        replyID = QUuid::fromString(ids->section(u' ', 0, 0));
        conversationID = QUuid::fromString(ids->section(u' ', 1, 1));
        ASSERT_TRUE(lineStartingWith(u"streaming"_s));
        child.write("advance " + QByteArray::number(qint64(elapsed.count())) + '\n');
        ASSERT_EQ(lineStartingWith(u"written "_s), firstPart);
        ::kill(pid_t(child.processId()), signalNumber);
        ASSERT_TRUE(child.waitForFinished(quietLimit));
    }

    // The reply's row as the store on disk holds it.
    std::optional<Stored> storedReply() const
    {
        PersistenceController store(false, LocalDataVault::textSealer(), data.path());
        Conversation* conversation = store.mainContext().conversation(conversationID);
        if (!conversation)
            return std::nullopt;
        for (const ChatMessage* message : conversation->messages()) {
            if (message->id() == replyID)
                return Stored{message->statusRaw(), message->content()};
        }
        return std::nullopt;
    }

    // Starts the application again over the data folder and opens the interrupted chat.
    ChatMessage* reopenedReply()
    {
        build();
        ChatViewModel* chat = state->chatViewModel();
        if (!chat)
            return nullptr;
        chat->openConversation(conversationID);
        return chat->messages().isEmpty() ? nullptr : chat->messages().last();
    }

    QByteArray key;
    FakeModelServer server;
    TestSupport::ChildProcess child;
    QUuid replyID;
    QUuid conversationID;
};

TEST_F(InterruptedReplyTest, AKilledChatKeepsTheTextStreamedTwoSecondsBeforeAndSaysItWasNotSavedInFull)
{
    ASSERT_NO_FATAL_FAILURE(interruptAfter(ChatViewModel::replyWriteInterval + 2s, SIGKILL));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    const std::optional<Stored> left = storedReply();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->statusRaw, u"streaming"_s);
    EXPECT_EQ(left->content, firstPart);

    ChatMessage* reply = reopenedReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->id(), replyID);
    EXPECT_EQ(reply->status(), MessageStatus::cancelled);
    EXPECT_EQ(reply->content(), firstPart);
    // Not shown as stopped by the user: it says that the application closed before it was saved.
    EXPECT_EQ(reply->errorMessage(), ChatMessage::closedBeforeSavedNote());
    // Nothing shows progress for a turn that no process runs.
    EXPECT_FALSE(state->chatViewModel()->isResponding());
    EXPECT_FALSE(state->chatViewModel()->replyIndicators().contains(replyID));
    state.reset();
    const std::optional<Stored> settled = storedReply();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->statusRaw, u"cancelled"_s);
    EXPECT_EQ(settled->content, firstPart);
}

// A run that ended while a call waited on the approval card: the next start settles the reply, and
// its line no longer waits for an OK that no card asks for. The lines before it stay as they were.
using AbandonedApprovalTest = TestSupport::AppStateFixture;

TEST_F(AbandonedApprovalTest, AReplyLeftWaitingForAnOkSaysAtTheNextStartThatItsCallDidNotRun)
{
    build();
    const TextSealer& sealer = LocalDataVault::textSealer();
    auto* conversation = new Conversation(sealer, QUuid::createUuid(), u"Opening a page"_s, clock.now());
    conversation->addMessage(new ChatMessage(sealer, QUuid::createUuid(), MessageRole::user, u"Open example.com"_s,
                                             clock.now(), MessageStatus::delivered, std::nullopt, std::nullopt,
                                             conversation));
    auto* reply = new ChatMessage(sealer, QUuid::createUuid(), MessageRole::assistant, u"Let me open it."_s,
                                  clock.now(), MessageStatus::streaming, std::nullopt, std::nullopt, conversation);
    reply->appendToolSummaryLine(u"Searched the web for \u201Cexample\u201D"_s);
    reply->appendToolSummaryLine(toolAwaitingApprovalLine());
    conversation->addMessage(reply);
    const QUuid replyID = reply->id();
    state->repository()->context().insert(conversation);
    state->repository()->save();
    state.reset();

    build();
    for (const ChatMessage* message : state->repository()->context().allMessages()) {
        if (message->id() != replyID)
            continue;
        EXPECT_EQ(message->status(), MessageStatus::cancelled);
        EXPECT_EQ(message->toolSummary(), u"Searched the web for \u201Cexample\u201D\nDidn't run without your OK"_s);
        return;
    }
    FAIL() << "the reply is gone";
}

TEST_F(InterruptedReplyTest, ATerminatedChatSavesTheReplyStoppedWithItsTextWhenItQuits)
{
    // The text is written but not yet due to be saved when the signal comes.
    ASSERT_NO_FATAL_FAILURE(interruptAfter(ChatViewModel::replyWriteInterval, SIGTERM));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    const std::optional<Stored> left = storedReply();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->statusRaw, u"cancelled"_s);
    EXPECT_EQ(left->content, firstPart);

    ChatMessage* reply = reopenedReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->status(), MessageStatus::cancelled);
    EXPECT_EQ(reply->content(), firstPart);
}

const QString fullDiskQuestion =
    u"asked Quit and lose what is not saved?|1 reply could not be saved because the disk is full. Free some space "
    u"and Lumaret saves it, or quit and lose it.|Keep Lumaret Open,Quit Anyway"_s;

TEST_F(InterruptedReplyTest, AQuitOnAFullDiskAsksFirstAndQuitsOnlyWhenTheUserChoosesToLoseTheReply)
{
    ASSERT_NO_FATAL_FAILURE(streamToTheEndOnAFullDisk());

    // "Keep Lumaret Open", and a question closed without an answer: nothing quits.
    for (const QByteArray& answer : {QByteArray("0"), QByteArray("-1")}) {
        ASSERT_EQ(command("answer " + answer), QStringList());
        EXPECT_EQ(command("quit"), (QStringList{fullDiskQuestion, u"kept open"_s})) << answer.constData();
        EXPECT_EQ(child.state(), QProcess::Running);
    }

    ASSERT_EQ(command("answer 1"), QStringList());
    EXPECT_EQ(command("quit"), QStringList{fullDiskQuestion});
    ASSERT_TRUE(lineStartingWith(u"ended"_s));
    ASSERT_TRUE(child.waitForFinished(quietLimit));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    // The user chose to lose the end of the reply. The next start keeps what was saved and does not
    // show it as stopped by the user.
    ChatMessage* reply = reopenedReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->status(), MessageStatus::cancelled);
    EXPECT_EQ(reply->content(), firstPart);
    EXPECT_EQ(reply->errorMessage(), ChatMessage::closedBeforeSavedNote());
}

TEST_F(InterruptedReplyTest, AfterKeepLumaretOpenTheReplyIsSavedInFullOnceSpaceReturns)
{
    ASSERT_NO_FATAL_FAILURE(streamToTheEndOnAFullDisk());
    ASSERT_EQ(command("answer 0"), QStringList());
    ASSERT_EQ(command("quit"), (QStringList{fullDiskQuestion, u"kept open"_s}));

    // Space returns; the next retry saves on its own, with nothing more asked of the user.
    ASSERT_EQ(command("space"), QStringList());
    ASSERT_EQ(command("advance 15000"), QStringList());
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(quietLimit));

    const std::optional<Stored> saved = storedReply();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->statusRaw, u"delivered"_s);
    EXPECT_EQ(saved->content, firstPart + u"and the rest of the story."_s);
}

// The application with its shell, a reply still arriving, asked to quit as a person asks: Ctrl+Q in
// the window that has the keyboard, the tray menu's Quit, and the quit question answered with its
// buttons, Escape or its close button.
class QuitFlowTest : public InterruptedReplyTest {
protected:
    // Starts the application with its shell over the data folder, in a home of its own, with the
    // notice of what changed due when `notice`; returns once its reply streams (and the notice is up).
    void startShell(bool notice)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString home = homeFolder.path();
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home + u"/no-bus"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{data.path(), server.baseURL(), QString::fromLatin1(key), u"--shell"_s};
        if (notice)
            arguments.append(u"--notice"_s);
        child.start(QString::fromUtf8(STREAMING_REPLY_CHILD_PATH), arguments);
        ASSERT_TRUE(child.waitForStarted());
        const QString noticeShown = u"shown What changed in Lumaret"_s;
        ASSERT_TRUE(waitForLine(u"streaming"_s));
        if (notice && !skipped.contains(noticeShown)) {
            ASSERT_TRUE(waitForLine(noticeShown));
        }
    }

    // Makes the disk full and lets the reply's first text be written: the store cannot save it.
    void fillTheDisk()
    {
        send("full");
        ASSERT_TRUE(waitForLine(u"done full"_s));
        send("advance " + QByteArray::number(qint64((ChatViewModel::replyWriteInterval + 2s).count())));
        ASSERT_TRUE(waitForLine(u"written "_s + firstPart));
    }

    void send(const QByteArray& line) { child.write(line + '\n'); }

    // Waits for the child's line `line`, reading on from the last line waited for; the lines before
    // it are in `skipped`. False when the child ends or goes quiet first.
    bool waitForLine(const QString& line)
    {
        skipped.clear();
        for (;;) {
            while (child.canReadLine()) {
                const QString next = QString::fromUtf8(child.readLine()).chopped(1);
                if (next == line)
                    return true;
                skipped.append(next);
            }
            if (!child.waitForReadyRead(quietLimit))
                return false;
        }
    }

    // The application has ended on its own, as a quit ends it.
    void expectEnded()
    {
        EXPECT_TRUE(waitForLine(u"ended"_s)) << skipped.join(u'\n').toStdString();
        ASSERT_TRUE(child.waitForFinished(quietLimit));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }

    TestSupport::TemporaryFolder homeFolder;
    QStringList skipped;
};

const QString quitQuestionWhileStreaming =
    u"asked Quit and lose what is not saved?|1 reply could not be saved because the disk is full. Free some space "
    u"and Lumaret saves it, or quit and lose it. A reply is still arriving; quitting cuts it off.|Keep Lumaret "
    u"Open,Quit Anyway"_s;

struct QuitAnswer {
    const char* answer;
    bool quits;
};

class QuitQuestionTest : public QuitFlowTest, public ::testing::WithParamInterface<QuitAnswer> {};

// Quit asked again while its question is up brings that question to the front: one question, however
// often the user asks. Its answer decides: "Quit Anyway" ends the process; "Keep Lumaret Open",
// Escape and the close button keep everything running, the reply that was arriving and the hot key
// included.
TEST_P(QuitQuestionTest, OneQuestionAtATimeAndItsAnswerEndsTheApplicationOrKeepsItRunning)
{
    const QuitAnswer& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startShell(false));
    ASSERT_NO_FATAL_FAILURE(fillTheDisk());

    send("key ctrl+q");
    ASSERT_TRUE(waitForLine(quitQuestionWhileStreaming)) << skipped.join(u'\n').toStdString();
    // Twice more, by the key and from the tray, while the question is up: no second question.
    send("key ctrl+q");
    send("tray quit");
    send("modals");
    ASSERT_TRUE(waitForLine(u"modals 1"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_EQ(skipped, (QStringList{u"done key"_s, u"done tray"_s}));

    send(c.answer);
    if (c.quits) {
        ASSERT_NO_FATAL_FAILURE(expectEnded());
        return;
    }
    ASSERT_TRUE(waitForLine(u"done key"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_TRUE(skipped.contains(u"closed Quit and lose what is not saved?"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_FALSE(skipped.contains(u"ended"_s));
    // The reply goes on arriving to its end, and the hot key still hides and shows the window.
    server.releaseStalls();
    EXPECT_TRUE(waitForLine(u"delivered"_s)) << skipped.join(u'\n').toStdString();
    send("hotkey");
    EXPECT_TRUE(waitForLine(u"hidden Lumaret"_s)) << skipped.join(u'\n').toStdString();
    send("hotkey");
    EXPECT_TRUE(waitForLine(u"shown Lumaret"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_EQ(child.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitQuestionTest,
                         ::testing::Values(QuitAnswer{"click Quit Anyway", true},
                                           QuitAnswer{"click Keep Lumaret Open", false},
                                           QuitAnswer{"key escape", false}, QuitAnswer{"close", false}));

struct QuitOverNotice {
    const char* quit;
    bool fullDisk;
};

class QuitOverNoticeTest : public QuitFlowTest, public ::testing::WithParamInterface<QuitOverNotice> {};

// A quit asked for while the notice of what changed is up closes the notice (it comes again at the
// next start) and quits, asking first when something could not be saved.
TEST_P(QuitOverNoticeTest, AQuitWhileTheNoticeIsUpClosesItAndQuits)
{
    const QuitOverNotice& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startShell(true));
    if (c.fullDisk) {
        ASSERT_NO_FATAL_FAILURE(fillTheDisk());
    }
    send(c.quit);
    if (c.fullDisk) {
        ASSERT_TRUE(waitForLine(quitQuestionWhileStreaming)) << skipped.join(u'\n').toStdString();
        EXPECT_TRUE(skipped.contains(u"closed What changed in Lumaret"_s));
        send("click Quit Anyway");
    }
    ASSERT_NO_FATAL_FAILURE(expectEnded());
    if (!c.fullDisk) {
        EXPECT_TRUE(skipped.contains(u"closed What changed in Lumaret"_s));
    }
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitOverNoticeTest,
                         ::testing::Values(QuitOverNotice{"key ctrl+q", false}, QuitOverNotice{"tray quit", false},
                                           QuitOverNotice{"key ctrl+q", true}));

class CancelledQuitOverNoticeTest : public QuitFlowTest, public ::testing::WithParamInterface<QuitAnswer> {};

// A quit the user cancels at its question leaves everything as it was before it: the notice the
// quit closed to ask is back over the window, and it still goes only with "Got it".
TEST_P(CancelledQuitOverNoticeTest, TheNoticeComesBackAfterTheQuitWasCancelled)
{
    ASSERT_NO_FATAL_FAILURE(startShell(true));
    ASSERT_NO_FATAL_FAILURE(fillTheDisk());
    send("key ctrl+q");
    ASSERT_TRUE(waitForLine(quitQuestionWhileStreaming)) << skipped.join(u'\n').toStdString();
    EXPECT_TRUE(skipped.contains(u"closed What changed in Lumaret"_s)) << skipped.join(u'\n').toStdString();

    send(GetParam().answer);
    ASSERT_TRUE(waitForLine(u"shown What changed in Lumaret"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_TRUE(skipped.contains(u"closed Quit and lose what is not saved?"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_FALSE(skipped.contains(u"ended"_s));
    send("modals");
    EXPECT_TRUE(waitForLine(u"modals 1"_s)) << skipped.join(u'\n').toStdString();
    send("click Got it");
    EXPECT_TRUE(waitForLine(u"closed What changed in Lumaret"_s)) << skipped.join(u'\n').toStdString();
    send("modals");
    EXPECT_TRUE(waitForLine(u"modals 0"_s)) << skipped.join(u'\n').toStdString();
    EXPECT_EQ(child.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelledQuitOverNoticeTest,
                         ::testing::Values(QuitAnswer{"click Keep Lumaret Open", false},
                                           QuitAnswer{"key escape", false}, QuitAnswer{"close", false}));

}  // namespace
