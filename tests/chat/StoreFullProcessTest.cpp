#include "DiskChatFixture.h"

#include "BuildPaths.h"

#include "store/ChatStoreLocation.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <sys/stat.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace ChatTest {
namespace {

// The child's lines of JSON, by their "step" (the open mode prints one line without a step).
struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QHash<QString, QJsonObject> steps;
    QByteArray errors;
};

// Started and awaited from a thread of its own: Qt starts a child with a vfork-style clone, after
// which a ThreadSanitizer build no longer sees the locks the starting thread takes, and every later
// test of the process runs on the test's thread.
ChildRun runChild(const QString& mode, const QString& dataFolder)
{
    ChildRun run;
    QByteArray output;
    std::thread([&] {
        QProcess child;
        child.start(QStringLiteral(STORE_FULL_CHILD_PATH), {mode, dataFolder});
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
        }
        run.exitCode = child.exitCode();
        run.status = child.exitStatus();
        run.errors = child.readAllStandardError();
        output = child.readAllStandardOutput();
    }).join();
    for (const QByteArray& line : output.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty())
            run.steps.insert(object.value(u"step"_s).toString(), object);
    }
    return run;
}

// The messages the store on disk holds, as the next start of the application reads them.
QList<ChatMessage::Stored> storedMessages(const QString& dataFolder)
{
    PlainSealer sealer;
    PersistenceController reopened(false, sealer, dataFolder);
    QList<ChatMessage::Stored> messages;
    for (const Conversation* conversation : reopened.mainContext().conversations()) {
        for (const ChatMessage* message : conversation->orderedMessages())
            messages.append(message->stored());
    }
    return messages;
}

TEST(StoreFullProcessTest, AFullDiskIsToldNothingOnScreenIsLostAndItIsSavedOnceSpaceReturns)
{
    TestSupport::TemporaryFolder folder;
    const ChildRun run = runChild(u"stream"_s, folder.path());
    ASSERT_EQ(run.status, QProcess::NormalExit) << run.errors.toStdString();
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QString full = u"The conversation could not be saved because the disk is full."_s;
    const QJsonObject reply = run.steps.value(u"reply"_s);
    EXPECT_EQ(reply.value(u"banner"_s).toString(), full) << "a reply that cannot be saved is never silent";
    EXPECT_EQ(reply.value(u"suggestion"_s).toString(),
              u"Free some space on this computer. What is on screen stays here, and Lumaret saves it again on its own."_s);
    EXPECT_EQ(reply.value(u"reply"_s).toString(), u"Saved after space returns."_s);

    const QJsonObject sent = run.steps.value(u"send"_s);
    EXPECT_EQ(sent.value(u"banner"_s).toString(), full);
    EXPECT_TRUE(sent.value(u"suggestion"_s).toString().startsWith(u"Your message wasn't sent and is back in the box."_s));
    EXPECT_EQ(sent.value(u"draft"_s).toString(), u"Sent on a full disk"_s);
    EXPECT_EQ(sent.value(u"shown"_s).toInt(), 4) << "the unsent message is not on screen as sent";

    const QJsonObject freed = run.steps.value(u"freed"_s);
    ASSERT_FALSE(freed.isEmpty());
    EXPECT_FALSE(freed.contains(u"banner"_s)) << "the banner goes once the store is saved again";

    // The process ended without saving at its end: the retry wrote the reply, and only what was sent.
    QStringList texts;
    QString replyStatus;
    for (const ChatMessage::Stored& message : storedMessages(folder.path())) {
        texts.append(message.sealedContent);
        if (message.sealedContent == u"Saved after space returns."_s)
            replyStatus = message.statusRaw;
    }
    EXPECT_EQ(texts, (QStringList{u"Before the disk filled"_s, u"Stored fine."_s, u"While the disk fills"_s,
                                  u"Saved after space returns."_s}));
    EXPECT_EQ(replyStatus, u"delivered"_s);
}

TEST(StoreFullProcessTest, AStoreInAFolderThatCannotBeReadIsNamedAndLeftAsItIs)
{
    TestSupport::TemporaryFolder folder;
    const QString dataFolder = folder.filePath(u"data"_s);
    {
        PlainSealer sealer;
        PersistenceController created(false, sealer, dataFolder);
    }
    const QString store = ChatStoreLocation::storeURL(dataFolder);
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Run as root, the child drops to another user, who cannot enter the test's private folder.
    ASSERT_EQ(::chmod(QFile::encodeName(dataFolder).constData(), 0), 0);

    const ChildRun run = runChild(u"open"_s, dataFolder);
    ::chmod(QFile::encodeName(dataFolder).constData(), 0700);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

    const QJsonObject opened = run.steps.value(QString());
    const QString storeFolder = QFileInfo(store).absolutePath();
    EXPECT_EQ(opened.value(u"message"_s).toString(),
              u"Lumaret could not open its conversation store in "_s + storeFolder + u". The files were left as they are."_s);
    EXPECT_EQ(opened.value(u"suggestion"_s).toString(),
              u"The folder cannot be read or written. Check that it belongs to you and that you can read and write it, "
              u"then reopen the app."_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

}  // namespace
}  // namespace ChatTest
