/*
 * Checks a relaunch from both sides: the helper process, which waits for the old process to end
 * and then starts the program, and the service, which starts that helper and then asks the
 * application to quit. The order is the point of most checks, since a program started too early
 * would run beside the old one and a helper left over after a cancelled quit would still be
 * waiting to start it. The helper tests use the built helper binary with real processes, or call
 * its parsing and waiting steps directly. The service tests replace starting, quitting and ending
 * through `Dependencies`, in part or in full.
 */
#include "system/RelaunchService.h"

#include "BuildPaths.h"

#include "support/ChildProcess.h"
#include "support/Clock.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using TestSupport::TemporaryFolder;

namespace {

const QString helperProgram = QStringLiteral(RELAUNCH_HELPER_PATH);
// An upper limit for each process wait, not a delay: the waits return as soon as the process has
// started or ended.
constexpr int processMilliseconds = 30'000;

// A stand-in for the old application: runs until its input is closed.
class OldProcess {
public:
    // `cat` without arguments reads its input until the end, so it stays alive exactly as long as
    // the write channel is open and needs no timing.
    OldProcess()
    {
        m_process.start(u"/bin/cat"_s, {});
        m_process.waitForStarted(processMilliseconds);
    }
    // Covers tests that stop early at an ASSERT, which would otherwise leave `cat` running. After
    // an explicit `end()` there is no process left to wait for.
    ~OldProcess() { end(); }
    qint64 id() const { return m_process.processId(); }
    // Ends it and collects it, so its identifier is gone.
    void end()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(processMilliseconds);
    }

private:
    TestSupport::ChildProcess m_process;
};

TEST(RelaunchHelperTest, TheProgramStartsOnlyAfterTheOldProcessEndedWithItsArgumentsIntact)
{
    TemporaryFolder folder;
    // The program (touch) makes the file named by its argument; the name holds everything a shell
    // or a desktop would treat specially.
    const QString marker = folder.filePath(u"re launch \"quoted\" 'single' $HOME %f `id` ;&|.txt"_s);
    OldProcess old;
    // QProcess reports 0 as the identifier of a process that is not running, so this also stops
    // the test when `cat` did not start.
    ASSERT_GT(old.id(), 1);

    TestSupport::ChildProcess helper;
    // The marker travels as one element of an argument list. If the helper joined the list into a
    // command line, the quotes, `$HOME` or the backticks would change it and `touch` would make a
    // different file.
    helper.start(helperProgram, RelaunchService::helperArguments(old.id(), u"/usr/bin/touch"_s, {marker}));
    ASSERT_TRUE(helper.waitForStarted(processMilliseconds));
    EXPECT_EQ(helper.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "nothing starts while the old process runs";

    old.end();
    ASSERT_TRUE(helper.waitForFinished(processMilliseconds));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().constData();
    EXPECT_TRUE(QFileInfo::exists(marker));
}

TEST(RelaunchHelperTest, AMalformedRequestOrAMissingProgramStartsNothing)
{
    TemporaryFolder folder;
    OldProcess gone;
    // Read before `end()`, because QProcess gives 0 once the process has finished. The
    // missing-program row needs a real identifier that is no longer in use, so that the helper
    // goes straight on to starting the program.
    const qint64 goneId = gone.id();
    gone.end();
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
    };
    // Exit code 2 stands for a request that was turned down before any waiting, 127 for a program
    // that could not be started, as shells report it. Identifier 0 is refused because signal calls
    // take it to mean the caller's own process group.
    const Case cases[] = {
        {"process group", {u"--relaunch-after"_s, u"0"_s, u"--"_s, u"/usr/bin/touch"_s, folder.filePath(u"a"_s)}, 2},
        {"no separator", {u"--relaunch-after"_s, u"4242"_s, u"/usr/bin/touch"_s, folder.filePath(u"b"_s)}, 2},
        {"missing program",
         RelaunchService::helperArguments(goneId, folder.filePath(u"no-such-program"_s), {}), 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::ChildProcess helper;
        helper.start(helperProgram, c.arguments);
        ASSERT_TRUE(helper.waitForFinished(processMilliseconds));
        EXPECT_EQ(helper.exitCode(), c.exitCode);
    }
    // The exit code alone would not show whether `touch` had run first; the absent files do.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"a"_s)));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"b"_s)));
}

TEST(RelaunchHelperTest, OnlyAPlainProcessIdentifierAboveOneIsAccepted)
{
    // Builds a complete command line with the program's own name in front, the form
    // `parseHelperArguments` expects. `helperArguments` leaves that name out.
    const auto line = [](const QString& id) {
        return QStringList{u"lumaret"_s, u"--relaunch-after"_s, id, u"--"_s, u"/opt/Lumaret/lumaret"_s, u"-x"_s};
    };
    struct Case {
        QString id;
        bool accepted;
    };
    // The identifier must be plain digits: a sign, a leading space or a trailing letter is refused
    // even where a lenient number parser would accept it. 99999999999 fits the 64-bit type but is
    // above 2147483647, the largest 32-bit process identifier.
    const Case cases[] = {
        {u"4242"_s, true}, {u"2"_s, true},          {u"1"_s, false},  {u"0"_s, false},
        {u"-1"_s, false},  {u"+42"_s, false},       {u"42a"_s, false}, {u" 42"_s, false},
        {u""_s, false},    {u"99999999999"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const auto request = RelaunchService::parseHelperArguments(line(c.id));
        ASSERT_EQ(request.has_value(), c.accepted);
        if (request) {
            EXPECT_EQ(request->processId, c.id.toLongLong());
            EXPECT_EQ(request->program, u"/opt/Lumaret/lumaret"_s);
            EXPECT_EQ(request->arguments, QStringList{u"-x"_s});
        }
    }
    // Here the identifier is fine and the rest is not: first no program follows the separator,
    // then the option has another name.
    EXPECT_FALSE(RelaunchService::parseHelperArguments({u"lumaret"_s, u"--relaunch-after"_s, u"42"_s, u"--"_s}));
    EXPECT_FALSE(RelaunchService::parseHelperArguments({u"lumaret"_s, u"--other"_s, u"42"_s, u"--"_s, u"/bin/x"_s}));
}

TEST(RelaunchHelperTest, TheWaitLooksEveryIntervalAndGivesUpAtItsLimit)
{
    struct Case {
        int runningAnswers;  // how many times the process still runs; -1: it never ends
        bool ended;
        std::chrono::milliseconds waited;
    };
    // With 3, the process is reported as running three times and gone at the fourth look, so three
    // intervals of 200 ms pass: 600 ms. With 0 the first look ends the wait and no time passes.
    // With -1 the wait stops at its 10 s limit and returns false.
    for (const Case c : {Case{0, true, 0ms}, Case{3, true, 600ms}, Case{-1, false, 10s}}) {
        SCOPED_TRACE(c.runningAnswers);
        ManualClock clock;
        const Clock::Instant start = clock.monotonicNow();
        int asked = 0;
        const bool ended = RelaunchService::waitForExit(
            [&] { return c.runningAnswers < 0 || asked++ < c.runningAnswers; }, clock, 10s, 200ms);
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(clock.monotonicNow() - start, c.waited);
    }
}

TEST(RelaunchHelperTest, AProcessThatEndedButWasNotCollectedCountsAsEnded)
{
    EXPECT_TRUE(RelaunchService::processIsRunning(::getpid()));
    // For `kill`, 0 and -1 address groups of processes and not a single one, and 1 is the system's
    // first process. None of them may count as a running old process.
    for (const qint64 id : {qint64(0), qint64(1), qint64(-1)})
        EXPECT_FALSE(RelaunchService::processIsRunning(id)) << id;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Wait for the end without collecting it: the child stays a zombie that still answers signal 0.
    siginfo_t info{};
    // `WNOWAIT` leaves the child uncollected, so the next check really meets a zombie. A helper
    // that took it for running would wait for a process that has already ended.
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(RelaunchService::processIsRunning(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(RelaunchService::processIsRunning(child));
}

// The sequence around the helper, with fakes for starting and ending it and for the quit.
TEST(RelaunchServiceTest, TheHelperIsStartedBeforeTheQuitAndEndedWhenTheQuitIsCancelled)
{
    struct Case {
        const char* name;
        bool helperStarts;
        bool quitAccepted;
        bool result;
        bool quitAsked;
        bool helperEnded;
    };
    // In the last row `quitAccepted` is true but must never matter: without a helper the quit is
    // not asked, because the application would close with nothing left to reopen it.
    const Case cases[] = {
        {"relaunch", true, true, true, true, false},
        {"quit cancelled", true, false, false, true, true},
        {"helper cannot start", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList startedWith;
        bool quitAsked = false;
        // Without a value when `endHelper` was not called. When the quit is cancelled it must hold
        // 777, the identifier that `startHelper` returned.
        std::optional<qint64> ended;
        RelaunchService::Dependencies dependencies;
        dependencies.helperProgram = u"/opt/Lumaret/lumaret"_s;
        dependencies.program = u"/opt/Lumaret/lumaret"_s;
        dependencies.arguments = {u"--verbose"_s};
        dependencies.processId = 4242;
        dependencies.startHelper = [&](const QString& program, const QStringList& arguments) -> std::optional<qint64> {
            startedWith = QStringList{program} + arguments;
            EXPECT_FALSE(quitAsked) << "the helper starts before the quit is asked";
            return c.helperStarts ? std::optional<qint64>(777) : std::nullopt;
        };
        dependencies.requestQuit = [&] {
            quitAsked = true;
            return c.quitAccepted;
        };
        dependencies.endHelper = [&](qint64 id) { ended = id; };
        RelaunchService relaunch(std::move(dependencies));

        EXPECT_EQ(relaunch.quitAndReopen(), c.result);
        // Holds in the failing row too, since the fake notes the call before it returns. The
        // helper program and the program to start are the same path here; the `--relaunch-after`
        // option is what sets the helper's role apart.
        EXPECT_EQ(startedWith, (QStringList{u"/opt/Lumaret/lumaret"_s, u"--relaunch-after"_s, u"4242"_s, u"--"_s,
                                            u"/opt/Lumaret/lumaret"_s, u"--verbose"_s}));
        EXPECT_EQ(quitAsked, c.quitAsked);
        EXPECT_EQ(ended, c.helperEnded ? std::optional<qint64>(777) : std::nullopt);
    }
}

TEST(RelaunchServiceTest, ACancelledQuitEndsTheRealHelperBeforeItStartsAnything)
{
    TemporaryFolder folder;
    const QString marker = folder.filePath(u"opened"_s);
    TestSupport::ChildProcess helper;
    RelaunchService::Dependencies dependencies;
    dependencies.helperProgram = helperProgram;
    dependencies.program = u"/usr/bin/touch"_s;
    dependencies.arguments = {marker};
    // The helper is told to wait for this test process, which outlives the test body. It therefore
    // cannot finish its wait and start `touch` normally; it has to be ended. `endHelper` is left
    // unset, so the service's own way of ending it is used.
    dependencies.processId = QCoreApplication::applicationPid();
    dependencies.startHelper = [&](const QString& program, const QStringList& arguments) -> std::optional<qint64> {
        helper.start(program, arguments);
        if (!helper.waitForStarted(processMilliseconds))
            return std::nullopt;
        return helper.processId();
    };
    dependencies.requestQuit = [] { return false; };
    RelaunchService relaunch(std::move(dependencies));

    EXPECT_FALSE(relaunch.quitAndReopen());
    ASSERT_TRUE(helper.waitForFinished(processMilliseconds)) << "the helper was ended (signal)";
    // QProcess reports a process killed by a signal as `CrashExit`, so this tells an ended helper
    // from one that gave up and exited by itself.
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(RelaunchServiceTest, AHelperThatCannotStartLeavesTheApplicationRunning)
{
    TemporaryFolder folder;
    bool quitAsked = false;
    RelaunchService::Dependencies dependencies;
    // A path inside the new temporary folder, where nothing exists. `startHelper` is not replaced,
    // so the service's own start has to notice the failure and return before it asks for the quit.
    dependencies.helperProgram = folder.filePath(u"missing helper"_s);
    dependencies.program = u"/usr/bin/touch"_s;
    dependencies.processId = QCoreApplication::applicationPid();
    dependencies.requestQuit = [&] {
        quitAsked = true;
        return true;
    };
    RelaunchService relaunch(std::move(dependencies));
    EXPECT_FALSE(relaunch.quitAndReopen());
    EXPECT_FALSE(quitAsked);
}

}  // namespace
