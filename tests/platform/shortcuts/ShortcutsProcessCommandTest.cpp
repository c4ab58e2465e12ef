// The child process behind the Shortcuts command: argument lists, merged and capped output, the time
// limit with SIGTERM and SIGKILL for the whole process group, cancellation. The scripts run under
// /bin/sh; the time limits follow a manual clock.

#include "platform/shortcuts/ShortcutsProcessCommand.h"

#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <future>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Outcome = ShortcutsCommand::Outcome;

namespace {

class ProcessCommand : public ::testing::Test {
protected:
    ShortcutsProcessCommand command(qsizetype outputLimit = 1024 * 1024)
    {
        ShortcutsProcessCommand::Options options;
        options.executablePath = u"/bin/sh"_s;
        options.outputLimit = outputLimit;
        options.terminationGrace = 2s;
        options.extraEnvironment = {{"MARKS", QFile::encodeName(marks.path())}, {"GREETING", "hello there"}};
        // The time limit and the grace period run on the manual clock, so they pass only when a
        // test advances it and no test waits 20 real seconds.
        options.startTimer = [this](Clock::Duration after, std::function<void()> fire) {
            return clock.startTimer(after, std::move(fire));
        };
        return ShortcutsProcessCommand(options);
    }
    Outcome run(const QString& script, QStringList more = {}, qsizetype outputLimit = 1024 * 1024)
    {
        // After -c and the script, sh takes the next argument as $0. The extra "sh" fills that
        // place, so that `more` starts at $1. Nothing moves the clock here, so the limit cannot
        // strike.
        return command(outputLimit).run(QStringList{u"-c"_s, script, u"sh"_s} + more, 20s, {});
    }
    // Runs `script` on a thread of its own, so the test can move the clock meanwhile.
    std::future<Outcome> start(const QString& script, std::stop_token token = {})
    {
        // A future from std::async waits for its thread when destroyed, so the thread cannot
        // outlive the fixture it captures.
        return std::async(std::launch::async, [this, script, token] {
            return command().run({u"-c"_s, script}, 20s, token);
        });
    }
    bool waitFor(const QString& mark)
    {
        // Both conditions matter. The mark shows that the script has got far enough, and the
        // pending timer that the run has set its limit; advancing the clock before that would not
        // reach the limit.
        return TestSupport::processEventsUntil(
            [&] { return QFile::exists(marks.filePath(mark)) && clock.pendingTimerCount() > 0; });
    }
    QByteArray readMark(const QString& mark) const { return marks.read(mark).trimmed(); }

    ManualClock clock;
    TestSupport::TemporaryFolder marks;
};

TEST_F(ProcessCommand, ArgumentsArriveOneByOneWithoutAShell)
{
    // printf repeats its format for each argument, so the brackets show where one ends. Had a
    // shell expanded the third, the mark "ran" would exist. GREETING shows that the extra
    // environment arrives.
    const Outcome outcome = run(u"printf '[%s]' \"$@\"; printf '%s' \"$GREETING\""_s,
                                {u"two words"_s, u"\"quoted\""_s, u"$(touch \"$MARKS/ran\")"_s, u"a;b"_s});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, "[two words][\"quoted\"][$(touch \"$MARKS/ran\")][a;b]hello there");
    EXPECT_FALSE(QFile::exists(marks.filePath(u"ran"_s)));
    EXPECT_FALSE(outcome.stoppedAtTimeLimit);
}

TEST_F(ProcessCommand, BothStreamsAreReadInTheOrderWritten)
{
    const Outcome outcome = run(u"echo one; echo two >&2; echo three; exit 4"_s);
    EXPECT_EQ(outcome.exitStatus, 4);
    EXPECT_EQ(outcome.output, "one\ntwo\nthree\n");
}

TEST_F(ProcessCommand, OutputBeyondTheLimitIsDroppedWhileTheCommandRunsOn)
{
    // Three million bytes are far more than a pipe holds, so the script reaches its exit only if
    // the output is still read after the first 1000 bytes.
    const Outcome outcome = run(u"head -c 3000000 /dev/zero | tr '\\0' x; echo done >&2; exit 0"_s, {}, 1000);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, QByteArray(1000, 'x'));
}

TEST_F(ProcessCommand, AtTheTimeLimitTheGroupIsAskedToStop)
{
    auto pending = start(u"sleep 1000 & touch \"$MARKS/started\"; wait"_s);
    ASSERT_TRUE(waitFor(u"started"_s));
    clock.advance(20s);
    const Outcome outcome = pending.get();
    EXPECT_TRUE(outcome.stoppedAtTimeLimit);
    // For a command ended by a signal, exitStatus holds the signal's number.
    EXPECT_EQ(outcome.exitStatus, SIGTERM);
}

TEST_F(ProcessCommand, ACommandIgnoringSigtermIsKilledAfterTheGracePeriod)
{
    // The trap is set before the mark, so SIGTERM cannot come too early. The signal to the group
    // also ends the running sleep, after which the shell runs its trap and loops on.
    auto pending = start(u"trap 'echo term > \"$MARKS/term\"' TERM; touch \"$MARKS/started\"; "
                         u"while :; do sleep 1; done"_s);
    ASSERT_TRUE(waitFor(u"started"_s));
    clock.advance(20s);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return QFile::exists(marks.filePath(u"term"_s)); }));
    // The handler has run but the clock stands still, so the grace period is not over and the run
    // must still be waiting.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

    clock.advance(2s);
    const Outcome outcome = pending.get();
    EXPECT_TRUE(outcome.stoppedAtTimeLimit);
    EXPECT_EQ(outcome.exitStatus, SIGKILL);
}

TEST_F(ProcessCommand, ChildrenThatKeepTheOutputOpenDoNotKeepTheRunWaiting)
{
    // The command exits at once. One child stays in its group; another leaves the group, waits until
    // the command has exited, and keeps the output open past every signal.
    auto pending = start(u"sleep 1000 & "
                         u"setsid sh -c 'while ! grep -q \"^State:.*Z\" /proc/$1/status; do sleep 0.01; done; "
                         u"echo still here; echo $$ > \"$MARKS/escaped\"; touch \"$MARKS/started\"; "
                         u"trap \"\" TERM; exec sleep 1000' sh $$ & exit 0"_s);
    // The mark appears only after the escaped child has seen the command as a zombie. The pending
    // timer then shows that the run is still waiting for the output of a command that has already
    // exited.
    ASSERT_TRUE(waitFor(u"started"_s));
    // First the limit and then the grace period pass. The escaped child is out of reach of the
    // group's signals, so the run must return although the output is still open.
    clock.advance(20s);
    clock.advance(2s);
    const Outcome outcome = pending.get();
    ::kill(readMark(u"escaped"_s).toInt(), SIGKILL);

    EXPECT_EQ(outcome.output, "still here\n");
}

TEST_F(ProcessCommand, StoppingEndsTheCommandAtOnce)
{
    std::stop_source stop;
    // exec lets sleep take over the shell's process id, so the recorded id is that of the process
    // to be stopped.
    auto pending = start(u"echo $$ > \"$MARKS/pid\"; touch \"$MARKS/started\"; exec sleep 1000"_s, stop.get_token());
    ASSERT_TRUE(waitFor(u"started"_s));
    // The clock is never advanced in this test, so only the stop request can end the run.
    stop.request_stop();
    EXPECT_THROW(pending.get(), CancelledError);
    // Signal 0 only probes for the process, and a zombie would still be found.
    EXPECT_NE(::kill(readMark(u"pid"_s).toInt(), 0), 0);  // gone and reaped
}

TEST_F(ProcessCommand, AMissingProgramCannotStart)
{
    ShortcutsProcessCommand::Options options;
    options.executablePath = marks.filePath(u"missing"_s);
    ShortcutsProcessCommand missing(options);
    EXPECT_FALSE(missing.isExecutable());
    try {
        missing.run({u"list"_s}, 5s, {});
        FAIL() << "a missing program started";
    } catch (const ShortcutsCommand::StartError& error) {
        EXPECT_FALSE(error.description().isEmpty());
    }
}

}  // namespace
