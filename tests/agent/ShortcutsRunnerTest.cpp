/*
 * Drives the shortcut runner through the desktop action service with a fake command, and checks
 * names, arguments, time limits, input files, results and errors. A successful run calls the
 * command twice, first for the listing and then for the matching shortcut, so outcomes are set and
 * recorded calls are read in that order. Errors can be compared as values because run() turns a
 * thrown DesktopActionError into one arm of a variant. Log lines are caught by a process-wide
 * message handler, and the previous one is put back afterwards.
 */
#include "DesktopPrinters.h"
#include "DesktopActionFixture.h"

#include "agent/DesktopActionError.h"
#include "agent/ShortcutsRunner.h"
#include "support/Cancellation.h"
#include "support/Constants.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;
using DesktopTest::DesktopActionFixture;
using Outcome = ShortcutsCommand::Outcome;

namespace {

Outcome printed(const QByteArray& output, int status = 0, bool stopped = false)
{
    return FakeShortcutsCommand::outcome(status, output, stopped);
}

// The error lines of the "app" log category written while it exists.
class AppErrorLines {
public:
    // The list is static and outlives the object, so it is emptied here; otherwise one table row
    // would see the lines of the row before.
    AppErrorLines() : m_previous(qInstallMessageHandler(&AppErrorLines::handle)) { lines().clear(); }
    ~AppErrorLines() { qInstallMessageHandler(m_previous); }
    AppErrorLines(const AppErrorLines&) = delete;
    AppErrorLines& operator=(const AppErrorLines&) = delete;

    // A message handler is a plain function without an object, so the lines live in a static that
    // it can reach.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString appCategory = QString::fromUtf16(Constants::bundleIdentifier) + u".app"_s;
        if (type == QtWarningMsg && QString::fromUtf8(context.category) == appCategory)
            lines().append(text);
    }

    QtMessageHandler m_previous;
};

class ShortcutsRun : public ::testing::Test {
protected:
    // Only DesktopActionError becomes a value; anything else, such as CancelledError, passes
    // through to the test. The empty stop token means that such a run is never asked to stop.
    std::variant<QString, DesktopActionError> run(const QString& name, std::optional<QString> input = std::nullopt)
    {
        try {
            return fixture.service().runShortcut(name, input, {});
        } catch (const DesktopActionError& error) {
            return error;
        }
    }
    // The first outcome answers the listing and the second the run, which therefore returns "done"
    // once its line break is trimmed.
    void list(const QByteArray& listing) { fixture.shortcuts().setOutcomes(printed(listing), printed("done\n")); }
    std::vector<FakeShortcutsCommand::Call> calls() { return fixture.shortcuts().calls(); }
    QStringList leftoverInputFiles() { return QDir(fixture.inputFolder().path()).entryList(QDir::Files); }

    DesktopActionFixture fixture;
};

TEST_F(ShortcutsRun, ListingKeepsNamesInOrderWithoutBlankLines)
{
    // An empty line, a line with one space and a line with only an em space (E2 80 83 in UTF-8)
    // all count as blank. "Morning" comes twice and stays twice, as duplicates are not removed.
    list("Morning\n\n  Timer \t\n \n\xE2\x80\x83\nMorning\n");
    EXPECT_EQ(fixture.service().listShortcuts({}), (QStringList{u"Morning"_s, u"Timer"_s, u"Morning"_s}));
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].arguments, QStringList{u"list"_s});
    EXPECT_EQ(calls()[0].timeLimit, std::chrono::seconds(5));
}

TEST_F(ShortcutsRun, ARequestedNameRunsTheListedShortcutItMatches)
{
    struct Row {
        QString requested;
        QString runs;
    };
    const Row rows[] = {
        {u"morning routine"_s, u"Morning Routine"_s},
        {u"  MORNING ROUTINE \n"_s, u"Morning Routine"_s},
        {u"cafe"_s, u"Café"_s},
        {u"Cafe\u0301"_s, u"Café"_s},
        {u"Don't Panic"_s, u"Don’t Panic"_s},
        {u"Rock’n’Roll"_s, u"Rock'n'Roll"_s},
        {u"Rockʼn'Roll"_s, u"Rock'n'Roll"_s},
        {u"ＦＵＬＬ"_s, u"Full"_s},
        {u"twin"_s, u"Twin"_s},  // the first of two that fold alike
    };
    // Names are compared in folded form but run as listed: the decomposed "Cafe" plus U+0301 folds
    // to "cafe", as the listed name does, and the command gets the listed spelling.
    list("Morning Routine\nCaf\xC3\xA9\nDon\xE2\x80\x99t Panic\nRock'n'Roll\nFull\nTwin\ntwin\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested.toStdString());
        EXPECT_EQ(run(row.requested), (std::variant<QString, DesktopActionError>(
                                          u"Ran the “"_s + row.runs + u"” shortcut. It returned: done"_s)));
        EXPECT_EQ(calls().back().arguments, (QStringList{u"run"_s, row.runs}));
        EXPECT_EQ(calls().back().timeLimit, std::chrono::seconds(20));
    }
}

TEST_F(ShortcutsRun, NoMatchListsWhatThereIs)
{
    list("Focus\nTimer\n");
    // The error gives the requested name without its outer blanks and offers the listed names,
    // which are none when the listing is empty.
    EXPECT_EQ(run(u" Morning "_s), (std::variant<QString, DesktopActionError>(DesktopActionError::shortcutNotFound(
                                       u"Morning"_s, {u"Focus"_s, u"Timer"_s}))));
    list("");
    EXPECT_EQ(run(u"Morning"_s), (std::variant<QString, DesktopActionError>(
                                     DesktopActionError::shortcutNotFound(u"Morning"_s, {}))));
    // Neither looks like a partial match.
    list("Morning Routine\n");
    EXPECT_TRUE(std::holds_alternative<DesktopActionError>(run(u"Morning"_s)));
    for (const auto& call : calls())
        EXPECT_EQ(call.arguments, QStringList{u"list"_s});
}

TEST_F(ShortcutsRun, ABlankNameFailsWithoutListing)
{
    list("Focus\n");
    // Unlike a name that finds no match, a blank one is reported untrimmed, here as three spaces.
    EXPECT_EQ(run(u"   "_s), (std::variant<QString, DesktopActionError>(
                                 DesktopActionError::shortcutNotFound(u"   "_s, {}))));
    EXPECT_TRUE(calls().empty());
}

TEST_F(ShortcutsRun, InputGoesThroughAPrivateFileThatIsGoneAfterwards)
{
    list("Echo\n");
    // Two spaces are not an empty input, so they get a file and arrive untrimmed.
    ASSERT_TRUE(std::holds_alternative<QString>(run(u"Echo"_s, u"  "_s)));
    const auto call = calls().back();
    ASSERT_EQ(call.arguments.size(), 4);
    EXPECT_EQ(call.arguments[2], u"--input-path"_s);
    const QString path = call.arguments[3];
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(fixture.inputFolder().path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(path).fileName().contains(
        QRegularExpression(u"^zaravel-shortcut-input-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.txt$"_s)))
        << path.toStdString();
    EXPECT_EQ(call.inputFileContents, QByteArray("  "));
    // The mask leaves out 0x0700, the bits Qt reports for the current user, which depend on who
    // runs the test. Owner read and write, 0x6000, must be all that remains.
    EXPECT_EQ(call.inputFilePermissions.value_or(QFileDevice::Permissions()) & 0x7077,  // owner, group, others
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(leftoverInputFiles().isEmpty());

    // Text with line breaks and non-ASCII characters arrives as UTF-8.
    ASSERT_TRUE(std::holds_alternative<QString>(run(u"Echo"_s, u"Grüße\nzweite Zeile"_s)));
    EXPECT_EQ(calls().back().inputFileContents, QString(u"Grüße\nzweite Zeile"_s).toUtf8());

    // No input, or an empty one, adds no file.
    run(u"Echo"_s, QString());
    run(u"Echo"_s);
    EXPECT_EQ(calls().back().arguments, (QStringList{u"run"_s, u"Echo"_s}));
    // Two runs make four calls: list, run, list, run. The last is the second run, and the third
    // from the end is the first.
    EXPECT_EQ(calls()[calls().size() - 3].arguments, (QStringList{u"run"_s, u"Echo"_s}));
}

TEST_F(ShortcutsRun, TheResultCarriesTheTrimmedOutputUpTo500Characters)
{
    struct Row {
        QByteArray output;
        QString result;
    };
    const QString long600 = QString(600, u'x');
    // Each flag is two code points and four UTF-16 units, so a limit counted in units would keep
    // 125 flags. Counted in visible characters, 501 flags come down to 500.
    const QString flags = QString(u"🇩🇪"_s).repeated(501);
    const Row rows[] = {
        {"", u"Ran the “Echo” shortcut."_s},
        {" \n\t\n", u"Ran the “Echo” shortcut."_s},
        {"\n  42  \n", u"Ran the “Echo” shortcut. It returned: 42"_s},
        {long600.toUtf8(), u"Ran the “Echo” shortcut. It returned: "_s + QString(500, u'x')},
        // Characters as the user sees them: a flag is one, never cut in half.
        {flags.toUtf8(), u"Ran the “Echo” shortcut. It returned: "_s + QString(u"🇩🇪"_s).repeated(500)},
        {"bad \xFF byte", u"Ran the “Echo” shortcut. It returned: bad \uFFFD byte"_s},
    };
    for (const Row& row : rows) {
        fixture.shortcuts().setOutcomes(printed("Echo\n"), printed(row.output));
        EXPECT_EQ(run(u"echo"_s), (std::variant<QString, DesktopActionError>(row.result)));
    }
}

TEST_F(ShortcutsRun, FailuresOfTheCommand)
{
    using E = DesktopActionError;
    // `commandRuns` is 2 when the listing succeeded and the shortcut was started, and 1 when the
    // listing itself failed. In these rows only failed listings are logged.
    struct Row {
        const char* what;
        Outcome listing;
        Outcome running;
        DesktopActionError expected;
        qsizetype commandRuns;
        QStringList logged;
    };
    const QString long250 = QString(u"é"_s).repeated(250);
    // Status 15 with the stopped flag means a timeout for a run but an unavailable command for a
    // listing, whose partial output is left out of the error. A line break in the output is logged
    // as a backslash and an n, which keeps the entry on one line.
    const Row rows[] = {
        {"run exits non-zero", printed("Echo\n"), printed("oops", 1), E::shortcutFailed(), 2, {}},
        {"run stopped at its limit", printed("Echo\n"), printed("", 15, true), E::shortcutTimedOut(u"Echo"_s), 2,
         {}},
        {"listing exits non-zero", printed("no permission\n", 3), printed(""),
         E::shortcutsUnavailable(u"no permission\n"_s), 1, {u"shortcuts list failed (3): no permission\\n"_s}},
        // The log line carries the first 200 characters; the error keeps the whole output.
        {"listing exits non-zero at length", printed(long250.toUtf8(), 1), printed(""),
         E::shortcutsUnavailable(long250), 1, {u"shortcuts list failed (1): "_s + long250.left(200)}},
        {"listing stopped at its limit", printed("partial", 15, true), printed(""), E::shortcutsUnavailable(), 1,
         {u"shortcuts list timed out after 5.000000s"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const AppErrorLines log;
        // A fixture for each row keeps the call count and the search for leftover input files to
        // that row alone.
        DesktopActionFixture each;
        each.shortcuts().setOutcomes(row.listing, row.running);
        std::variant<QString, DesktopActionError> outcome;
        try {
            outcome = each.service().runShortcut(u"echo"_s, u"input"_s, {});
        } catch (const DesktopActionError& error) {
            outcome = error;
        }
        EXPECT_EQ(outcome, (std::variant<QString, DesktopActionError>(row.expected)));
        EXPECT_EQ(qsizetype(each.shortcuts().calls().size()), row.commandRuns);
        EXPECT_EQ(AppErrorLines::lines(), row.logged);
        EXPECT_TRUE(QDir(each.inputFolder().path()).entryList(QDir::Files).isEmpty());
    }
}

TEST_F(ShortcutsRun, ACleanExitCountsEvenAfterTheTimeLimit)
{
    // Status 0 outweighs the stopped flag, so the output of a shortcut that finished just as its
    // limit passed is still returned.
    fixture.shortcuts().setOutcomes(printed("Echo\n"), printed("finished", 0, true));
    EXPECT_EQ(run(u"Echo"_s), (std::variant<QString, DesktopActionError>(
                                  u"Ran the “Echo” shortcut. It returned: finished"_s)));
}

TEST_F(ShortcutsRun, AMissingOrUnstartableCommandIsUnavailable)
{
    // Without an executable the service throws before any call is made. With one that fails to
    // start, the reason for the failure goes into the error.
    fixture.shortcuts().setExecutable(false);
    EXPECT_EQ(run(u"Echo"_s), (std::variant<QString, DesktopActionError>(DesktopActionError::shortcutsUnavailable())));
    EXPECT_THROW(fixture.service().listShortcuts({}), DesktopActionError);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fixture.service().hasShortcutsCommand());

    fixture.shortcuts().setExecutable(true);
    fixture.shortcuts().setStartFailure(u"Permission denied"_s);
    EXPECT_EQ(run(u"Echo"_s), (std::variant<QString, DesktopActionError>(
                                  DesktopActionError::shortcutsUnavailable(u"Permission denied"_s))));
}

TEST_F(ShortcutsRun, StoppingTheTurnCancelsTheRunAndRemovesTheInput)
{
    std::stop_source stop;
    // A real command is ended at once and its run throws; the fake does the same.
    fixture.shortcuts().setHandler([&stop](const QStringList& arguments) -> Outcome {
        // The listing has to succeed so that the stop arrives during the run, after the input was
        // handed over. CancelledError must then come out as it is, not as a DesktopActionError.
        if (arguments.value(0) == u"list"_s)
            return printed("Echo\n");
        stop.request_stop();
        throw CancelledError();
    });
    EXPECT_THROW(fixture.service().runShortcut(u"Echo"_s, u"text"_s, stop.get_token()), CancelledError);
    EXPECT_TRUE(leftoverInputFiles().isEmpty());
}

TEST(ShortcutsNames, NormalisedForm)
{
    // Folding covers outer blanks, case, accents, apostrophe forms and character width: full-width
    // letters and digits become plain ones, while half-width katakana become full-width.
    const std::pair<QString, QString> rows[] = {
        {u"  Morning Routine\t"_s, u"morning routine"_s},
        {u"Café"_s, u"cafe"_s},
        {u"Don’t"_s, u"don't"_s},
        {u"Donʼt"_s, u"don't"_s},
        {u"ＡＢＣ１"_s, u"abc1"_s},
        {u"STRASSE"_s, u"strasse"_s},
        {u"ｶﾌｪ"_s, u"カフェ"_s},
        // Only widths are folded: a circled or superscript digit names another Shortcut.
        {u"Step ①"_s, u"step ①"_s},
        {u"Area m²"_s, u"area m²"_s},
    };
    for (const auto& [name, normalised] : rows)
        EXPECT_EQ(ShortcutsRunner::normalizedName(name), normalised) << name.toStdString();
}

}  // namespace
