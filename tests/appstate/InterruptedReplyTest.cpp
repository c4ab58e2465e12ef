#include "appstate/AppStateFixture.h"

#include "app/ChatMessage.h"
#include "app/Conversation.h"
#include "app/ModelContext.h"
#include "chat/ChatViewModel.h"
#include "platform/keychain/FakeKeychainBackend.h"
#include "store/ConversationRepository.h"
#include "store/LocalDataVault.h"
#include "store/PersistenceController.h"
#include "support/Constants.h"
#include "support/FakeModelServer.h"

#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeModelServer;

namespace {

const QString firstPart = u"Once upon a time, a lighthouse keeper counted the ships. "_s;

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
            if (!child.waitForReadyRead(20000))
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
            if (!child.waitForReadyRead(20000))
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
        ASSERT_TRUE(child.waitForFinished(20000));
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
    QProcess child;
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
    ASSERT_TRUE(child.waitForFinished(20000));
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
    ASSERT_TRUE(child.waitForFinished(20000));

    const std::optional<Stored> saved = storedReply();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->statusRaw, u"delivered"_s);
    EXPECT_EQ(saved->content, firstPart + u"and the rest of the story."_s);
}

}  // namespace
