/*
 * Runs real programs (sh, cat, sleep, true) and checks what the parent sees of them: exit codes
 * and signals, lines on the pipes, failed writes, drained output, and a process table left without
 * the child. The usual path through a test is to configure the child, start it, talk to it or wait
 * for it, then read its buffers and exit status. Setters come before start, and exit results are
 * read after waitForFinished. The last test serves ThreadSanitizer builds, where a start that
 * loses track of locks would make a correctly locked counter be reported.
 */
#include "support/ChildProcess.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;
using TestSupport::ChildProcess;

namespace {

// Milliseconds, so one minute. The waits return as soon as the awaited event happens, so a
// generous limit costs time only when a test is failing.
constexpr int limit = 60'000;

TEST(ChildProcessTest, ReportsHowTheChildEndedOrWhyItDidNotStart)
{
    TestSupport::TemporaryFolder folder;
    // QFile creates the file without an execute bit, so the start must fail on permission even
    // though the path exists and the content is a valid script.
    const QString notExecutable = folder.filePath(u"plain.txt"_s);
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();

    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        bool started;
        int exitCode;
        QProcess::ExitStatus status;
    };
    // For a child ended by a signal, exitCode holds the signal number: `$$` is the shell's own
    // pid, so it sends itself SIGTERM and the row expects that number with CrashExit. Rows that
    // never start expect -1 and NormalExit, the values the fields begin with.
    const Case cases[] = {
        {"exit code", u"sh"_s, {u"-c"_s, u"exit 3"_s}, true, 3, QProcess::NormalExit},
        {"signal", u"sh"_s, {u"-c"_s, u"kill -TERM $$"_s}, true, SIGTERM, QProcess::CrashExit},
        {"not on PATH", u"no-such-program-here"_s, {}, false, -1, QProcess::NormalExit},
        {"missing path", folder.filePath(u"missing"_s), {}, false, -1, QProcess::NormalExit},
        {"not executable", notExecutable, {}, false, -1, QProcess::NormalExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        ASSERT_EQ(child.start(c.program, c.arguments), c.started);
        EXPECT_EQ(child.waitForStarted(), c.started);
        EXPECT_EQ(child.errorString().isEmpty(), c.started) << child.errorString().toStdString();
        // For a child that never started this must be false as well, as there is no process whose
        // end could be awaited.
        EXPECT_EQ(child.waitForFinished(limit), c.started);
        EXPECT_EQ(child.state(), QProcess::NotRunning);
        EXPECT_EQ(child.exitCode(), c.exitCode);
        EXPECT_EQ(child.exitStatus(), c.status);
    }
}

// A conversation line by line; a write after the child ended fails instead of ending the test
// program with SIGPIPE.
TEST(ChildProcessTest, TalksLineByLineAndAWriteToAnEndedChildFails)
{
    ChildProcess child;
    ASSERT_TRUE(child.start(u"cat"_s, {}));
    for (const QByteArray& line : {QByteArray("one\n"), QByteArray("two\n")}) {
        ASSERT_EQ(child.write(line), line.size());
        // One wait may deliver only part of a line, so canReadLine decides when to stop and the
        // wait merely brings in more bytes.
        while (!child.canReadLine())
            ASSERT_TRUE(child.waitForReadyRead(limit));
        EXPECT_EQ(child.readLine(), line);
    }
    EXPECT_EQ(child.state(), QProcess::Running);
    // cat runs until its input ends. Without this close the wait below would use up its whole
    // limit and fail.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(limit));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.write("three\n"), -1);

    ChildProcess ended;
    // The shell closes its standard input before it echoes, so once the output arrives the pipe
    // has no reader left and the write below cannot win a race. `read line` then fails at once and
    // the shell ends.
    ASSERT_TRUE(ended.start(u"sh"_s, {u"-c"_s, u"exec 0<&-; echo closed; read line"_s}));
    ASSERT_TRUE(ended.waitForReadyRead(limit));
    EXPECT_EQ(ended.write(QByteArray(1 << 20, 'x')), -1) << "its standard input is closed";
    EXPECT_FALSE(ended.waitForReadyRead(limit)) << "no more output comes once it ended";
    ASSERT_TRUE(ended.waitForFinished(limit));
}

// A child that writes more than a pipe holds, to both channels, ends while the test waits for it.
TEST(ChildProcessTest, WaitingReadsBothChannelsSoAChattyChildEnds)
{
    // Both amounts are far above the 64 KiB a Linux pipe holds by default. The shell writes them
    // one after the other, so if either pipe were left unread, its `head` would block and the
    // shell would never end.
    const QString script = u"head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2"_s;
    ChildProcess separate;
    ASSERT_TRUE(separate.start(u"sh"_s, {u"-c"_s, script}));
    ASSERT_TRUE(separate.waitForFinished(limit));
    EXPECT_EQ(separate.readAllStandardOutput().size(), 1000000);
    EXPECT_EQ(separate.readAllStandardError().size(), 700000);

    ChildProcess merged;
    merged.setProcessChannelMode(QProcess::MergedChannels);
    ASSERT_TRUE(merged.start(u"sh"_s, {u"-c"_s, script}));
    ASSERT_TRUE(merged.waitForFinished(limit));
    // Both streams share one pipe here: 1000000 + 700000 bytes, with nothing left for the error
    // buffer.
    EXPECT_EQ(merged.readAllStandardOutput().size(), 1700000);
    EXPECT_EQ(merged.readAllStandardError().size(), 0);
}

TEST(ChildProcessTest, RunsWithTheGivenEnvironmentFolderAndOutputFile)
{
    TestSupport::TemporaryFolder folder;
    // Holds GREETING alone, so `$HOME` expands to nothing and the file must read "hello there|".
    // There is no PATH either, which is why the shell is given by its full path and the script
    // keeps to shell builtins.
    QProcessEnvironment environment;
    environment.insert(u"GREETING"_s, u"hello there"_s);
    ChildProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(folder.path());
    const QString output = folder.filePath(u"out.txt"_s);
    child.setStandardOutputFile(output);
    ASSERT_TRUE(child.start(u"/bin/sh"_s, {u"-c"_s, u"echo \"$GREETING|$HOME\"; pwd"_s}));
    ASSERT_TRUE(child.waitForFinished(limit));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray());
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The canonical path is compared because pwd may print the folder with symbolic links
    // resolved, as happens when the temporary folder lies behind one.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), u"hello there|\n"_s + QDir(folder.path()).canonicalPath() + u"\n"_s);
}

// A child still running when its owner goes is ended and reaped: nothing is left for later tests.
TEST(ChildProcessTest, AChildStillRunningEndsWithItsOwner)
{
    pid_t pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.start(u"sleep"_s, {u"600"_s}));
        pid = pid_t(child.processId());
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only checks that the process can be signalled, which shows
        // it was alive before the owner went.
        EXPECT_TRUE(child.signal(0));
    }
    errno = 0;
    // A killed child that nobody waited for stays as a zombie and still accepts signal 0. ESRCH
    // therefore shows that it was reaped as well as ended.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Under ThreadSanitizer: locks the test's thread takes after it started a child, either way, are
// still seen, so two threads that share a counter under a mutex are not reported.
TEST(ChildProcessTest, LocksTakenAfterAStartAreStillSeen)
{
    struct Case {
        const char* name;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"fork and exec",
         [] {
             ChildProcess child;
             return child.start(u"true"_s, {}) && child.waitForFinished(limit) && child.exitCode() == 0;
         }},
        {"QProcess started on a thread of its own",
         [] {
             const std::unique_ptr<QProcess> child = TestSupport::startedQProcess(u"true"_s, {});
             // The pointer is empty when the start failed, so it is tested before use.
             return child && child->waitForFinished(limit) && child->exitCode() == 0;
         }},
    };
    // A lost lock shows only in some rounds, as it depends on where the child is when the
    // starting thread goes on.
    constexpr int rounds = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < rounds; ++round) {
            ASSERT_TRUE(c.run());
            // The mutex is new in each round and first locked after the child was started, which
            // is the moment when tracking could be lost. The sum of 2 × 1000 checks the locking
            // itself; the data race report comes from ThreadSanitizer.
            std::mutex mutex;
            int counter = 0;
            std::thread other([&] {
                for (int i = 0; i < 1000; ++i) {
                    const std::lock_guard lock(mutex);
                    ++counter;
                }
            });
            for (int i = 0; i < 1000; ++i) {
                const std::lock_guard lock(mutex);
                ++counter;
            }
            other.join();
            EXPECT_EQ(counter, 2000);
        }
    }
}

}  // namespace
