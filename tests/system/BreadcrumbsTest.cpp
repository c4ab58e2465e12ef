/*
 * Checks two breadcrumb logs, one for setup and one for voice, through the files they leave on
 * disk. The parameterised tests run once per log: each gets a path inside a temporary folder,
 * writes through the function pointers of its BreadcrumbLog, flushes, and only then reads the file
 * back. They cover where the file lives, its size limit, its permissions, the order of lines and a
 * folder that can't be made. The plain tests at the end cover what differs between the logs: the
 * setup log's UTC stamp, the voice log's local time of day and its handling of line breaks.
 */
#include "system/SetupBreadcrumbs.h"
#include "system/VoiceBreadcrumbs.h"

#include "support/TemporaryFolder.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

using TestSupport::TemporaryFolder;

namespace {

// The two logs behind one face, so every behaviour of the append is checked on both.
struct BreadcrumbLog {
    const char* name;
    QString fileName;
    qint64 limit;
    void (*write)(const QString& message, const QString& path);
    void (*flush)();
};

// These wrappers give both logs one function type that fits BreadcrumbLog::write. The first
// parameterised test also compares against writeSetup to tell which log it was given, so each log
// needs a wrapper of its own.
void writeSetup(const QString& message, const QString& path) { SetupBreadcrumbs::write(message, path); }
void writeVoice(const QString& message, const QString& path) { VoiceBreadcrumbs::write(message, path); }

// The limits are in bytes and written out here, so a changed limit in either class has to be
// repeated here or the size test fails.
const BreadcrumbLog setupLog{"setup", u"local-ai-setup.log"_s, 131'072, writeSetup, SetupBreadcrumbs::flush};
const BreadcrumbLog voiceLog{"voice", u"voice-debug.log"_s, 262'144, writeVoice, VoiceBreadcrumbs::flush};

// The messages of a log's lines, without their time prefixes.
QStringList messagesOf(const QByteArray& bytes)
{
    QStringList messages;
    // Skipping empty parts drops the empty piece after the final newline. Cutting at the first
    // space works for both logs because neither time prefix holds one: "09:15:02.250 first step"
    // gives "first step".
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts))
        messages.append(line.section(u' ', 1));
    return messages;
}

class BreadcrumbLogTest : public testing::TestWithParam<BreadcrumbLog> {
protected:
    // GoogleTest builds a new fixture for every test and parameter, so no log file carries over
    // from one run to the next.
    TemporaryFolder m_folder;
};

TEST_P(BreadcrumbLogTest, TheFileLivesInTheFolderOfTheBundleIdentifierAndTheFirstLineCreatesIt)
{
    const BreadcrumbLog& log = GetParam();
    const QString path = log.write == writeSetup ? SetupBreadcrumbs::logFilePath(m_folder.path())
                                                 : VoiceBreadcrumbs::logFilePath(m_folder.path());
    EXPECT_EQ(path, m_folder.filePath(u"app.zaravel.Lumaret/"_s + log.fileName));
    log.write(u"first step"_s, path);
    // Lines are read back only after flush(), which is the point where the submitted ones must
    // have reached the file.
    log.flush();
    EXPECT_EQ(messagesOf(m_folder.read(u"app.zaravel.Lumaret/"_s + log.fileName)), QStringList{u"first step"_s});
}

TEST_P(BreadcrumbLogTest, AFileOverItsLimitIsReplacedByTheNextLineAndOneAtTheLimitIsAppendedTo)
{
    const BreadcrumbLog& log = GetParam();
    struct Case {
        qint64 size;
        bool kept;
    };
    // For the setup log the sizes are 131072 and 131073 bytes. The first is still appended to,
    // which takes the file past its limit, and the next line would then replace it.
    for (const Case c : {Case{log.limit, true}, Case{log.limit + 1, false}}) {
        SCOPED_TRACE(c.size);
        // The size is part of the name, so the two cases use separate files.
        const QString path = m_folder.write(u"log-%1"_s.arg(c.size), QByteArray(c.size, 'x'));
        log.write(u"next"_s, path);
        log.flush();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (c.kept) {
            EXPECT_GT(bytes.size(), c.size);
            EXPECT_TRUE(bytes.startsWith(QByteArray(c.size, 'x')));
            EXPECT_TRUE(bytes.endsWith(" next\n"));
        } else {
            EXPECT_EQ(messagesOf(bytes), QStringList{u"next"_s});
        }
    }
}

// The lines say what the user did and name their files: no other account reads them, whether the
// line makes the file or one left readable by an earlier version is appended to.
TEST_P(BreadcrumbLogTest, TheFileIsReadableByItsOwnerOnly)
{
    const BreadcrumbLog& log = GetParam();
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString made = m_folder.filePath(u"made/"_s + log.fileName);
    const QString left = m_folder.write(u"left-"_s + log.fileName, "an earlier line\n");
    // The group and other read bits are set explicitly, so the appended file really starts out too
    // open whatever the umask is.
    ASSERT_TRUE(QFile::setPermissions(left, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    for (const QString& path : {made, left}) {
        SCOPED_TRACE(path.toStdString());
        log.write(u"a step"_s, path);
        log.flush();
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther;
        // Qt also reports the permissions of the current user in separate bits, so the mask keeps
        // just the owner, group and other bits. ExeOwner is in the mask so that an executable log
        // fails too.
        EXPECT_EQ(QFile::permissions(path) & (others | ownerOnly | QFileDevice::ExeOwner), ownerOnly);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().endsWith(" a step\n"));
    }
}

TEST_P(BreadcrumbLogTest, LinesFromSeveralThreadsLandInTheOrderTheyWereSubmitted)
{
    const BreadcrumbLog& log = GetParam();
    const QString path = m_folder.filePath(u"order/"_s + log.fileName);
    QStringList expected;
    for (int i = 0; i < 200; ++i) {
        const QString message = u"line %1 with ümlaut"_s.arg(i);
        expected.append(message);
        if (i % 2 == 0) {
            // Even lines come from a short-lived thread and odd ones from the test's own. Joining
            // at once fixes the order of submission, which makes the expected list exact, and
            // keeps the captured message alive until the write call has returned.
            std::thread([&] { log.write(message, path); }).join();
        } else {
            log.write(message, path);
        }
    }
    log.flush();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(messagesOf(file.readAll()), expected);
}

TEST_P(BreadcrumbLogTest, AFolderThatCannotBeMadeLosesTheLineQuietly)
{
    const BreadcrumbLog& log = GetParam();
    // A plain file takes the name the folder would need, so creating the folder fails for any
    // account, even one that ignores permission bits.
    m_folder.write(u"blocked"_s, "a file where the folder should be");
    log.write(u"lost"_s, m_folder.filePath(u"blocked/"_s + log.fileName));
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(m_folder.filePath(u"blocked/"_s + log.fileName)));
}

// The last argument names each run after its log, as in ".../setup". GoogleTest needs these names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothLogs, BreadcrumbLogTest, testing::Values(setupLog, voiceLog),
                         [](const testing::TestParamInfo<BreadcrumbLog>& param) { return param.param.name; });

TEST(SetupBreadcrumbsTest, TheLineBeginsWithTheTimeInUtcWithMilliseconds)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(u"setup.log"_s);
    // The zone is 3600 seconds east of UTC, so 10:15:02.250 there must be written as
    // 09:15:02.250Z. The file is read without a flush, so append() has to finish its write before
    // it returns.
    const QDateTime at(QDate(2026, 3, 1), QTime(10, 15, 2, 250), QTimeZone(3600));
    SetupBreadcrumbs::append(path, u"Downloading runtime"_s, at);
    EXPECT_EQ(folder.read(u"setup.log"_s), "2026-03-01T09:15:02.250Z Downloading runtime\n");
}

TEST(VoiceBreadcrumbsTest, TheLineBeginsWithTheLocalTimeOfDay)
{
    // 2026-03-01T00:00:00Z, in milliseconds since 1970.
    const qint64 midnightUtc = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    constexpr qint64 hour = 3'600'000;
    struct Case {
        qint64 at;
        // The offset is in seconds east of UTC while the time is in milliseconds. In the last case
        // 14 * 3600 - 1800 is 13 h 30 min, and 20:00 plus that is 33:30, which wraps to 09:30.
        int offset;
        const char16_t* line;
    };
    const Case cases[] = {
        {midnightUtc + 9 * hour + 15 * 60'000 + 2'250, 0, u"09:15:02.250 UI: begin\n"},
        // The last millisecond of a local day, and the first of the next, east of UTC.
        {midnightUtc - hour - 1, 3600, u"23:59:59.999 UI: begin\n"},
        {midnightUtc - hour + 7, 3600, u"00:00:00.007 UI: begin\n"},
        // West of UTC the local day of an early UTC time is the day before: the hour is 19, never -5.
        {midnightUtc + 30'000, -5 * 3600, u"19:00:30.000 UI: begin\n"},
        {midnightUtc + 5 * hour, -5 * 3600, u"00:00:00.000 UI: begin\n"},
        // A half-hour zone far east carries over midnight.
        {midnightUtc + 20 * hour + 123, 14 * 3600 - 1800, u"09:30:00.123 UI: begin\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
        EXPECT_EQ(VoiceBreadcrumbs::line(u"UI: begin"_s, c.at, c.offset), QString::fromUtf16(c.line));
    }
}

TEST(VoiceBreadcrumbsTest, AMessageWithLineBreaksSpreadsOverSeveralLines)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(u"voice.log"_s);
    VoiceBreadcrumbs::write(u"error:\nno input device"_s, path);
    VoiceBreadcrumbs::flush();
    const QByteArray bytes = folder.read(u"voice.log"_s);
    // Only the first line carries a time prefix. messagesOf() would not do here, since it would
    // take "no" for the prefix of the second line.
    EXPECT_TRUE(bytes.endsWith(" error:\nno input device\n")) << bytes.constData();
    EXPECT_EQ(bytes.indexOf(' '), 12) << "the prefix is HH:MM:SS.mmm";
}

}  // namespace
