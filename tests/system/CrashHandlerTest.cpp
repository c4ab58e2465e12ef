/*
 * Checks the crash handler from outside: a child program installs it, prints the report path and
 * then crashes or exits as told, while the test looks at how the process ended and which files it
 * left. The crash has to happen in a child because the process still dies with its signal. The
 * report is then passed to CrashReportService, as at the next start, to see that it is offered
 * with its text redacted. Settings live in memory and reports in a temporary folder, so no run
 * depends on another.
 */
#include "system/CrashHandler.h"
#include "system/CrashReportService.h"

#include "BuildPaths.h"

#include "app/SettingsRepository.h"
#include "app/SettingsStore.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

struct ChildRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QString reportPath;  // as the child printed it
};

// Runs `program` (the crash child or a copy of it) with the reports folder and how to end.
ChildRun runChild(const QString& program, const QString& reportsFolder, const QString& how)
{
    TestSupport::ChildProcess child;
    child.start(program, {reportsFolder, how});
    EXPECT_TRUE(child.waitForFinished(60'000)) << how.toStdString();
    // The child prints the path and flushes it before it crashes, so the output is complete even
    // when a signal ends the process. Trimming removes the newline after the path.
    return {child.exitStatus(), child.exitCode(), QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed()};
}

QString readText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

QString lineValue(const QString& text, const QString& key)
{
    // In multiline mode "^" and "$" match at each line, so the key must begin a line. The key is
    // escaped and taken literally, and a missing key gives an empty string, which then fails the
    // comparison or the date check.
    const QRegularExpressionMatch match =
        QRegularExpression(u"^"_s + QRegularExpression::escape(key) + u": (.*)$"_s, QRegularExpression::MultilineOption)
            .match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

TEST(CrashHandlerTest, ACrashLeavesAReportThatTheNextStartOffersAndTheProcessStillDiesWithItsSignal)
{
    struct Case {
        QString how;
        int signal;
        QString signalLine;
    };
    const QList<Case> cases{
        {u"segv"_s, SIGSEGV, u"11 (SIGSEGV)"_s},
        {u"abort"_s, SIGABRT, u"6 (SIGABRT)"_s},
        // A worker thread's stack overflows: the handler runs on that thread's own alternate stack.
        {u"overflow-worker"_s, SIGSEGV, u"11 (SIGSEGV)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how.toStdString());
        TestSupport::TemporaryFolder folder;
        const QString reports = folder.filePath(u"Zaravel/CrashReports"_s);
        const ChildRun run = runChild(QStringLiteral(CRASH_CHILD_PATH), reports, c.how);
        EXPECT_EQ(run.status, QProcess::CrashExit);
        // For a process ended by a signal, QProcess on Unix gives the signal number as the exit
        // code. It shows that the handler let the original signal end the process instead of
        // exiting by itself.
        EXPECT_EQ(run.exitCode, c.signal);

        // One report, under the name the handler prepared, private to the user.
        const QStringList files = QDir(reports).entryList(QDir::Files);
        // A single file also means that the handler leaves no temporary or second file beside the
        // report.
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(QDir(reports).absoluteFilePath(files.first()), run.reportPath);
        EXPECT_TRUE(files.first().startsWith(u"Zaravel-"_s));
        EXPECT_TRUE(files.first().endsWith(u".ips"_s));
        // The mask 0x0077 covers the read, write and execute bits of group and others in Qt's
        // permission flags. None may be set on the report, nor on the folder below.
        EXPECT_EQ(QFileInfo(run.reportPath).permissions() & 0x0077, QFileDevice::Permissions());
        EXPECT_EQ(QFileInfo(reports).permissions() & 0x0077, QFileDevice::Permissions());

        const QString text = readText(run.reportPath);
        EXPECT_TRUE(text.startsWith(u"Zaravel crash report\n"_s)) << text.toStdString();
        EXPECT_EQ(lineValue(text, u"Application"_s), u"Lumaret 9.8.7"_s);
        EXPECT_EQ(lineValue(text, u"Signal"_s), c.signalLine);
        // The crash time, written by the handler's own calendar code, is a real date no earlier
        // than the start that the installation wrote.
        const QDateTime started = QDateTime::fromString(lineValue(text, u"Started at"_s), Qt::ISODate);
        const QDateTime crashed = QDateTime::fromString(lineValue(text, u"Crashed at"_s), Qt::ISODate);
        ASSERT_TRUE(started.isValid() && crashed.isValid()) << text.toStdString();
        EXPECT_GE(crashed, started);
        // The report can't have been written before the crash, so its modification time limits the
        // crash time from above. The extra second allows for rounding between the two.
        EXPECT_LE(crashed, QFileInfo(run.reportPath).lastModified().addSecs(1));
        // The backtrace names the crashing program, and the report is complete.
        const qsizetype backtrace = text.indexOf(u"\nBacktrace:\n"_s);
        ASSERT_GE(backtrace, 0);
        // The search starts at the backtrace heading, so a program name earlier in the report
        // would not count.
        EXPECT_TRUE(text.indexOf(u"crash_child"_s, backtrace) > backtrace) << text.toStdString();
        // The closing line comes last, so finding it shows that the handler got through the whole
        // report before the process died.
        EXPECT_TRUE(text.endsWith(u"End of report\n"_s));

        // The next start, opted in, offers that report.
        auto defaults = std::make_shared<InMemorySettingsRepository>();
        defaults->setBool(true, u"crashReportingEnabled"_s);
        SettingsStore settings(defaults);
        CrashReportService review(settings, reports, nullptr);
        review.checkForCrashOnLaunch(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        ASSERT_TRUE(review.pending());
        // The file name serves as the report's id and its modification time as the date.
        EXPECT_EQ(review.pending()->id, files.first());
        EXPECT_EQ(review.pending()->date, QFileInfo(run.reportPath).lastModified());
        EXPECT_EQ(review.pending()->redactedText, CrashReportService::redact(text));
    }
}

TEST(CrashHandlerTest, ARunThatEndsNormallyLeavesNoReport)
{
    TestSupport::TemporaryFolder folder;
    const QString reports = folder.filePath(u"reports"_s);
    const ChildRun run = runChild(QStringLiteral(CRASH_CHILD_PATH), reports, u"exit"_s);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    // The path is known and the folder made as soon as the handler is installed, yet a normal end
    // must leave no file there, not even an empty one.
    EXPECT_FALSE(run.reportPath.isEmpty());
    EXPECT_TRUE(QDir(reports).exists());
    EXPECT_TRUE(QDir(reports).entryList(QDir::Files).isEmpty());
}

TEST(CrashHandlerTest, TheProgramPathInTheBacktraceIsOfferedWithTheHomeFolderRedacted)
{
    // The crashing program lives in a home folder, so its path shows in every backtrace line.
    TestSupport::TemporaryFolder folder;
    const QString home = folder.filePath(u"home/alice"_s);
    ASSERT_TRUE(QDir().mkpath(home + u"/bin"_s));
    const QString program = home + u"/bin/crash_child"_s;
    // The backtrace names the program by the path it was started from, so a copy in the made-up
    // home folder puts "alice" into the report.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CRASH_CHILD_PATH), program));
    const QString reports = folder.filePath(u"reports"_s);
    const ChildRun run = runChild(program, reports, u"segv"_s);
    ASSERT_EQ(run.status, QProcess::CrashExit);
    // The raw report must contain the full path; otherwise the redaction checks below would pass
    // with nothing to redact.
    ASSERT_TRUE(readText(run.reportPath).contains(program));

    auto defaults = std::make_shared<InMemorySettingsRepository>();
    defaults->setBool(true, u"crashReportingEnabled"_s);
    SettingsStore settings(defaults);
    CrashReportService review(settings, reports, nullptr);
    // The account running the test has another home folder, so the made-up one is set before the
    // report is read.
    review.setHomeFolder(home);
    review.checkForCrashOnLaunch(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(review.pending());
    EXPECT_TRUE(review.pending()->redactedText.contains(u"~/bin/crash_child"_s));
    EXPECT_FALSE(review.pending()->redactedText.contains(u"alice"_s));
}

TEST(CrashHandlerTest, InstallationRefusesAFolderThatCannotBeMade)
{
    TestSupport::TemporaryFolder folder;
    const QString blocker = folder.write(u"file"_s, "not a folder");
    // This is the one installation tried in the test's own process. A plain file where the parent
    // folder should be makes it fail, and after that no report path may be offered.
    EXPECT_FALSE(CrashHandler::install(blocker + u"/reports"_s, u"1.0"_s));
    EXPECT_TRUE(CrashHandler::reportPath().isEmpty());
}
