#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/TemporaryFolder.h"
#include "ui/shell/SingleInstance.h"

#include "BuildPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSysInfo>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

using namespace Qt::StringLiterals;
using TestSupport::TemporaryFolder;

namespace {

constexpr int waitMilliseconds = 20000;

// A launch of the application (as far as its single-instance decision) on the data folder `data`,
// with `temp` as its temporary folder, on the X display `display`, as a real process.
std::unique_ptr<TestSupport::ChildProcess> launch(const QString& data, const QString& temp, const QString& display = u":57"_s)
{
    QDir().mkpath(temp);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, data);
    environment.insert(u"TMPDIR"_s, temp);
    environment.insert(u"DISPLAY"_s, display);
    auto process = std::make_unique<TestSupport::ChildProcess>();
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(INSTANCE_CHILD_PATH), {});
    return process;
}

// The next line the launch prints; empty when none comes.
QString nextLine(TestSupport::ChildProcess& process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(waitMilliseconds))
            return {};
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Ends a first copy the way it ends itself: its standard input closes.
void quit(TestSupport::ChildProcess& process)
{
    process.closeWriteChannel();
    process.waitForFinished(waitMilliseconds);
}

// Two launches on one data folder never both run, whatever their temporary folders: the second
// hands over to the first when it can reach it, and is refused with a sentence when it cannot.
// Launches on another data folder run beside them, and the lock of a killed copy is taken over.
TEST(SingleInstanceTest, OneCopyRunsPerDataFolderWhateverItsTemporaryFolder)
{
    TemporaryFolder temp;
    const QString data = temp.filePath(u"data"_s);
    const QString otherData = temp.filePath(u"other data"_s);
    const QString leftTemp = temp.filePath(u"left tmp"_s);
    const QString rightTemp = temp.filePath(u"right tmp"_s);

    const auto first = launch(data, leftTemp);
    ASSERT_EQ(nextLine(*first), u"first"_s);

    // Another temporary folder: the first copy's socket is out of reach.
    const auto right = launch(data, rightTemp);
    ASSERT_TRUE(right->waitForFinished(waitMilliseconds));
    EXPECT_EQ(right->exitCode(), 1);
    EXPECT_EQ(nextLine(*right),
              u"refused: Lumaret is already running with this data folder (%1) as process %2, and it could not be "
              u"asked to show its window: it may run in another session or with another temporary folder. Only one "
              u"copy can use a data folder at a time: quit the other copy, then start Lumaret again."_s
                  .arg(data + u"/Zaravel"_s)
                  .arg(first->processId()));

    // The same temporary folder: handed over, and the first copy is told.
    const auto again = launch(data, leftTemp);
    ASSERT_TRUE(again->waitForFinished(waitMilliseconds));
    EXPECT_EQ(again->exitCode(), 0);
    EXPECT_EQ(nextLine(*again), u"handed over"_s);
    EXPECT_EQ(nextLine(*first), u"reopen"_s);

    // Another data folder runs beside it, and does not take the hand-overs of the first folder.
    const auto beside = launch(otherData, leftTemp);
    ASSERT_EQ(nextLine(*beside), u"first"_s);
    const auto third = launch(data, leftTemp);
    ASSERT_TRUE(third->waitForFinished(waitMilliseconds));
    EXPECT_EQ(nextLine(*third), u"handed over"_s);
    EXPECT_EQ(nextLine(*first), u"reopen"_s);
    EXPECT_EQ(beside->readAllStandardOutput(), QByteArray());

    // Killed, the first copy leaves its lock file; the next launch takes it over.
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(waitMilliseconds));
    ASSERT_TRUE(QFile::exists(data + u"/Zaravel/Zaravel.lock"_s));
    const auto next = launch(data, rightTemp);
    EXPECT_EQ(nextLine(*next), u"first"_s);

    quit(*next);
    quit(*beside);
    EXPECT_EQ(next->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(data + u"/Zaravel/Zaravel.lock"_s)) << "a copy that quits removes its lock";
}

// A launch on another display (the same person, the same data folder) is told there, where the person
// starting it is, that the copy runs on the other display, named; the running copy is left as it is.
// A launch on the same display, whatever screen of it, is handed over as before.
TEST(SingleInstanceTest, ALaunchOnAnotherDisplayIsToldWhereTheRunningCopyIs)
{
    TemporaryFolder temp;
    const QString data = temp.filePath(u"data"_s);
    const QString tmp = temp.filePath(u"tmp"_s);
    const auto first = launch(data, tmp, u":57"_s);
    ASSERT_EQ(nextLine(*first), u"first"_s);

    const QString elsewhere =
        u"refused: Lumaret is already open on the display \u201c:57\u201d for this data folder (%1). Only one copy "
        u"can use a data folder at a time: use it on that display, or quit it there and start Lumaret again here."_s
            .arg(data + u"/Zaravel"_s);
    struct Case {
        QString display;
        bool handedOver;
    };
    const Case cases[] = {
        {u":58"_s, false},
        {u":57.0"_s, true},
        {u"unix:57.1"_s, true},
        {u":58.0"_s, false},
        {u":570"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.toStdString());
        const auto later = launch(data, tmp, c.display);
        ASSERT_TRUE(later->waitForFinished(waitMilliseconds));
        EXPECT_EQ(nextLine(*later), c.handedOver ? u"handed over"_s : elsewhere);
        EXPECT_EQ(later->exitCode(), c.handedOver ? 0 : 1);
        // The first copy prints a line for each launch it showed itself for, in order.
        if (c.handedOver) {
            EXPECT_EQ(nextLine(*first), u"reopen"_s);
        }
    }
    quit(*first);
    EXPECT_EQ(first->readAllStandardOutput(), QByteArray()) << "the copy was raised for a launch on another display";
}

// A lock of another computer (a data folder shared over the network) cannot be checked from here:
// the launch is refused with the computer's name and the file to remove should it no longer run.
TEST(SingleInstanceTest, ALockOfAnotherComputerIsNamedInTheRefusal)
{
    TemporaryFolder temp;
    const QString lockFile = temp.write(u"data/Zaravel/Zaravel.lock"_s, "4242\nLumaret\nelsewhere.example\n");
    SingleInstance instance(temp.filePath(u"data"_s), QString(), Clock::system());

    EXPECT_EQ(instance.claim(), SingleInstance::Claim::refused);
    EXPECT_EQ(instance.refusal(),
              u"Lumaret is already running with this data folder (%1) on the computer \u201celsewhere.example\u201d. "
              u"Only one copy can use a data folder at a time: quit it there, then start Lumaret again. If it no "
              u"longer runs there, remove the file %2 and start Lumaret again."_s
                  .arg(temp.filePath(u"data/Zaravel"_s), lockFile));
    EXPECT_EQ(temp.read(u"data/Zaravel/Zaravel.lock"_s), "4242\nLumaret\nelsewhere.example\n");
}

}  // namespace
